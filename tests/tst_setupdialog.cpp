// The serial settings dialog: what it shows, what OK and Cancel do, and
// that the choices reach the line.

#include "panelbench.h"
#include "privatelocks.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

using namespace seriallink;

// Checks a serial settings dialog in two ways. Some tests build the form directly and read its
// lists, labels and chosen settings. The others go through visit(), which lets EditSettings open
// the form over a port, has a callback work and close it, and then compares the port's settings.
// Two tests with a key theme swap in a wrapper around the platform theme first, and one drives the
// whole panel over a pseudo-terminal to see the choices arrive in termios. The lists share one
// order, Port to Flow control, which several tests index by.
Q_DECLARE_METATYPE(TFlowControlPreset)

namespace {

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The order here is a contract: design() matches it index by index against the labels, the
// expected items and the form's own Lists.
QList<QComboBox *> listsOf(const TComSetupFrm &d)
{
    return {d.PortList, d.BaudRateList, d.DataBitsList, d.StopBitsList, d.ParityList, d.FlowControlList};
}

// Visits the dialog through EditSettings, letting `choose` work it (and
// close it; while it works, the driver leaves the dialog alone).
void visit(TComPort &port, const std::string &ttyClass, std::function<void(TComSetupFrm *)> choose)
{
    // The driver is a local and its handler captures locals by reference, so both stay valid for
    // as long as EditSettings runs below.
    ModalDriver modals;
    bool shown = false;
    modals.onDialog([&](QWidget *w) {
        shown = true;
        // Must come before choose(), which may spin the event loop while waiting for focus or for
        // a popup; the driver could otherwise act on the dialog in the middle of that.
        modals.leaveOpen(w);
        choose(qobject_cast<TComSetupFrm *>(w));
    });
    EditSettings(port, nullptr, ttyClass);
    // Without this check, a dialog that never appeared would let a test such as
    // cancelChangesNothing() pass without having tried anything. A failure here returns from
    // visit() only, so the caller carries on.
    QVERIFY(shown);
}

// Puts the keyboard's focus on `w` in its (shown) window; whether it got there.
bool focusOn(QWidget *w)
{
    // A widget gets the keyboard focus only once its window is active, and activation is granted
    // asynchronously by the window system. Hence the wait below, which processes events and gives
    // false on timeout.
    w->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([w] { return QApplication::focusWidget() == w; });
}

// While `on`, the platform's theme, except that Return and Enter press
// buttons as Space does, as in GNOME's theme (Qt's GTK theme): a closed
// list opens on them.
class ReturnPressesButtons : public QPlatformTheme {
public:
    // The exchange installs this object and keeps the previous theme in one step. With `on` false
    // nothing is installed, and m_platform merely records the current theme.
    explicit ReturnPressesButtons(bool on)
        : m_platform(on ? std::exchange(QGuiApplicationPrivate::platform_theme, this)
                        : QGuiApplicationPrivate::platform_theme),
          m_on(on)
    {
    }
    // Puts the saved theme back, so no pointer to a dead object stays in Qt's global. Instances
    // that are on must therefore end in reverse order of creation, as scoped locals do.
    ~ReturnPressesButtons() override
    {
        if (m_on)
            QGuiApplicationPrivate::platform_theme = m_platform;
    }
    // Only the list of button keys is replaced; other hints are forwarded, so the two variants of
    // a test differ in nothing but what Return and Enter do.
    QVariant themeHint(ThemeHint hint) const override
    {
        if (hint == ButtonPressKeys)
            return QVariant::fromValue(QList<Qt::Key>{Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Select});
        return m_platform ? m_platform->themeHint(hint) : QPlatformTheme::themeHint(hint);
    }
    // Palette and font are forwarded too, since the base class would answer with its own and could
    // change the look of the dialog under test.
    const QPalette *palette(Palette type) const override { return m_platform ? m_platform->palette(type) : nullptr; }
    const QFont *font(Font type) const override { return m_platform ? m_platform->font(type) : nullptr; }

private:
    // Not owned: it is the theme that was in place before, and it has to outlive this object.
    QPlatformTheme *m_platform;
    bool m_on;
};

// Same order as listsOf(). returnPressesOk() also uses a position in this array as an index into
// the form's Lists.
const char *const ListLabels[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data fills the
// table for the slot named before the suffix. m_locks is a member, so it lasts through all the
// tests.
class TestSetupDialog : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
private slots:
    void design();
    void opensOnCurrentValues();
    void portListedUnderItsDeviceName();
    void portNotListedKeepsItsName();
    void listWithNoSelectionKeepsItsValue();
    void cancelChangesNothing();
    void okAppliesAllSix();
    void flowControlPresets_data();
    void flowControlPresets();
    void hardwareThenNoneGivesBackTheStart();
    void choicesReachTheLine();
    void returnPressesOk_data();
    void returnPressesOk();
    void openListTakesReturn_data();
    void openListTakesReturn();
    void adapterShownBelowThePorts();
};

void TestSetupDialog::design()
{
    TComSetupFrm d(TComSettings(), {"/dev/ttyFAKE0", "/dev/ttyFAKE1"});
    QCOMPARE(d.windowTitle(), "Setup");
    QCOMPARE(d.size(), QSize(231, 248));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.SettingsGroup->title(), " Settings ");
    QVERIFY(d.OkButton->isDefault());
    QCOMPARE(d.OkButton->text(), "OK");
    QCOMPARE(d.CancelButton->text(), "Cancel");

