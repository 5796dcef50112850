#include "comsetupfrm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <iterator>

namespace seriallink {

namespace {

// One entry of a list: its text, the value it stands for, and what is
// behind it (its tooltip; empty for most).
struct TEntry {
    QString text;
    QVariant value;
    QString description;
};

// One row of the dialog: the label, the list's name on the dialog (none
// needed), its entries, the entry's value for the current settings, how a
// chosen value goes into the settings, and whether the chosen entry's
// description shows on a line below the list.
struct TRow {
    const char *label;
    QComboBox *TComSetupFrm::*name;
    std::vector<TEntry> (*choices)(const std::vector<TPortInfo> &ports);
    QVariant (*get)(const TComSettings &);
    void (*set)(TComSettings &, const QVariant &);
    bool describedBelow = false;
};

// The entries of one of the settings' tables, each carrying its value.
template <const auto &Table> std::vector<TEntry> listed(const std::vector<TPortInfo> &)
{
    std::vector<TEntry> entries;
    for (const auto &row : Table)
        entries.push_back({row.text, int(row.value), {}});
    return entries;
}

// Each port under its path, with what is behind it.
std::vector<TEntry> portsListed(const std::vector<TPortInfo> &ports)
{
    std::vector<TEntry> entries;
    for (const TPortInfo &p : ports) {
        const QString path = QString::fromStdString(p.Path);
        entries.push_back({path, path, QString::fromStdString(p.Description)});
    }
    return entries;
}

// The dialog's settings, top to bottom.
const TRow Rows[] = {
    // The current port is the entry of the same device ("COM1" is /dev/ttyS0).
    {"Port", &TComSetupFrm::PortList, portsListed,
     [](const TComSettings &s) -> QVariant { return QString::fromStdString(DevicePathFor(s.Port)); },
     [](TComSettings &s, const QVariant &v) { s.Port = v.toString().toStdString(); }, true},
    {"Baud rate", &TComSetupFrm::BaudRateList, listed<BaudRateChoices>,
     [](const TComSettings &s) -> QVariant { return int(s.BaudRate); },
     [](TComSettings &s, const QVariant &v) { s.BaudRate = TBaudRate(v.toInt()); }},
    {"Data bits", &TComSetupFrm::DataBitsList, listed<DataBitsChoices>,
     [](const TComSettings &s) -> QVariant { return int(s.DataBits); },
     [](TComSettings &s, const QVariant &v) { s.DataBits = TDataBits(v.toInt()); }},
    {"Stop bits", &TComSetupFrm::StopBitsList, listed<StopBitsChoices>,
     [](const TComSettings &s) -> QVariant { return int(s.StopBits); },
     [](TComSettings &s, const QVariant &v) { s.StopBits = TStopBits(v.toInt()); }},
    {"Parity", &TComSetupFrm::ParityList, listed<ParityChoices>,
     [](const TComSettings &s) -> QVariant { return int(s.Parity.Bits); },
     [](TComSettings &s, const QVariant &v) { s.Parity.Bits = TParityBits(v.toInt()); }},
    {"Flow control", &TComSetupFrm::FlowControlList, listed<FlowControlChoices>,
     [](const TComSettings &s) -> QVariant { return int(FlowControlPresetOf(s.FlowControl)); },
     [](TComSettings &s, const QVariant &v) { ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset(v.toInt())); }},
};
constexpr int RowCount = int(std::size(Rows));

constexpr int DescribedRowCount = int(std::count_if(std::begin(Rows), std::end(Rows),
                                                  [](const TRow &row) { return row.describedBelow; }));

// Where things go, in pixels. Row i stands RowPitch x i below the first,
// and a description line's height lower for each described row above it;
// the group and the dialog grow with the rows.
constexpr int Margin = 8;
constexpr int GroupTop = 4, GroupWidth = 215;
constexpr int FirstRowY = 22, RowPitch = 24, BelowRows = 6; // in the group
constexpr int LabelX = 10, LabelDrop = 3, LabelWidth = 70, LabelHeight = 16;
constexpr int ListX = 84, ListWidth = 121, ListHeight = 21;
// A description takes up to two lines across the group, below its list.
constexpr int DescriptionDrop = ListHeight + 2, DescriptionWidth = GroupWidth - 2 * LabelX;
constexpr int DescriptionHeight = 2 * LabelHeight, DescriptionPitch = DescriptionHeight;
constexpr int ButtonWidth = 75, ButtonHeight = 25, ButtonGap = 5, BelowButtons = 7;
constexpr int DialogWidth = Margin + GroupWidth + Margin;
constexpr int GroupHeight = FirstRowY + RowCount * RowPitch + DescribedRowCount * DescriptionPitch + BelowRows;
constexpr int ButtonsY = GroupTop + GroupHeight + Margin;
constexpr int DialogHeight = ButtonsY + ButtonHeight + BelowButtons;

// A row's list: its entries, the current value selected (none if it is not
// listed), and as its tooltip that of the chosen entry.
QComboBox *listFor(const TRow &row, const TComSettings &current, const std::vector<TPortInfo> &ports,
                   QWidget *parent)
{
    auto *list = new QComboBox(parent);
    list->setEditable(false);
    for (const TEntry &entry : row.choices(ports)) {
        list->addItem(entry.text, entry.value);
        if (!entry.description.isEmpty())
            list->setItemData(list->count() - 1, entry.description, Qt::ToolTipRole);
    }
    list->setCurrentIndex(list->findData(row.get(current)));
    const auto describe = [list] { list->setToolTip(list->currentData(Qt::ToolTipRole).toString()); };
    describe();
    QObject::connect(list, &QComboBox::currentIndexChanged, list, describe);
    return list;
}

// The line below a list telling what its chosen entry is (a port's adapter:
// product, maker, serial number), "—" where nothing is known.
QLabel *descriptionFor(QComboBox *list, QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const auto describe = [list, line] {
        const QString text = list->currentData(Qt::ToolTipRole).toString();
        line->setText(text.isEmpty() ? QString("—") : text);
    };
    describe();
    QObject::connect(list, &QComboBox::currentIndexChanged, line, describe);
    return line;
}

// Return and Enter on a closed list press the dialog's default button, as
// on a button: some platforms' themes (GNOME's) make them open the list
// instead. An open list's own view takes them as its choice, never this.
class ReturnAccepts : public QObject {
public:
    ReturnAccepts(QPushButton *button, QObject *parent) : QObject(parent), m_button(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *list = qobject_cast<QComboBox *>(watched);
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !list || list->view()->isVisible())
            return false;
        m_button->click();
        return true;
    }

private:
    QPushButton *m_button;
};

} // namespace

