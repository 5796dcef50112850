/*
 * Lets the user edit a serial port's settings in a small modal dialog. EditSettings lists the
 * ports and runs the dialog on the port's present settings; the constructor fills one combo box
 * per setting, and Chosen turns the selections back into a TComSettings, which reaches the port
 * only after OK. List positions double as enum values in both directions.
 */
#include "comsetupfrm.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace seriallink {

namespace {

// The order is part of the logic: a setting's value selects the entry, and the entry's index is
// cast back to the setting. Value 7 shows "9600", so inserting or reordering entries must go with
// the same change to the enum.
const QStringList baudRates = {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600",
                               "14400", "19200", "38400", "56000", "57600", "115200",
                               "128000", "256000"};
const QStringList dataBits = {"5", "6", "7", "8"};
const QStringList stopBits = {"1", "1.5", "2"};
const QStringList parities = {"None", "Odd", "Even", "Mark", "Space"};
const QStringList flowControls = {"Hardware", "Software", "None", "Custom"};

} // namespace

TComSetupFrm::TComSetupFrm(const TComSettings &current, const std::vector<std::string> &ports,
                           QWidget *parent)
    : QDialog(parent), m_current(current)
{
    setWindowTitle("Setup");
    // A dialog is a window, and Qt does not pass a parent widget's font on to windows by itself.
    if (parent)
        setFont(parent->font());
    setFixedSize(231, 216);

    SettingsGroup = new QGroupBox(" Settings ", this);
    SettingsGroup->setGeometry(8, 4, 215, 172);

    QStringList portNames;
    for (const auto &p : ports)
        portNames << QString::fromStdString(p);

    // label, list, choices, current choice (-1: none)
    const struct {
        const char *label;
        // Points at the dialog's own member, so the loop below can store each new combo box where
        // Chosen() reads it.
        QComboBox **combo;
        QStringList choices;
        int current;
    } rows[] = {
        {"Port", &PortList, portNames, int(portNames.indexOf(QString::fromStdString(current.Port)))},
        {"Baud rate", &BaudRateList, baudRates, current.BaudRate},
        {"Data bits", &DataBitsList, dataBits, current.DataBits},
        {"Stop bits", &StopBitsList, stopBits, current.StopBits},
        {"Parity", &ParityList, parities, current.Parity.Bits},
        {"Flow control", &FlowControlList, flowControls, int(FlowControlPresetOf(current.FlowControl))},
    };
    int y = 22;
    for (const auto &row : rows) {
        auto *label = new QLabel(row.label, SettingsGroup);
        label->setGeometry(10, y + 3, 70, 16);
        auto *combo = new QComboBox(SettingsGroup);
        combo->setEditable(false);
        combo->addItems(row.choices);
        combo->setCurrentIndex(row.current);
        combo->setGeometry(84, y, 121, 21);
        label->setBuddy(combo);
        *row.combo = combo;
        // Six rows start at 22 and end with the one at 142, whose box reaches 163 of the group's
        // 172 pixels.
        y += 24;
    }

    OkButton = new QPushButton("OK", this);
    OkButton->setGeometry(68, 184, 75, 25);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setGeometry(148, 184, 75, 25);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TComSettings TComSetupFrm::Chosen() const
{
    // Starting from the current settings keeps whatever the dialog has no control for.
    TComSettings s = m_current;
    // With a port that was not in the list, nothing is selected (index -1) and the current name
    // stays unless the user picks another.
    if (PortList->currentIndex() >= 0)
        s.Port = PortList->currentText().toStdString();
    s.BaudRate = TBaudRate(BaudRateList->currentIndex());
    s.DataBits = TDataBits(DataBitsList->currentIndex());
    s.StopBits = TStopBits(StopBitsList->currentIndex());
    s.Parity.Bits = TParityBits(ParityList->currentIndex());
    ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset(FlowControlList->currentIndex()));
    return s;
}

void EditSettings(TComPort &port, QWidget *parent, const std::string &ttyClassDir)
{
    const std::vector<std::string> ports = EnumComPorts(ttyClassDir);
    TComSetupFrm dialog(port.Settings(), ports, parent);
    if (dialog.exec() == QDialog::Accepted)
        port.SetSettings(dialog.Chosen());
}

} // namespace seriallink