    // One entry per list, in the order of listsOf(). The item order counts as well, because tests
    // select by index: in the flow control list, 0 is Hardware and 2 is None.
    const QList<QStringList> choices = {
        {"/dev/ttyFAKE0", "/dev/ttyFAKE1"},
        {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
         "56000", "57600", "115200", "128000", "256000"},
        {"5", "6", "7", "8"},
        {"1", "1.5", "2"},
        {"None", "Odd", "Even", "Mark", "Space"},
        {"Hardware", "Software", "None", "Custom"},
    };
    const QStringList labels(std::begin(ListLabels), std::end(ListLabels));
    const auto lists = listsOf(d);
    for (int i = 0; i < lists.size(); ++i) {
        // The label is then looked up by position: childAt() takes the parent's coordinates, as
        // geometry() does, and probes 40 pixels left of the list at mid-height. It gives null
        // where nothing stands, which the check on `label` catches.
        QCOMPARE(itemsOf(lists[i]), choices[i]);
        QVERIFY(!lists[i]->isEditable());
        // each list is preceded by its label, top to bottom
        auto *label = qobject_cast<QLabel *>(lists[i]->parentWidget()->childAt(
            lists[i]->geometry().left() - 40, lists[i]->geometry().center().y()));
        QVERIFY(label);
        QCOMPARE(label->text(), labels[i]);
        // The buddy is the widget that the label's mnemonic would focus, so a label beside one
        // list but tied to another fails here.
        QCOMPARE(label->buddy(), lists[i]);
        if (i > 0)
            QVERIFY(lists[i]->y() > lists[i - 1]->y());
        // nothing overflows the group
        QVERIFY(d.SettingsGroup->rect().contains(lists[i]->geometry()));
    }
    // the table's lists are the named ones, in the same order
    QCOMPARE(QList<QComboBox *>(d.Lists.begin(), d.Lists.end()), lists);
    // the buttons stand below the group, inside the dialog
    for (const QPushButton *button : {d.OkButton, d.CancelButton}) {
        QVERIFY(button->y() > d.SettingsGroup->geometry().bottom());
        QVERIFY(d.rect().contains(button->geometry()));
    }
    QVERIFY(d.OkButton->x() < d.CancelButton->x());