TComSetupFrm::TComSetupFrm(const TComSettings &current, const std::vector<TPortInfo> &ports,
                           QWidget *parent)
    : QDialog(parent), m_current(current)
{
    setWindowTitle("Setup");
    if (parent)
        setFont(parent->font());
    setFixedSize(DialogWidth, DialogHeight);

    SettingsGroup = new QGroupBox(" Settings ", this);
    SettingsGroup->setGeometry(Margin, GroupTop, GroupWidth, GroupHeight);
    for (int i = 0, y = FirstRowY; i < RowCount; ++i, y += RowPitch) {
        auto *label = new QLabel(Rows[i].label, SettingsGroup);
        label->setGeometry(LabelX, y + LabelDrop, LabelWidth, LabelHeight);
        QComboBox *list = listFor(Rows[i], current, ports, SettingsGroup);
        list->setGeometry(ListX, y, ListWidth, ListHeight);
        label->setBuddy(list);
        Lists.push_back(list);
        if (Rows[i].name)
            this->*Rows[i].name = list;
        if (Rows[i].describedBelow) {
            QLabel *description = descriptionFor(list, SettingsGroup);
            description->setGeometry(LabelX, y + DescriptionDrop, DescriptionWidth, DescriptionHeight);
            Descriptions.push_back(description);
            y += DescriptionPitch;
        }
    }

    OkButton = new QPushButton("OK", this);
    auto *returnAccepts = new ReturnAccepts(OkButton, this);
    for (QComboBox *list : Lists)
        list->installEventFilter(returnAccepts);
    OkButton->setGeometry(DialogWidth - Margin - 2 * ButtonWidth - ButtonGap, ButtonsY, ButtonWidth, ButtonHeight);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setGeometry(DialogWidth - Margin - ButtonWidth, ButtonsY, ButtonWidth, ButtonHeight);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TComSettings TComSetupFrm::Chosen() const
{
    TComSettings s = m_current;
    for (int i = 0; i < RowCount; ++i)
        if (Lists[i]->currentIndex() >= 0)
            Rows[i].set(s, Lists[i]->currentData());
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
