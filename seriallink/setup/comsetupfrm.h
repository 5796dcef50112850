#pragma once
// The serial settings dialog: port, speed, data bits, stop bits, parity and
// flow control, each chosen from a list: the ports the system has (read
// from /sys, portlist.h), the others from the settings' tables; below the
// ports, what is behind the chosen one (its adapter). Return presses "OK"
// wherever the focus is, unless a list is open. Its rows
// come from one table in comsetupfrm.cpp (label, choices, how the current
// value is read and how a choice is applied): a new setting is a row there.

#include "comport.h"
#include "portlist.h"

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace seriallink {

class TComSetupFrm : public QDialog {
    Q_OBJECT
public:
    TComSetupFrm(const TComSettings &current, const std::vector<TPortInfo> &ports,
                 QWidget *parent = nullptr);

    // The settings with each list's chosen value applied. A list with no
    // selection leaves its setting as it was: with the current port's
    // device not listed, the current port name stays.
    TComSettings Chosen() const;

    QGroupBox *SettingsGroup;
    // Every list, top to bottom, in the order of the table.
    std::vector<QComboBox *> Lists;
    // The lists by name.
    QComboBox *PortList = nullptr;
    QComboBox *BaudRateList = nullptr;
    QComboBox *DataBitsList = nullptr;
    QComboBox *StopBitsList = nullptr;
    QComboBox *ParityList = nullptr;
    QComboBox *FlowControlList = nullptr;
    // The lines below the lists that describe their choice (the port's
    // adapter), top to bottom.
    std::vector<QLabel *> Descriptions;
    QPushButton *OkButton;
    QPushButton *CancelButton;

private:
    TComSettings m_current;
};

// Shows the dialog modally for the port's settings; "OK" applies every
// list's choice together, "Cancel" changes nothing. The port list is read
// first: if that fails, "Registry error" is raised and no dialog appears.
void EditSettings(TComPort &port, QWidget *parent = nullptr,
                  const std::string &ttyClassDir = SystemTtyClass);

} // namespace seriallink