    // Tab goes through the lists top to bottom, then OK and Cancel.
    QList<QWidget *> tabOrder;
    // The focus chain is a ring, so the walk ends when it comes back to the dialog. It also holds
    // widgets that Tab skips, such as labels, which the focus policy filters out.
    for (QWidget *w = d.nextInFocusChain(); w != &d; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w;
    QList<QWidget *> expected(lists.begin(), lists.end());
    expected << d.OkButton << d.CancelButton;
    QCOMPARE(tabOrder, expected);
}

void TestSetupDialog::opensOnCurrentValues()
{
    // Values away from the defaults, so a list that ignored its setting would show something else:
    // 57600 where the default is 9600, Software where it is None.
    TComSettings s;
    s.Port = "/dev/ttyFAKE1";
    s.BaudRate = br57600;
    s.DataBits = dbSeven;
    s.StopBits = sbTwoStopBits;
    s.Parity.Bits = prMark;
    ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset::Software);
    TComSetupFrm d(s, {"/dev/ttyFAKE0", "/dev/ttyFAKE1"});
    QStringList shown;
    for (auto *list : listsOf(d))
        shown << list->currentText();
    QCOMPARE(shown, QStringList({"/dev/ttyFAKE1", "57600", "7", "2", "Mark", "Software"}));
    // Compares whole settings: opening the dialog and reading it back, with nothing touched, must
    // lose nothing.
    QVERIFY(d.Chosen() == s);

    TComSetupFrm start(TComSettings(), {"/dev/ttyFAKE0"});
    QCOMPARE(start.BaudRateList->currentText(), "9600");
    QCOMPARE(start.FlowControlList->currentText(), "None");
}

// "COM1" names /dev/ttyS0: where the system lists it, that entry is chosen,
// and OK keeps the same device.
void TestSetupDialog::portListedUnderItsDeviceName()
{
    TComSetupFrm d(TComSettings(), {{"/dev/ttyS0", "built-in serial port (serial8250)"},
                                    {"/dev/ttyUSB0", "FT232R USB UART — FTDI — A50285BI"}});
    QCOMPARE(d.PortList->currentText(), "/dev/ttyS0");
    QCOMPARE(d.PortList->toolTip(), "built-in serial port (serial8250)");
    QCOMPARE(d.PortList->itemData(1, Qt::ToolTipRole).toString(), "FT232R USB UART — FTDI — A50285BI");
    // Compared as device paths, since the chosen name may be spelled either way and still mean the
    // same device.
    QCOMPARE(DevicePathFor(d.Chosen().Port), DevicePathFor("COM1"));
    // The tooltip of the closed list has to follow the selection, not stay with the entry it
    // opened on.
    d.PortList->setCurrentIndex(1);
    QCOMPARE(d.PortList->toolTip(), "FT232R USB UART — FTDI — A50285BI");
    QCOMPARE(d.Chosen().Port, std::string("/dev/ttyUSB0"));
}

void TestSetupDialog::portNotListedKeepsItsName()
{
    TComSetupFrm d(TComSettings(), {"/dev/ttyFAKE0", "/dev/ttyFAKE1"}); // the port is "COM1"
    // Index -1 is Qt's "no selection". Falling back to entry 0 would silently move the user to
    // another port on OK.
    QCOMPARE(d.PortList->currentIndex(), -1);
    QCOMPARE(d.Chosen().Port, std::string("COM1"));
    d.PortList->setCurrentIndex(1);
    QCOMPARE(d.Chosen().Port, std::string("/dev/ttyFAKE1"));
}

// A list left with no selection keeps the setting as it was; it never
// becomes a value outside the setting's table.
void TestSetupDialog::listWithNoSelectionKeepsItsValue()
{
    TComSettings s;
    s.BaudRate = br19200;
    s.StopBits = sbTwoStopBits;
    ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset::Hardware);
    TComSetupFrm d(s, {"/dev/ttyFAKE0"});
    // Each list is cleared after construction, so Chosen() has no index to translate and must
    // return the values in `s`.
    for (auto *list : listsOf(d))
        list->setCurrentIndex(-1);
    QVERIFY(d.Chosen() == s);
}

void TestSetupDialog::cancelChangesNothing()
{
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings before = port.Settings();
    // The new index differs from the current one in each case: -1 or 0 becomes 1, and anything
    // higher becomes 0. A list with 9600 at index 7 goes to 110's neighbour at the top, "Custom".
    visit(port, ttyClass.path(), [](TComSetupFrm *d) {
        for (auto *list : listsOf(*d))
            list->setCurrentIndex(list->currentIndex() <= 0 ? 1 : 0);
        d->CancelButton->click();
    });
    QVERIFY(port.Settings() == before);
}

