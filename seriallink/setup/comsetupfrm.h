#pragma once
// The serial settings dialog: port, speed, data bits, stop bits, parity and
// flow control, each chosen from a list: the ports the system has (read
// from /sys, portlist.h), the others from the settings' tables.

#include "comport.h"
#include "portlist.h"

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace seriallink {

class TComSetupFrm : public QDialog {
    Q_OBJECT
public:
    TComSetupFrm(const TComSettings &current, const std::vector<TPortInfo> &ports,
                 QWidget *parent = nullptr);

    // The settings with the six chosen values applied. With no port
    // selected (the current port's device is not listed), the current port
    // name stays.
    TComSettings Chosen() const;

    QGroupBox *SettingsGroup;
    QComboBox *PortList;
    QComboBox *BaudRateList;
    QComboBox *DataBitsList;
    QComboBox *StopBitsList;
    QComboBox *ParityList;
    QComboBox *FlowControlList;
    QPushButton *OkButton;
    QPushButton *CancelButton;

private:
    TComSettings m_current;
};

// Shows the dialog modally for the port's settings; "OK" applies all six
// choices together, "Cancel" changes nothing. The port list is read first:
// if that fails, "Registry error" is raised and no dialog appears.
void EditSettings(TComPort &port, QWidget *parent = nullptr,
                  const std::string &ttyClassDir = SystemTtyClass);

} // namespace seriallink
