// The serial settings dialog: what it shows, what OK and Cancel do, and
// that the choices reach the line.

#include "panelbench.h"
#include "privatelocks.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

using namespace seriallink;

Q_DECLARE_METATYPE(TFlowControlPreset)

namespace {

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QList<QComboBox *> listsOf(const TComSetupFrm &d)
{
    return {d.PortList, d.BaudRateList, d.DataBitsList, d.StopBitsList, d.ParityList, d.FlowControlList};
}

// Visits the dialog through EditSettings, letting `choose` work it.
void visit(TComPort &port, const std::string &ttyClass, std::function<void(TComSetupFrm *)> choose)
{
    ModalDriver modals;
    bool shown = false;
    modals.onDialog([&](QWidget *w) {
        shown = true;
        choose(qobject_cast<TComSetupFrm *>(w));
    });
    EditSettings(port, nullptr, ttyClass);
    QVERIFY(shown);
}

} // namespace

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
};

void TestSetupDialog::design()
{
    TComSetupFrm d(TComSettings(), {"/dev/ttyFAKE0", "/dev/ttyFAKE1"});
    QCOMPARE(d.windowTitle(), "Setup");
    QCOMPARE(d.size(), QSize(231, 216));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.SettingsGroup->title(), " Settings ");
    QVERIFY(d.OkButton->isDefault());
    QCOMPARE(d.OkButton->text(), "OK");
    QCOMPARE(d.CancelButton->text(), "Cancel");

    const QList<QStringList> choices = {
        {"/dev/ttyFAKE0", "/dev/ttyFAKE1"},
        {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
         "56000", "57600", "115200", "128000", "256000"},
        {"5", "6", "7", "8"},
        {"1", "1.5", "2"},
        {"None", "Odd", "Even", "Mark", "Space"},
        {"Hardware", "Software", "None", "Custom"},
    };
    const QStringList labels = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    const auto lists = listsOf(d);
    for (int i = 0; i < lists.size(); ++i) {
        QCOMPARE(itemsOf(lists[i]), choices[i]);
        QVERIFY(!lists[i]->isEditable());
        // each list is preceded by its label, top to bottom
        auto *label = qobject_cast<QLabel *>(lists[i]->parentWidget()->childAt(
            lists[i]->geometry().left() - 40, lists[i]->geometry().center().y()));
        QVERIFY(label);
        QCOMPARE(label->text(), labels[i]);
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
    for (QWidget *w = d.nextInFocusChain(); w != &d; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w;
    QList<QWidget *> expected(lists.begin(), lists.end());
    expected << d.OkButton << d.CancelButton;
    QCOMPARE(tabOrder, expected);
}

void TestSetupDialog::opensOnCurrentValues()
{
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
    QCOMPARE(DevicePathFor(d.Chosen().Port), DevicePathFor("COM1"));
    d.PortList->setCurrentIndex(1);
    QCOMPARE(d.PortList->toolTip(), "FT232R USB UART — FTDI — A50285BI");
    QCOMPARE(d.Chosen().Port, std::string("/dev/ttyUSB0"));
}

void TestSetupDialog::portNotListedKeepsItsName()
{
    TComSetupFrm d(TComSettings(), {"/dev/ttyFAKE0", "/dev/ttyFAKE1"}); // the port is "COM1"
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
    for (auto *list : listsOf(d))
        list->setCurrentIndex(-1);
    QVERIFY(d.Chosen() == s);
}

void TestSetupDialog::cancelChangesNothing()
{
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings before = port.Settings();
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
        d->PortList->setCurrentText("/dev/ttyFAKE1");
        d->BaudRateList->setCurrentText("115200");
        d->DataBitsList->setCurrentText("5");
        d->StopBitsList->setCurrentText("1.5");
        d->ParityList->setCurrentText("Space");
        d->FlowControlList->setCurrentText("Hardware");
        d->OkButton->click();
    });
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
    QCOMPARE(FlowControlPresetOf(flow), preset);
}

void TestSetupDialog::hardwareThenNoneGivesBackTheStart()
{
    FakeTtyClass ttyClass;
    TComPort port;
    const TComSettings start = port.Settings();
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
    const termios t = b.pty.lineSettings();
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    QVERIFY(t.c_cflag & CSTOPB);
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
    b.click(b.form.SpeedButton(12));
    QCOMPARE(b.pty.receive(6), std::string("S12N$#"));

    // The settings stay for the next open, without another visit.
    b.click(b.form.SpeedButton70);
    b.click(b.form.SpeedButton69);
    const termios again = b.pty.lineSettings();
    QCOMPARE(cfgetospeed(&again), speed_t(B19200));
    QVERIFY(again.c_cflag & CSTOPB);
}

QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"