void TestSetupDialog::okAppliesAllSix()
{
    FakeTtyClass ttyClass;
    TComPort port;
    visit(port, ttyClass.path(), [](TComSetupFrm *d) {
        // On a list that is not editable, setCurrentText() selects the matching item and does
        // nothing when there is none, so a misspelt text would show up as a mismatch below.
        d->PortList->setCurrentText("/dev/ttyFAKE1");
        d->BaudRateList->setCurrentText("115200");
        d->DataBitsList->setCurrentText("5");
        d->StopBitsList->setCurrentText("1.5");
        d->ParityList->setCurrentText("Space");
        d->FlowControlList->setCurrentText("Hardware");
        d->OkButton->click();
    });
    // Starts from the defaults, so the final comparison also proves that OK left the remaining
    // fields alone. Hardware is the pair of RTS handshake and CTS flow.
    TComSettings expected;
    expected.Port = "/dev/ttyFAKE1";
    expected.BaudRate = br115200;
    expected.DataBits = dbFive;
    expected.StopBits = sbOne5StopBits;
    expected.Parity.Bits = prSpace;
    expected.FlowControl.ControlRTS = rtsHandshake;
    expected.FlowControl.OutCTSFlow = true;
    QVERIFY(port.Settings() == expected);
}

void TestSetupDialog::flowControlPresets_data()
{
    // The preset travels as its own type, which needs the metatype declaration at the top; the RTS
    // mode is cast to int instead.
    QTest::addColumn<TFlowControlPreset>("preset");
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("xonXoff");
    QTest::newRow("Hardware") << TFlowControlPreset::Hardware << int(rtsHandshake) << true << false;
    QTest::newRow("Software") << TFlowControlPreset::Software << int(rtsDisable) << false << true;
    QTest::newRow("None") << TFlowControlPreset::None << int(rtsDisable) << false << false;
    // Custom leaves every switch as it was: here, RTS raised with CTS flow.
    QTest::newRow("Custom") << TFlowControlPreset::Custom << int(rtsEnable) << true << false;
}

void TestSetupDialog::flowControlPresets()
{
    QFETCH(TFlowControlPreset, preset);
    QFETCH(int, rts);
    QFETCH(bool, cts);
    QFETCH(bool, xonXoff);
    TComFlowControl flow;
    // A starting state that matches no named preset: RTS is simply raised while CTS flow is on.
    // The DTR and DSR switches are set away from "off" so that a preset clearing them would be
    // noticed.
    flow.ControlRTS = rtsEnable;
    flow.OutCTSFlow = true;
    flow.ControlDTR = dtrEnable;
    flow.OutDSRFlow = true;
    flow.DSRSensitivity = true;
    flow.TxContinueOnXoff = true;
    QCOMPARE(FlowControlPresetOf(flow), TFlowControlPreset::Custom);

    ApplyFlowControlPreset(flow, preset);
    QCOMPARE(int(flow.ControlRTS), rts);
    QCOMPARE(flow.OutCTSFlow, cts);
    QCOMPARE(flow.XonXoffIn, xonXoff);
    QCOMPARE(flow.XonXoffOut, xonXoff);
    // the other switches are never touched
    QCOMPARE(flow.ControlDTR, dtrEnable);
    QVERIFY(flow.OutDSRFlow && flow.DSRSensitivity && flow.TxContinueOnXoff);
    // The way back: the switches just written must be recognised as the preset that wrote them.
    QCOMPARE(FlowControlPresetOf(flow), preset);
}

void TestSetupDialog::hardwareThenNoneGivesBackTheStart()
{
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings start = port.Settings();
    // Two separate visits, so the second dialog opens on what the first one stored. RTS goes to
    // handshake and back to disabled, CTS flow on and back off.
    for (const char *preset : {"Hardware", "None"})
        visit(port, ttyClass.path(), [preset](TComSetupFrm *d) {
            d->FlowControlList->setCurrentText(preset);
            d->OkButton->click();
        });
    QCOMPARE(port.Settings().FlowControl.ControlRTS, rtsDisable);
    QCOMPARE(port.Settings().FlowControl.OutCTSFlow, false);
    QVERIFY(port.Settings() == start);
}

