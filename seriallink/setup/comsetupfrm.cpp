/*
 * Builds a fixed-size dialog from a copy of the port's settings and turns the selections back into
 * a settings value. EditSettings drives it: it lists the ports, runs the dialog, and passes
 * Chosen() to the port only when the dialog was accepted. Each list entry carries its value as
 * item data, so reading a choice never parses the displayed text. A list left without a selection
 * falls back to the copied value, or to Custom for flow control.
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

// Fills a list from a setting's table, each entry carrying its value, and
// selects the current value (none if it is not in the table).
template <class Table, class E> void fill(QComboBox *combo, const Table &table, E current)
{
    for (const auto &row : table)
        combo->addItem(row.text, int(row.value));
    // Adding the first item to an empty combo box selects it. Setting the index findData returns,
    // -1 when nothing matches, undoes that, so an unlisted value is not silently replaced by the
    // first row.
    combo->setCurrentIndex(combo->findData(int(current)));
}

// The value of the list's current entry, or `unchanged` when none is selected.
template <class E> E chosen(const QComboBox *combo, E unchanged)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? E(data.toInt()) : unchanged;
}

} // namespace

TComSetupFrm::TComSetupFrm(const TComSettings &current, const std::vector<TPortInfo> &ports,
                           QWidget *parent)
    : QDialog(parent), m_current(current)
{
    setWindowTitle("Setup");
    if (parent)
        setFont(parent->font());
    setFixedSize(231, 216);

    SettingsGroup = new QGroupBox(" Settings ", this);
    SettingsGroup->setGeometry(8, 4, 215, 172);

    const char *const labels[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    // Pairs with labels by position, so both arrays and the loop's count of 6 must change
    // together. Rows are 24 apart: the last starts at 22 + 5 * 24 = 142 and ends at 163, inside
    // the group's height of 172.
    QComboBox **const lists[] = {&PortList, &BaudRateList, &DataBitsList, &StopBitsList, &ParityList, &FlowControlList};
    int y = 22;
    for (int i = 0; i < 6; ++i) {
        auto *label = new QLabel(labels[i], SettingsGroup);
        label->setGeometry(10, y + 3, 70, 16);
        auto *combo = new QComboBox(SettingsGroup);
        combo->setEditable(false);
        combo->setGeometry(84, y, 121, 21);
        label->setBuddy(combo);
        *lists[i] = combo;
        y += 24;
    }
    // Each port with what is behind it as its tooltip; the list's own
    // tooltip is that of the chosen port. The current port is the entry of
    // the same device ("COM1" is /dev/ttyS0).
    for (const TPortInfo &p : ports) {
        PortList->addItem(QString::fromStdString(p.Path), QString::fromStdString(p.Path));
        PortList->setItemData(PortList->count() - 1, QString::fromStdString(p.Description), Qt::ToolTipRole);
    }
    // The stored name is tried as it stands first, and converted to a device path only if no entry
    // matches.
    int currentPort = PortList->findData(QString::fromStdString(current.Port));
    if (currentPort < 0)
        currentPort = PortList->findData(QString::fromStdString(DevicePathFor(current.Port)));
    PortList->setCurrentIndex(currentPort);
    const auto showDescription = [this] { PortList->setToolTip(PortList->currentData(Qt::ToolTipRole).toString()); };
    // Called once by hand because the index was set before the signal is connected.
    showDescription();
    connect(PortList, &QComboBox::currentIndexChanged, PortList, showDescription);
    fill(BaudRateList, BaudRateChoices, current.BaudRate);
    fill(DataBitsList, DataBitsChoices, current.DataBits);
    fill(StopBitsList, StopBitsChoices, current.StopBits);
    // Only Bits is edited here; the rest of Parity travels through m_current.
    fill(ParityList, ParityChoices, current.Parity.Bits);
    fill(FlowControlList, FlowControlChoices, FlowControlPresetOf(current.FlowControl));

    OkButton = new QPushButton("OK", this);
    OkButton->setGeometry(68, 184, 75, 25);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setGeometry(148, 184, 75, 25);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Subtracting half the dialog's size, (115, 107) for 231 by 216, turns the screen's centre
    // into a top-left position.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TComSettings TComSetupFrm::Chosen() const
{
    // Starting from the copy preserves the settings that have no list in the dialog.
    TComSettings s = m_current;
    if (PortList->currentIndex() >= 0)
        s.Port = PortList->currentData().toString().toStdString();
    s.BaudRate = chosen(BaudRateList, s.BaudRate);
    s.DataBits = chosen(DataBitsList, s.DataBits);
    s.StopBits = chosen(StopBitsList, s.StopBits);
    s.Parity.Bits = chosen(ParityList, s.Parity.Bits);
    ApplyFlowControlPreset(s.FlowControl, chosen(FlowControlList, TFlowControlPreset::Custom));
    return s;
}

void EditSettings(TComPort &port, QWidget *parent, const std::string &ttyClassDir)
{
    const std::vector<TPortInfo> ports = ListComPorts(ttyClassDir);
    TComSetupFrm dialog(port.Settings(), ports, parent);
    // exec runs a nested event loop, so port must outlive it.
    if (dialog.exec() == QDialog::Accepted)
        port.SetSettings(dialog.Chosen());
}

} // namespace seriallink