void TestSetupDialog::choicesReachTheLine()
{
    PanelBench b;
    CHECKED(b.configure(true, [](TComSetupFrm *d) {
        d->BaudRateList->setCurrentText("19200");
        d->StopBitsList->setCurrentText("2");
        d->FlowControlList->setCurrentText("Software");
    }));
    b.click(b.form.SpeedButton69);
    QCOMPARE(b.form.State(), TPanelState::Connected);
    // Read from the pseudo-terminal itself, so this checks what the port really set on the line
    // and not what the form remembers.
    const termios t = b.pty.lineSettings();
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    QVERIFY(t.c_cflag & CSTOPB);
    // Masking with both flags and comparing with both demands that the two be set together; a
    // plain truth test would pass with one.
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
    // One output frame shows that the line still carries data with these settings. "S12N$#" is six
    // characters, hence receive(6).
    b.click(b.form.SpeedButton(12));
    QCOMPARE(b.pty.receive(6), std::string("S12N$#"));

    // The settings stay for the next open, without another visit.
    b.click(b.form.SpeedButton70);
    b.click(b.form.SpeedButton69);
    const termios again = b.pty.lineSettings();
    QCOMPARE(cfgetospeed(&again), speed_t(B19200));
    QVERIFY(again.c_cflag & CSTOPB);
}

// Return with the focus on any list presses OK, whether the platform's
// theme lets Return press buttons (and so open a closed list) or not.
void TestSetupDialog::returnPressesOk_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("returnPressesButtons");
    // Two themes times six lists give twelve rows; the suffix keeps their names distinct.
    for (bool pressesButtons : {false, true})
        for (int row = 0; row < int(std::size(ListLabels)); ++row)
            QTest::addRow("%s%s", ListLabels[row], pressesButtons ? ", Return pressing buttons" : "")
                << row << pressesButtons;
}

void TestSetupDialog::returnPressesOk()
{
    QFETCH(int, row);
    QFETCH(bool, returnPressesButtons);
    // A named local, so the theme stays in place until the test ends, after the dialog has closed.
    // A temporary would be undone at once.
    const ReturnPressesButtons theme(returnPressesButtons);
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings before = port.Settings();
    // Results are gathered in the callback and checked after the visit: a failing QVERIFY inside
    // it would return before the dialog was closed.
    bool focused = false, closedByReturn = false, listOpened = false;
    visit(port, ttyClass.path(), [&](TComSetupFrm *d) {
        QComboBox *list = d->Lists[row];
        // another choice, which shows on the port only if OK is pressed
        list->setCurrentIndex(list->currentIndex() <= 0 ? 1 : 0);
        focused = focusOn(list);
        // The key goes to the window, not to the list, so it takes the route of a real key press
        // through Qt to the focus widget and on to the default button.
        if (focused)
            QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        listOpened = list->view()->isVisible();
        closedByReturn = !d->isVisible();
        // If Return did not close the dialog, it is closed here, popup first, so that the visit
        // can end and the checks can report the failure.
        if (!closedByReturn) {
            list->hidePopup();
            d->reject();
        }
    });
    QVERIFY(focused);
    QVERIFY(!listOpened);
    QVERIFY(closedByReturn);
    // A changed port tells OK from Cancel, as both would have closed the dialog.
    QVERIFY(!(port.Settings() == before));
}

// An open list takes Return as its choice, and closes; the dialog stays.
void TestSetupDialog::openListTakesReturn_data()
{
    QTest::addColumn<bool>("returnPressesButtons");
    QTest::newRow("plain") << false;
    QTest::newRow("Return pressing buttons") << true;
}

void TestSetupDialog::openListTakesReturn()
{
    QFETCH(bool, returnPressesButtons);
    const ReturnPressesButtons theme(returnPressesButtons);
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings before = port.Settings();
    bool opened = false, closedList = false, dialogStayed = false;
    QString chosen;
    visit(port, ttyClass.path(), [&](TComSetupFrm *d) {
        // The entry after 9600 is 14400, so one Down followed by Return must leave the list on
        // 14400.
        QComboBox *list = d->BaudRateList; // on 9600
        if (focusOn(list)) {
            QTest::keyClick(d->windowHandle(), Qt::Key_Space);
            opened = QTest::qWaitFor([list] { return list->view()->isVisible(); });
        }
        if (opened) {
            // An open list is a window of its own, and keys sent to the dialog's window would not
            // stand for what the user types into it.
            QWindow *popup = list->view()->window()->windowHandle();
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
        }
        // Read before hidePopup() and reject() below, which would make these answers meaningless.
        closedList = !list->view()->isVisible();
        dialogStayed = d->isVisible();
        chosen = list->currentText();
        list->hidePopup();
        d->reject();
    });
    QVERIFY(opened);
    QVERIFY(closedList);
    QVERIFY(dialogStayed);
    QCOMPARE(chosen, "14400");
    // The choice was made in the list only; the dialog was then rejected, so the port must not
    // have it.
    QVERIFY(port.Settings() == before);
}

// The chosen port's adapter (product, maker, serial number) shows on the
// line below the ports, and follows the choice made by keyboard.
void TestSetupDialog::adapterShownBelowThePorts()
{
    FakeTtyClass ttyClass; // ttyFAKE0 and ttyFAKE1, with no adapter behind them
    ttyClass.addUsbAdapter("ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI");
    TComPort port;
    TComSettings s;
    s.Port = "/dev/ttyUSB0";
    // Set before the visit, so the dialog opens on the third entry and the adapter's text is there
    // from the start.
    port.SetSettings(s);
    const QString adapter = "FT232R USB UART — FTDI — A50285BI";
    QStringList items, shown;
    bool focused = false, fits = false, placed = false;
    visit(port, ttyClass.path(), [&](TComSetupFrm *d) {
        items = itemsOf(d->PortList);
        QCOMPARE(d->Descriptions.size(), std::size_t(1));
        QLabel *line = d->Descriptions[0];
        shown << line->text();
        // below the ports, above the next row, within the group; all of it
        placed = line->isVisible() && line->y() > d->PortList->geometry().bottom()
                 && line->geometry().bottom() < d->BaudRateList->y()
                 && d->SettingsGroup->rect().contains(line->geometry());
        // The height the text needs at the label's width must not exceed the height it has, or a
        // wrapped description would be cut off.
        fits = line->heightForWidth(line->width()) <= line->height();
        focused = focusOn(d->PortList);
        // Up moves from ttyUSB0 to ttyFAKE1, and Down moves back. The text is recorded at each
        // stop, giving adapter, built-in, adapter.
        if (focused) {
            QTest::keyClick(d->windowHandle(), Qt::Key_Up);
            shown << line->text();
            QTest::keyClick(d->windowHandle(), Qt::Key_Down);
            shown << line->text();
        }
        d->reject();
    });
    QCOMPARE(items, QStringList({"/dev/ttyFAKE0", "/dev/ttyFAKE1", "/dev/ttyUSB0"}));
    QVERIFY(placed);
    QVERIFY(fits);
    QVERIFY(focused);
    QCOMPARE(shown, QStringList({adapter, "built-in serial port", adapter}));

    // Nothing known, or nothing chosen: a dash.
    TComSetupFrm bare(TComSettings(), {"/dev/ttyFAKE0"}); // on COM1, not listed
    QCOMPARE(bare.Descriptions[0]->text(), "—");
    // Now a port is chosen, but it was passed in without a description, so the dash has to stay.
    bare.PortList->setCurrentIndex(0);
    QCOMPARE(bare.Descriptions[0]->text(), "—");
}

// Supplies main() with a QApplication, which widgets need. The .moc include after it brings in the
// meta-object code for a Q_OBJECT class defined in a source file.
QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"
