// The panel window driven with the mouse, its port on a pseudo-terminal.

#include "forminternals.h"
#include "buttonframes.h"
#include "errordisplay.h"
#include "inchild.h"
#include "keeper.h"
#include "keeperlink.h"
#include "nofork.h"
#include "otherprogram.h"
#include "panelbench.h"
#include "privatelocks.h"
#include "privatemounts.h"
#include "startup.h"

#include <QAccessible>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <map>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The error box captions are compared with this, so renaming the test executable means changing it
// here too.
const QString caption = "tst_panel"; // this executable's name, as the error box shows it

// The answer comes from trying: whatever EComPort the open throws counts as held, a missing device
// included, so the pty must still exist when this is asked. It looks from outside the panel and
// doesn't rely on what the panel's own port says of itself.
bool deviceHeld(const PtyPair &pty)
{
    // Whether the port still holds the device: another port cannot open it.
    seriallink::TComPort probe;
    seriallink::TComSettings s;
    s.Port = pty.slavePath();
    probe.SetSettings(s);
    try {
        probe.OpenPort();
    } catch (const seriallink::EComPort &) {
        return true;
    }
    return false;
}

// The output buttons in number order, so index 0 is SpeedButton1. The link buttons, 67 to 70, are
// not among them.
QList<TSpeedButton *> outputButtons(const TForm1 &form)
{
    QList<TSpeedButton *> buttons;
    for (int n = 1; n <= OutputButtonCount; ++n)
        buttons << form.SpeedButton(n);
    return buttons;
}

} // namespace

// Lets the data tables below carry a Qt::MouseButton in a column and QFETCH read it back with its
// type.
Q_DECLARE_METATYPE(Qt::MouseButton)

class TestPanel : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
private slots:
    // QTest calls a slot of this name after each data row, not just after each test function,
    // which is what lets the rows of outputEvents share one panel.
    void cleanup();

    void errorBoxFormat_data();
    void errorBoxFormat();
    void errorBoxExplains_data();
    void errorBoxExplains();
    void applicationTitle_data();
    void applicationTitle();

    void startsUnconfigured();
    void statusLineFollows_data();
    void statusLineFollows();
    void linkButtons_data();
    void linkButtons();
    void failedOpenStaysReady_data();
    void failedOpenStaysReady();
    void busyPortNamesItsHolder();
    void unreadablePortListShowsNoDialog();
    void quitClosesThePortAndEndsTheLoop();
    void closingTheWindowEndsTheLoopAndReleasesThePort();

    void outputEvents_data();
    void outputEvents();
    void handlersByName_data();
    void handlersByName();
    void handlerNamesAreTheDesignsOnly();
    void doubleClicks_data();
    void doubleClicks();
    void momentaryReleaseOutside_data();
    void momentaryReleaseOutside();
    void heldMomentaryIsReleased_data();
    void heldMomentaryIsReleased();
    void heldMomentaryIsReleasedWhenTheReleaseWasBlocked();
    void failedOffFrameAtTeardownIsDroppedSilently();
    void nonStandardExceptionShowsAGenericBox();
    void framesAreTenMillisecondsApart();
    void failedWriteShowsErrorAndSkipsPause();

    void layout();
    void keeperWarning();
    void unseenWarning();
    void unseenTexts_data();
    void unseenTexts();
    void accessibleNames();
    void accessiblePress_data();
    void accessiblePress();

private:
    // Null until a row of outputEvents needs it, and null again once cleanup() drops it. Being a
    // pointer, it lets a failed row throw the whole panel away and the next row build a new one.
    // The other tests make a PanelBench of their own.
    std::unique_ptr<PanelBench> m_connected;
};

// The panel shared by a table's rows: a row that failed, and the last row,
// leave nothing behind (no held button, no open port); any other row hands
// on a panel with nothing held and nothing unread on the line.
void TestPanel::cleanup()
{
    if (!m_connected)
        return;
    PanelBench &b = *m_connected;
    // The tag must be that of the last case outputEventCases() makes. If the table comes to end
    // with another button, change it here, or the panel stays open after the last row.
    // handlersByName has a row of the same tag, but by then the pointer is null and the function
    // has returned above.
    if (QTest::currentTestFailed() || QByteArray(QTest::currentDataTag()) == "SpeedButton66Click") {
        m_connected.reset();
        return;
    }
    // A "press" row ends with its momentary button still down, because the release is a row of its
    // own. Letting it go here sends an off frame, which the next two lines clear away.
    for (int n = FirstMomentary; n <= LastMomentary; ++n)
        if (b.form.SpeedButton(n)->heldInputs())
            b.release(b.form.SpeedButton(n));
    // Without this, an off frame sent by the loop above would be read as the start of the next
    // row's frame, and its pause would make two where that row expects one.
    b.pty.receive(0);
    b.pauses.clear();
}

// The rows pin down when a full stop is added: after a letter or a digit, so "code 5" becomes
// "code 5.", but not after a closing bracket, a full stop or an exclamation mark. An empty message
// stays empty and doesn't become a lone full stop.
void TestPanel::errorBoxFormat_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("ends in )") << "Unable to open com port (win error code: 2)"
                               << "Unable to open com port (win error code: 2)";
    QTest::newRow("ends in a letter") << "Something failed" << "Something failed.";
    QTest::newRow("ends in .") << "Done." << "Done.";
    QTest::newRow("ends in !") << "Stop!" << "Stop!";
    QTest::newRow("ends in a digit") << "code 5" << "code 5.";
    QTest::newRow("empty") << "" << "";
}

void TestPanel::errorBoxFormat()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorBoxText(message), text);
    // The title takes no argument here, so it comes from the running program; applicationTitle()
    // checks the rule behind it on paths of its own.
    QCOMPARE(ApplicationTitle(), caption);
}

// Each error's box: its message exactly, and below it what it means here
// and what to do (checked by the words it must say).
void TestPanel::errorBoxExplains_data()
{
    using seriallink::TComErrorCode;
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("osError");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("raised"); // or shown as a message (a release that failed)
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("says");
    // Fills a row for an error thrown as an EComPort, so raised is fixed to true. The last row of
    // the table is written out in full because it has only a text, with no code to throw.
    const auto row = [](const char *name, TComErrorCode code, int osError, const QString &why, const QString &holder,
                        const QString &text, const QStringList &says) {
        QTest::newRow(name) << int(code) << osError << why << holder << true << text << says;
    };
    // These two serve as the exception's reason. A reason goes between the base message and the
    // code: "Unable to open com port", this text and 110 give "Unable to open com port: the check
    // for ... could not finish (win error code: 110)". With an empty reason the colon goes too, as
    // in the first rows.
    const QString look = "the check for other programs holding the device could not finish";
    const QString keeper = "a previous run's off frame is still waiting for the board";
    row("2: no such device", TComErrorCode::OpenFailed, 2, {}, {}, "Unable to open com port (win error code: 2)",
        {"n'existe pas", "débranché", "Configuration de la liaison série"});
    row("5: unplugged while open", TComErrorCode::WriteFailed, 5, {}, {},
        "WriteFile function failed (win error code: 5)", {"débranché", "Fermez le port"});
    row("13: permission", TComErrorCode::OpenFailed, 13, {}, {}, "Unable to open com port (win error code: 13)",
        {"dialout", "usermod", "session"});
    row("16: busy, the holder unknown", TComErrorCode::OpenFailed, 16, {}, {},
        "Unable to open com port (win error code: 16)", {"autre programme", "verrou", "console"});
    row("16: busy, held by a program found", TComErrorCode::OpenFailed, 16, {}, "cutecom (PID 1234)",
        "Unable to open com port (win error code: 16)", {"cutecom (PID 1234)"});
    row("22: a setting refused", TComErrorCode::SetStateFailed, 22, {}, {},
        "SetCommState function failed (win error code: 22)", {"refuse", "réglages"});
    row("25: not a serial device", TComErrorCode::SetupComFailed, 25, {}, {},
        "SetupComm function failed (win error code: 25)", {"pas celui d'un port série"});
    row("110: the board holds the line", TComErrorCode::WriteFailed, 110, {}, {},
        "WriteFile function failed (win error code: 110)", {"XOFF", "CTS", "« Hardware »"});
    row("110: the look unfinished", TComErrorCode::OpenFailed, 110, look, {},
        "Unable to open com port: " + look + " (win error code: 110)", {"/proc", "Réessayez"});
    row("16: an earlier run's keeper", TComErrorCode::OpenFailed, 16, keeper, "panneau16-keeper (PID 99)",
        "Unable to open com port: " + keeper + " (win error code: 16)", {"exécution précédente", "trame d'extinction"});
    row("the port list unreadable", TComErrorCode::RegistryFailed, 2, {}, {}, "Registry error (win error code: 2)",
        {"/sys/class/tty"});
    // ShowErrorMessage is handed nothing but the text, so the code 0 in this row is not used. The
    // box must still give the same advice on XOFF and CTS as the thrown error 110 does.
    QTest::newRow("110: a release that failed, told once") << 0 << 0 << QString() << QString() << false
        << "WriteFile function failed (win error code: 110)" << QStringList({"XOFF", "CTS"});
}

void TestPanel::errorBoxExplains()
{
    QFETCH(int, code);
    QFETCH(int, osError);
    QFETCH(QString, why);
    QFETCH(QString, holder);
    QFETCH(bool, raised);
    QFETCH(QString, text);
    QFETCH(QStringList, says);
    // The driver must exist before a box comes up: it closes the box and keeps what it said.
    // Without it the modal box would wait for someone to press its button.
    ModalDriver modals;
    if (raised) {
        seriallink::EComPort error(seriallink::TComErrorCode(code), osError, why.toStdString());
        error.SetHolder(holder.toStdString());
        // RunHandler catches what the handler throws, shows it as a box and returns false, so the
        // exception doesn't reach the test.
        QVERIFY(!RunHandler(nullptr, [&] { throw error; }));
    } else {
        ShowErrorMessage(nullptr, text);
    }
    const auto errors = modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].text, text);
    QCOMPARE(errors[0].icon, QMessageBox::Critical);
    for (const QString &words : says)
        QVERIFY2(errors[0].informative.contains(words), qPrintable(errors[0].informative));
    // The box already shows the message as its main text; the explanation below must not say it a
    // second time.
    QVERIFY(!errors[0].informative.contains(text));
}

// The directory is dropped, the name is cut at its first dot, its first character is kept as it is
// and the rest goes to lower case. So /opt/PANNEAU16.EXE gives PANNEAU16 and then Panneau16, while
// panneau16 keeps its small p.
void TestPanel::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/panneau16" << "panneau16";
    QTest::newRow("upper case with extension") << "/opt/PANNEAU16.EXE" << "Panneau16";
    QTest::newRow("cut at the first dot") << "/tmp/Panel.v2.bin" << "Panel";
    // The cut at the dot has to come after the directory is dropped; the other way round, this
    // path would be cut inside "v1.2".
    QTest::newRow("dot in the directory") << "/opt/v1.2/ToolBox" << "Toolbox";
}

void TestPanel::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFor(path), title);
}

// The status line beside "Quitter" says the port, what is behind it, the
// line settings and the state, after every step: each row a walk of steps
// and the line it ends with.
void TestPanel::statusLineFollows_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line"); // PTY: the test board's device, which the port list does not know
    QTest::newRow("start") << QStringList {} << "COM1 (/dev/ttyS0)\n9600 8N1, sans contrôle de flux — non configuré";
    // "non configuré" gives way to "fermé" although the dialog was cancelled, since a visit to the
    // dialog is enough to leave the first state.
    QTest::newRow("configured, Cancel") << QStringList {"cancel"} << "PTY\n9600 8N1, sans contrôle de flux — fermé";
    QTest::newRow("open") << QStringList {"ok", "open"} << "PTY\n9600 8N1, sans contrôle de flux — ouvert";
    QTest::newRow("closed again") << QStringList {"ok", "open", "close"}
                                  << "PTY\n9600 8N1, sans contrôle de flux — fermé";
    QTest::newRow("the adapter chosen, 19200 7E2 XON/XOFF")
        << QStringList {"adapter"}
        << "/dev/ttyFAKEUSB7 : FT232R USB UART — FTDI — A50285BI\n19200 7E2, contrôle de flux logiciel (XON/XOFF) — fermé";
    QTest::newRow("the adapter chosen, then opening fails")
        << QStringList {"adapter", "open"}
        << "/dev/ttyFAKEUSB7 : FT232R USB UART — FTDI — A50285BI\n19200 7E2, contrôle de flux logiciel (XON/XOFF) — fermé";
}

void TestPanel::statusLineFollows()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    PanelBench b;
    // Added before the first step because the dialog lists the ports of this directory when it
    // opens. If the adapter were missing, findText would return -1, and setCurrentIndex(-1) would
    // leave the list with nothing chosen.
    b.ttyClass.addUsbAdapter("ttyFAKEUSB7", "FT232R USB UART", "FTDI", "A50285BI");
    for (const QString &step : steps) {
        if (step == "ok" || step == "cancel") {
            CHECKED(b.configure(step == "ok"));
        } else if (step == "adapter") {
            // The choices are made while the dialog is up and then accepted with OK. They are
            // looked up by their text, so the test doesn't depend on the order of the lists.
            CHECKED(b.configure(true, [](seriallink::TComSetupFrm *d) {
                d->PortList->setCurrentIndex(d->PortList->findText("/dev/ttyFAKEUSB7"));
                d->BaudRateList->setCurrentIndex(d->BaudRateList->findText("19200"));
                d->DataBitsList->setCurrentIndex(d->DataBitsList->findText("7"));
                d->StopBitsList->setCurrentIndex(d->StopBitsList->findText("2"));
                d->ParityList->setCurrentIndex(d->ParityList->findText("Even"));
                d->FlowControlList->setCurrentIndex(d->FlowControlList->findText("Software"));
            }));
        } else if (step == "open") {
            b.click(b.form.SpeedButton69); // (an error box, where it fails, is closed by the driver)
        } else if (step == "close") {
            b.click(b.form.SpeedButton70);
        }
    }
    const QString shown = b.form.LineStatus->text();
    if (steps.isEmpty()) {
        // (before the test points the port anywhere: COM1, as this machine's port list describes it)
        QVERIFY2(shown.startsWith("COM1 (/dev/ttyS0)"), qPrintable(shown));
        // How COM1 is described depends on the machine, so above only the start of the first line
        // is checked. The settings and the state after the line break are the same everywhere and
        // are compared in full.
        QCOMPARE(shown.section('\n', 1), line.section('\n', 1));
    } else {
        QCOMPARE(shown, QString(line).replace("PTY", QString::fromStdString(b.pty.slavePath())));
    }
    QVERIFY(b.form.LineStatus->isVisible());
    // A label with wrapped text tells the height it needs at its present width. Text that needs
    // more than the label has would be cut off with no error, and the adapter rows, with their
    // long description, come closest to that.
    QVERIFY(b.form.LineStatus->heightForWidth(b.form.LineStatus->width()) <= b.form.LineStatus->height());
}

void TestPanel::startsUnconfigured()
{
    PanelBench b;
    QCOMPARE(b.form.State(), TPanelState::Unconfigured);
    QVERIFY(b.form.SpeedButton67->isEnabled());
    QVERIFY(b.form.SpeedButton68->isEnabled());

    // Even with the port opened behind the panel's back, no output button
    // can be reached: nothing arrives, no handler runs.
    portOf(b.form).OpenPort();
    // A disabled button should take neither mouse button nor a double click. The port is open at
    // this point, so a frame sent by mistake would really arrive and be seen below.
    for (TSpeedButton *button : outputButtons(b.form)) {
        QVERIFY(!button->isEnabled());
        for (auto mouse : {Qt::LeftButton, Qt::RightButton})
            b.click(button, mouse);
        b.doubleClick(button);
    }
    // "Ouvrir" and "Fermer" are tried as well: before the dialog has been visited, neither may
    // change the state, even with the port open.
    b.click(b.form.SpeedButton69);
    b.click(b.form.SpeedButton70);
    QCOMPARE(b.pty.receive(0), std::string());
    // A frame that goes out is followed by a pause, so an empty list shows from a second side that
    // nothing was sent.
    QVERIFY(b.pauses.empty());
    QCOMPARE(b.form.State(), TPanelState::Unconfigured);
}

// Steps: "ok" and "cancel" visit the dialog, "open" and "close" click the
// link buttons.
void TestPanel::linkButtons_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<TPanelState>("state");
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("configure, OK") << QStringList {"ok"} << TPanelState::Ready << false;
    // The visit counts, not the answer: Cancel moves the panel to Ready with the settings it
    // already had, and the port can then be opened, as the row "open after Cancel" shows.
    QTest::newRow("configure, Cancel") << QStringList {"cancel"} << TPanelState::Ready << false;
    QTest::newRow("configure twice") << QStringList {"cancel", "ok"} << TPanelState::Ready << false;
    QTest::newRow("open") << QStringList {"ok", "open"} << TPanelState::Connected << true;
    QTest::newRow("open after Cancel") << QStringList {"cancel", "open"} << TPanelState::Connected << true;
    QTest::newRow("close") << QStringList {"ok", "open", "close"} << TPanelState::Ready << false;
    // Closing goes back to Ready, not to Unconfigured, so the settings are still good for opening
    // again.
    QTest::newRow("reopen without the dialog")
        << QStringList {"ok", "open", "close", "open"} << TPanelState::Connected << true;
    QTest::newRow("close, configure, open")
        << QStringList {"ok", "open", "close", "cancel", "open"} << TPanelState::Connected << true;
}

void TestPanel::linkButtons()
{
    QFETCH(QStringList, steps);
    QFETCH(TPanelState, state);
    QFETCH(bool, portOpen);
    PanelBench b;
    for (const QString &step : steps) {
        if (step == "ok" || step == "cancel")
            CHECKED(b.configure(step == "ok"));
        else
            b.click(step == "open" ? b.form.SpeedButton69 : b.form.SpeedButton70);
    }
    // The link is looked at in three ways: the panel's state, the port's own flag, and whether
    // another port can open the device. They could disagree, for instance if the state moved on
    // but the device was left open.
    QCOMPARE(b.form.State(), state);
    QCOMPARE(portOf(b.form).Connected(), portOpen);
    QCOMPARE(deviceHeld(b.pty), portOpen);
    QVERIFY(b.modals.takeErrors().isEmpty());
    QVERIFY(b.form.SpeedButton67->isEnabled());
}

// The two codes are Linux errno values, 2 for a missing file and 16 for a busy device, so each row
// proves that its own kind of failure reached the box.
void TestPanel::failedOpenStaysReady_data()
{
    QTest::addColumn<bool>("heldElsewhere");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing device") << false << "Unable to open com port (win error code: 2)";
    QTest::newRow("held by another port")
        << true << ("Unable to open com port (win error code: 16)");
}

// Another program holding the line (a child of the test, by a plain
// open): "Ouvrir" is refused with the message as ever, and the box says
// below it which program holds the port, by name and PID.
void TestPanel::busyPortNamesItsHolder()
{
    PanelBench b;
    // A process of its own, and not a second port in this one, because the box has to name a
    // process. The child opens the device without taking the port's locks, as an ordinary terminal
    // program might.
    const OtherProgram other(b.pty.slavePath(), OtherProgram::PlainOpen);
    QVERIFY(other.holding);
    CHECKED(b.configure());
    b.click(b.form.SpeedButton69);
    const auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].text, QString("Unable to open com port (win error code: 16)"));
    // The child bears this test's own name. Linux keeps at most 15 characters of a process name,
    // so a longer executable name would be shown cut. Here the text looked for is "tst_panel (PID
    // "; the number itself is not compared.
    const QString holder = QCoreApplication::applicationName().left(15) + " (PID ";
    QVERIFY2(errors[0].informative.contains(holder), qPrintable(errors[0].informative));
    QCOMPARE(b.form.State(), TPanelState::Ready);
}

void TestPanel::failedOpenStaysReady()
{
    QFETCH(bool, heldElsewhere);
    QFETCH(QString, text);
    PanelBench b;
    seriallink::TComPort other;
    // The bench has already pointed the panel's port at the pty, so a second port opened with
    // these settings takes the very device the panel will ask for.
    seriallink::TComSettings s = portOf(b.form).Settings();
    if (heldElsewhere) {
        other.SetSettings(s);
        other.OpenPort();
    } else {
        // Set before configure(), which accepts the dialog without choosing another port, so this
        // path is still the one "Ouvrir" tries.
        s.Port = "/dev/pts/no-such-device";
        portOf(b.form).SetSettings(s);
    }
    CHECKED(b.configure());
    b.click(b.form.SpeedButton69);

    const auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].caption, caption);
    QCOMPARE(errors[0].text, text);
    QCOMPARE(errors[0].icon, QMessageBox::Critical);
    // A failed opening must leave the panel where it was, in Ready, because "Ouvrir" is enabled
    // there and the operator can press it again without going back to the dialog.
    QCOMPARE(b.form.State(), TPanelState::Ready);
    QVERIFY(!portOf(b.form).Connected());

    // The operator can try again once the device is free.
    other.ClosePort();
    // The busy row has this port already; the other row gets it back here. In that other row
    // ClosePort() above is called on a port that was never opened, and it must do nothing.
    s.Port = b.pty.slavePath();
    portOf(b.form).SetSettings(s);
    b.click(b.form.SpeedButton69);
    QCOMPARE(b.form.State(), TPanelState::Connected);
    // A frame on the line proves that the second opening gives a working port and not just the
    // right state.
    b.click(b.form.SpeedButton(5));
    QCOMPARE(b.pty.receive(5), std::string("S5N$#"));
}

void TestPanel::unreadablePortListShowsNoDialog()
{
    PanelBench b;
    // The dialog's list of ports is read from this directory. As it doesn't exist, reading it
    // fails with code 2 before a dialog can be shown.
    b.form.PortListDirectory = "/nonexistent/sys/class/tty";
    b.click(b.form.SpeedButton68);
    const auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].caption, caption);
    QCOMPARE(errors[0].text, "Registry error (win error code: 2)");
    // A dialog that never came up doesn't count as a visit. This differs from Cancel, which does
    // move the panel to Ready.
    QCOMPARE(b.form.State(), TPanelState::Unconfigured);

    // From Ready, the open button stays as it was too, and so do the settings.
    b.form.PortListDirectory = b.ttyClass.path();
    CHECKED(b.configure());
    const seriallink::TComSettings before = portOf(b.form).Settings();
    b.form.PortListDirectory = "/nonexistent/sys/class/tty";
    b.click(b.form.SpeedButton68);
    QCOMPARE(b.modals.takeErrors().size(), 1);
    QCOMPARE(b.form.State(), TPanelState::Ready);
    QVERIFY(portOf(b.form).Settings() == before);
}

void TestPanel::quitClosesThePortAndEndsTheLoop()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    // Queued so that the click happens inside exec(). A request to quit made before the event loop
    // runs has no effect, and the loop would then go on until the guard ends it.
    QTimer::singleShot(0, &b.form, [&] { b.click(b.form.SpeedButton67); });
    QTimer guard;
    // If "Quitter" fails to end the loop, this does so after five seconds with code 1, and the
    // test fails at the comparison below instead of hanging.
    guard.callOnTimeout([] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!portOf(b.form).Connected());
    QVERIFY(!deviceHeld(b.pty));
    QVERIFY(b.modals.takeErrors().isEmpty());
}

void TestPanel::closingTheWindowEndsTheLoopAndReleasesThePort()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QTimer::singleShot(0, &b.form, [&] { b.form.close(); });
    QTimer guard;
    guard.callOnTimeout([] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);

    // Closing the window ends the loop but leaves the port open, unlike "Quitter", which closes it
    // at once. The device is let go only when the form is destroyed, so the order of these three
    // lines is what is being tested.
    QVERIFY(deviceHeld(b.pty));
    b.window.reset(); // the program ends: the window goes, and the port with it
    QVERIFY(!deviceHeld(b.pty));
}

// The output events as the design lists them: handler name, button,
// event ("click", "press", "release") and the frame it sends.
struct OutputEventCase {
    // Serves as the data tag too, so it must be unique. In handlersByName the tag is also the name
    // the handler is looked up by.
    QByteArray handler;
    int button;
    QString event;
    QByteArray frame;
};
// Both outputEvents and handlersByName draw their rows from here, and
// handlerNamesAreTheDesignsOnly its list of names. Sixteen buttons, 49 to 64, are momentary and
// give two cases each; the other 50 give one, 82 in all. The numbers go upwards, which makes
// SpeedButton66Click the last case, as cleanup() expects.
QList<OutputEventCase> outputEventCases()
{
    const auto name = [](int n, const char *event) { return "SpeedButton" + QByteArray::number(n) + event; };
    QList<OutputEventCase> cases;
    for (int n = 1; n <= OutputButtonCount; ++n) {
        if (momentary(n)) {
            cases.append({name(n, "MouseDown"), n, "press", QByteArray::fromStdString(pressFrame(n))});
            cases.append({name(n, "MouseUp"), n, "release", QByteArray::fromStdString(releaseFrame(n))});
        } else {
            cases.append({name(n, "Click"), n, "click", QByteArray::fromStdString(clickFrame(n))});
        }
    }
    return cases;
}

void TestPanel::outputEvents_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QByteArray>("frame");
    for (const OutputEventCase &c : outputEventCases())
        QTest::newRow(c.handler.constData()) << c.button << c.event << c.frame;
}

// Every one of the handlers run by its name: the frame it sends, or the
// state it moves the panel to.
void TestPanel::handlersByName_data()
{
    QTest::addColumn<QString>("from"); // "unconfigured", "ready" or "connected"
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<TPanelState>("to");
    QTest::addColumn<bool>("portOpen");
    // Run a second time, from Ready, to show that it puts the panel back to its first state.
    QTest::newRow("FormCreate") << "ready" << QByteArray() << TPanelState::Unconfigured << false;
    QTest::newRow("SpeedButton68Click") << "unconfigured" << QByteArray() << TPanelState::Ready << false;
    QTest::newRow("SpeedButton69Click") << "ready" << QByteArray() << TPanelState::Connected << true;
    QTest::newRow("SpeedButton70Click") << "connected" << QByteArray() << TPanelState::Ready << false;
    // "Quitter" closes the port but doesn't change the state, since the program is about to end:
    // Connected with a closed port is what is expected here.
    QTest::newRow("SpeedButton67Click") << "connected" << QByteArray() << TPanelState::Connected << false;
    // The MouseUp rows run with no MouseDown before them and still expect the off frame, so the
    // handler itself sends it without asking whether the output is held.
    for (const OutputEventCase &c : outputEventCases())
        QTest::newRow(c.handler.constData()) << "connected" << c.frame << TPanelState::Connected << true;
}

void TestPanel::handlersByName()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, frame);
    QFETCH(TPanelState, to);
    QFETCH(bool, portOpen);
    PanelBench b;
    if (from != "unconfigured")
        CHECKED(b.configure());
    if (from == "connected")
        b.click(b.form.SpeedButton69);
    // Prepared for the one handler that opens a dialog, SpeedButton68Click, which would otherwise
    // wait for an answer. Rejecting is enough to reach Ready. In the other rows the step is left
    // unused, and the last check asks that it was used in that one.
    b.modals.onDialog([](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); });

    QVERIFY(b.form.Handler(QTest::currentDataTag()));
    QCOMPARE(QByteArray::fromStdString(b.pty.receive(frame.size())), frame);
    QCOMPARE(b.pauses.size(), std::size_t(frame.isEmpty() ? 0 : 1));
    QCOMPARE(b.form.State(), to);
    QCOMPARE(portOf(b.form).Connected(), portOpen);
    QVERIFY(b.modals.takeErrors().isEmpty());
    QVERIFY(!b.modals.dialogStepsLeft() || QByteArray(QTest::currentDataTag()) != "SpeedButton68Click");
}

void TestPanel::handlerNamesAreTheDesignsOnly()
{
    TForm1 form;
    QStringList expected = {"FormCreate", "SpeedButton67Click", "SpeedButton68Click", "SpeedButton69Click",
                            "SpeedButton70Click"};
    // Checks the test's own list first; otherwise a case missing from it would show up below only
    // as a puzzling difference in names.
    QCOMPARE(outputEventCases().size(), OutputEventCount);
    for (const OutputEventCase &c : outputEventCases())
        expected << c.handler;
    QStringList names;
    for (const std::string &name : form.HandlerNames())
        names << QString::fromStdString(name);
    // The order in which the form lists its handlers is not part of the promise, so both lists are
    // sorted. A name missing, extra or listed twice still makes them differ.
    expected.sort();
    names.sort();
    QCOMPARE(expected.size(), HandlerCount);
    QCOMPARE(names, expected);
    // Button 49 is momentary and has MouseDown and MouseUp but no Click. An unknown name must
    // throw and not be passed over in silence.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, form.Handler("SpeedButton49Click"));
}

void TestPanel::outputEvents()
{
    QFETCH(int, button);
    QFETCH(QString, event);
    QFETCH(QByteArray, frame);
    // A reference to the member, so the panel made by the first row is there for the next ones.
    // After a failed row cleanup() has emptied it, and the following row starts with a fresh
    // panel.
    auto &b = m_connected; // one panel for the whole table
    if (!b) {
        b = std::make_unique<PanelBench>();
        b->configureAndOpen();
    }
    TSpeedButton *target = b->form.SpeedButton(button);
    if (event == "click") {
        b->click(target);
    } else if (event == "press") {
        b->press(target);
    } else {
        b->press(target);
        // The on and off frames of one output have the same length, S10N$# and S10F$# both being 6
        // bytes, so the off frame's size serves to read the on frame. It has to be read here, or
        // it would be taken for the off frame below.
        QCOMPARE(b->pty.receive(frame.size()).size(), std::size_t(frame.size())); // the on frame
        // Drops the pause that followed the on frame, so the single pause expected below is that
        // of the release.
        b->pauses.clear();
        b->release(target);
    }
    QCOMPARE(QByteArray::fromStdString(b->pty.receive(frame.size())), frame);
    QCOMPARE(b->pauses, std::vector {10ms});
    QVERIFY(b->modals.takeErrors().isEmpty());
}

// Qt delivers the second press of a double click as an event of another type. A button that
// ignored it would send half of these bytes: S7T$# once for the toggle, and only one on and off
// pair for the momentary button.
void TestPanel::doubleClicks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("toggle S7") << 39 << QByteArray("S7T$#S7T$#");
    QTest::newRow("ON S16") << 16 << QByteArray("S16N$#S16N$#");
    QTest::newRow("momentary S2") << 50 << QByteArray("S2N$#S2F$#S2N$#S2F$#");
    QTest::newRow("all off") << 66 << QByteArray("F$#F$#");
}

void TestPanel::doubleClicks()
{
    QFETCH(int, button);
    QFETCH(QByteArray, bytes);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    b.doubleClick(b.form.SpeedButton(button));
    QCOMPARE(QByteArray::fromStdString(b.pty.receive(bytes.size())), bytes);
}

void TestPanel::momentaryReleaseOutside_data()
{
    QTest::addColumn<Qt::MouseButton>("mouse");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestPanel::momentaryReleaseOutside()
{
    QFETCH(Qt::MouseButton, mouse);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    TSpeedButton *s3 = b.form.SpeedButton(51);
    // A momentary button answers to each of the three mouse buttons, while the others need the
    // left one, as the end of this test shows.
    b.press(s3, mouse);
    QCOMPARE(b.pty.receive(5), std::string("S3N$#"));
    // Drag over S4 and out to the window's corner, let go there.
    b.moveTo(b.centreOf(b.form.SpeedButton(52)));
    // This point is inside the window of 584 by 486 but beyond the last group box, which ends at
    // 577 across and 473 down, so no button lies under it.
    b.moveTo(QPoint(580, 480));
    QCOMPARE(b.pty.receive(0), std::string());
    b.releaseAt(QPoint(580, 480), mouse);
    QCOMPARE(b.pty.receive(5), std::string("S3F$#"));
    // The drag passed over S4 with the mouse button down. Only the button where the press began is
    // held, so S4 must not have been switched on.
    QVERIFY(!b.form.SpeedButton(52)->heldInputs());

    // A click on a non-momentary button needs the left button, let go inside.
    b.click(b.form.SpeedButton(5), mouse);
    // Pressed with the left button in every row but let go outside, which is no click. So the only
    // frame that can follow is S5's, and only in the row where the left button clicked it.
    b.press(b.form.SpeedButton(6));
    b.moveTo(QPoint(580, 480));
    b.releaseAt(QPoint(580, 480));
    QCOMPARE(b.pty.receive(mouse == Qt::LeftButton ? 5 : 0), mouse == Qt::LeftButton ? std::string("S5N$#") : std::string());
}

// A momentary output held by the mouse, then let go, or its hold ended by
// what interrupts it: its off frame once, the button's face up, and
// nothing more when the mouse comes up afterwards.
void TestPanel::heldMomentaryIsReleased_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<Qt::MouseButton>("mouse");
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("frames"); // on, then off
    QTest::newRow("held for two seconds, let go") << 51 << Qt::LeftButton << "wait, release" << "S3N$#S3F$#";
    QTest::newRow("window hidden") << 64 << Qt::MiddleButton << "hide" << "S16N$#S16F$#";
    QTest::newRow("window destroyed") << 58 << Qt::LeftButton << "destroy" << "S10N$#S10F$#";
    QTest::newRow("window taken off the screen") << 52 << Qt::LeftButton << "window hidden" << "S4N$#S4F$#";
    QTest::newRow("session locked") << 53 << Qt::RightButton << "session locked" << "S5N$#S5F$#";
    QTest::newRow("sleep coming") << 49 << Qt::LeftButton << "sleep coming" << "S1N$#S1F$#";
    QTest::newRow("shutdown coming") << 50 << Qt::LeftButton << "shutdown coming" << "S2N$#S2F$#";
}

void TestPanel::heldMomentaryIsReleased()
{
    QFETCH(int, button);
    QFETCH(Qt::MouseButton, mouse);
    QFETCH(QString, act);
    QFETCH(QString, frames);
    // Cuts the pair after its first "#": S3N$#S3F$# gives S3N$# for the press and S3F$# for the
    // end of the hold.
    const std::string on = frames.left(frames.indexOf('#') + 1).toStdString();
    const std::string off = frames.mid(frames.indexOf('#') + 1).toStdString();
    PanelBench b;
    CHECKED(b.configureAndOpen());
    TSpeedButton *held = b.form.SpeedButton(button);
    b.press(held, mouse);
    // In the waiting row the line is listened to for two seconds, so an on frame repeated or an
    // off frame sent too early during the hold would be read here and fail the comparison.
    QCOMPARE(b.pty.receive(on.size(), act.startsWith("wait") ? 2000 : 30), on);
    using panel::TDesktopEvent;
    // Looked up with at(), which throws on an unknown key: a misspelt act in the table fails its
    // row and doesn't raise some other event.
    const std::map<QString, TDesktopEvent> desktop = {{"window hidden", TDesktopEvent::WindowHidden},
                                                      {"session locked", TDesktopEvent::SessionLocked},
                                                      {"sleep coming", TDesktopEvent::SleepComing},
                                                      {"shutdown coming", TDesktopEvent::ShutdownComing}};
    if (act == "destroy") {
        // Closing the port discards what the pty's far end has not read
        // yet: the line is read in the pause after the frame.
        std::string seen;
        // Set only now, after the on frame was read, so that what is gathered is the off frame
        // alone. The window, and this hook with it, is destroyed on the next line while the string
        // is still there to write to.
        logicOf(b.form).Pause = [&](std::chrono::milliseconds) { seen += b.pty.read(2000, off.size()); };
        b.window.reset();
        QCOMPARE(seen, off);
        return;
    }
    if (act == "hide")
        b.form.hide();
    else if (act == "wait, release")
        b.release(held, mouse);
    else
        b.form.DesktopEvent(desktop.at(act));
    QCOMPARE(b.pty.receive(off.size()), off);
    QVERIFY(!held->heldInputs());
    QVERIFY(!held->isDown());
    // Except in the first row, the mouse button is still down at this point. Its release must find
    // no hold left to end, or the off frame would go out twice.
    b.releaseAt(b.centreOf(held), mouse);
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(b.modals.takeErrors().isEmpty());
}

// A held momentary output whose off frame fails while the window is being
// destroyed: nothing is shown (no box from a destructor), the port is let go.
void TestPanel::failedOffFrameAtTeardownIsDroppedSilently()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    b.press(b.form.SpeedButton(52));
    QCOMPARE(b.pty.receive(5), std::string("S4N$#"));
    // Forgets the pause of the on frame. The list being empty at the end then means that the
    // failed off frame was not followed by one.
    b.pauses.clear();
    b.pty.closeMaster(); // the line is gone: the off frame cannot go out
    b.window.reset();
    QVERIFY(b.modals.takeErrors().isEmpty());
    QVERIFY(b.pauses.empty());
}

void TestPanel::nonStandardExceptionShowsAGenericBox()
{
    ModalDriver modals;
    // An int has no what() to show and is no std::exception, so a handler that caught only those
    // would let it through. The box then has to make do with a fixed sentence.
    QVERIFY(!RunHandler(nullptr, [] { throw 42; }));
    const auto errors = modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].caption, caption);
    QCOMPARE(errors[0].text, "Unexpected error.");
    QCOMPARE(errors[0].icon, QMessageBox::Critical);
}

void TestPanel::heldMomentaryIsReleasedWhenTheReleaseWasBlocked()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    b.press(b.form.SpeedButton(49));
    QCOMPARE(b.pty.receive(5), std::string("S1N$#"));

    // A modal window comes up and the mouse is let go while it blocks the panel.
    QDialog blocker;
    // Qt withholds mouse events from windows blocked by an application-modal one. That is how the
    // release below gets lost, as it could when an error box comes up during a press.
    blocker.setWindowModality(Qt::ApplicationModal);
    blocker.resize(100, 100);
    // The driver would otherwise close this window as it closes the error boxes, and the panel
    // would no longer be blocked when the mouse is let go.
    b.modals.leaveOpen(&blocker);
    blocker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&blocker));
    b.releaseAt(b.centreOf(b.form.SpeedButton(49)));
    QCOMPARE(b.pty.receive(0), std::string());
    // Still held although the mouse button is up: the release never reached the button, and the
    // output stays on until the panel notices.
    QVERIFY(b.form.SpeedButton(49)->heldInputs());
    blocker.close();

    // As soon as the pointer comes back, the panel notices and sends the off frame.
    b.moveTo(QPoint(580, 480));
    b.moveTo(b.centreOf(b.form.SpeedButton(49)));
    QCOMPARE(b.pty.receive(5), std::string("S1F$#"));
    QVERIFY(!b.form.SpeedButton(49)->heldInputs());
    // Leaving the button once more must send nothing. The hold was ended by the pointer's return,
    // and S1F$# must not be repeated on later moves.
    b.moveTo(QPoint(580, 480));
    QCOMPARE(b.pty.receive(0), std::string());
}

// The product's own pause, through the real SendFrame, seen from the
// writing side so that a late reader cannot fail it: when a pause starts,
// its frame is all on the line; when it ends, nothing of the next one is;
// and it lasts 10 ms, not much more than a plain 10 ms sleep takes now.
void TestPanel::framesAreTenMillisecondsApart()
{
    PanelBench b;
    // One pause as seen from inside it: the bytes on the line as it begins and as it ends, how
    // long it took, and how long a bare sleep of the same length took straight afterwards.
    struct Seen {
        std::string atStart, atEnd;
        Clock::duration took, plainSleep;
    };
    std::vector<Seen> seen;
    // The bench normally puts a recorder in place of the pause; here the product's own is wrapped
    // instead. It is copied into the lambda, and what the lambda fills belongs to this function,
    // which reads it after the clicks.
    logicOf(b.form).Pause = [&, pause = b.productPause](std::chrono::milliseconds d) {
        Seen s;
        s.atStart = b.pty.available();
        const auto start = Clock::now();
        pause(d);
        s.took = Clock::now() - start;
        // The bytes seen at the start have been taken off the line, so whatever is found here
        // arrived during the pause, which would mean that the next frame had not waited.
        s.atEnd = b.pty.available();
        const auto plainStart = Clock::now();
        std::this_thread::sleep_for(d);
        s.plainSleep = Clock::now() - plainStart;
        seen.push_back(s);
    };
    CHECKED(b.configureAndOpen());
    b.click(b.form.SpeedButton(1));
    b.click(b.form.SpeedButton(2));

    // One pause for each click and none from opening the port, so entry 0 belongs to S1N$# and
    // entry 1 to S2N$#.
    QCOMPARE(seen.size(), std::size_t(2));
    const char *frames[] = {"S1N$#", "S2N$#"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen[i].atStart, std::string(frames[i]));
        QCOMPARE(seen[i].atEnd, std::string());
        // The steady clock counts nanoseconds in the usual Linux libraries, so a count of 10000000
        // is printed as 10 ms.
        const auto ms = [](Clock::duration d) { return QString::number(d.count() / 1e6) + " ms"; };
        // The lower limit is strict, the upper one moves with the machine's load. If a plain sleep
        // took 10.1 ms, the pause may take up to 30.3 ms; if it took 25 ms, up to 75 ms. It never
        // falls below 30 ms, so a quick plain sleep doesn't make the test too strict.
        QVERIFY2(seen[i].took >= 10ms, qPrintable(ms(seen[i].took)));
        // Late by no more than a plain sleep is, give or take scheduling.
        QVERIFY2(seen[i].took < std::max<Clock::duration>(30ms, 3 * seen[i].plainSleep),
                 qPrintable(ms(seen[i].took) + " against a plain sleep's " + ms(seen[i].plainSleep)));
    }
    QCOMPARE(b.pty.receive(0), std::string());
}

void TestPanel::failedWriteShowsErrorAndSkipsPause()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    b.pty.closeMaster(); // the board's cable is pulled
    b.click(b.form.SpeedButton(33));
    const auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].caption, caption);
    QCOMPARE(errors[0].text, "WriteFile function failed (win error code: 5)");
    // The failed write leaves the handler before its pause, so nothing is waited for when no frame
    // went out.
    QVERIFY(b.pauses.empty());
    // A failed write doesn't close the port by itself. The panel stays Connected, which keeps
    // "Fermer" enabled for the operator.
    QCOMPARE(b.form.State(), TPanelState::Connected);

    // The operator can still close the port.
    b.click(b.form.SpeedButton70);
    QVERIFY(b.modals.takeErrors().isEmpty());
    QCOMPARE(b.form.State(), TPanelState::Ready);
    QVERIFY(!portOf(b.form).Connected());
}

void TestPanel::layout()
{
    TForm1 form;
    QCOMPARE(form.objectName(), "Form1");
    // The space at the end is part of the title, as it is of some captions below; the comparisons
    // are exact, so trimming them would fail.
    QCOMPARE(form.windowTitle(), "Panneau de commande 16 canaux ");
    QCOMPARE(form.size(), QSize(584, 486));
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the
    // controls have fixed places and would not follow.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.font().pixelSize(), 11);
    // centred on the desktop with its frame: 592 x 513 outside
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // pos() includes the frame, so half of the outer size is taken off: 296 of 592, and 256 of
    // 513, rounded down. On a desktop of 1920 by 1080 at the origin the centre is (959, 539) and
    // the window belongs at (663, 283).
    QCOMPARE(form.pos(), desktop.center() - QPoint(296, 256));

    // The geometry is relative to the named parent, not to the window, so a button that moved to
    // another group box would fail on its parent even with the same numbers.
    struct Control { QString name, parent; QRect geometry; QString caption; };
    QList<Control> design = {
        {"SpeedButton68", "Form1", {16, 16, 193, 25}, "Configuration de la liaison série "},
        {"SpeedButton69", "Form1", {16, 48, 193, 25}, "Ouvrir le port de communication série"},
        {"SpeedButton70", "Form1", {16, 80, 193, 25}, "Fermer le port de communication série"},
        {"SpeedButton67", "Form1", {224, 16, 65, 89}, "Quitter"},
        {"GroupBox1", "Form1", {8, 120, 569, 113}, " Commandes ON/OFF : "},
        {"GroupBox2", "Form1", {8, 248, 569, 65}, " Commandes bistables (toggle) : "},
        {"GroupBox3", "Form1", {8, 328, 569, 65}, " Commandes momentanées : "},
        {"GroupBox4", "Form1", {8, 408, 569, 65}, " Commandes avancées : "},
        {"Label1", "GroupBox1", {14, 26, 26, 20}, "ON"},
        {"Label2", "GroupBox1", {11, 74, 36, 20}, "OFF"},
        {"Panel1", "GroupBox1", {8, 56, 553, 9}, ""},
        {"SpeedButton65", "GroupBox4", {96, 24, 145, 25}, "Mettre toutes les sorties ON"},
        {"SpeedButton66", "GroupBox4", {312, 24, 153, 25}, "Mettre toutes les sorties OFF"},
    };
    // Each row has 16 buttons, 32 pixels apart. The ON and OFF rows start at 48, leaving room for
    // their labels, so S16 is at 48 + 32 * 15 = 528; the other two rows start at 32 and end at
    // 512.
    for (int i = 1; i <= 16; ++i) {
        const QString s = QString("S%1").arg(i);
        design.append({QString("SpeedButton%1").arg(i), "GroupBox1", {48 + 32 * (i - 1), 24, 25, 25}, s});
        design.append({QString("SpeedButton%1").arg(i + 16), "GroupBox1", {48 + 32 * (i - 1), 72, 25, 25}, s});
        design.append({QString("SpeedButton%1").arg(i + 32), "GroupBox2", {32 + 32 * (i - 1), 24, 25, 25}, s});
        design.append({QString("SpeedButton%1").arg(i + 48), "GroupBox3", {32 + 32 * (i - 1), 24, 25, 25}, s});
    }
    // The 13 controls listed one by one and four rows of 16 make 77. This guards the table itself
    // against a line lost from it.
    QCOMPARE(design.size(), 77);

    for (const Control &c : design) {
        auto *w = form.findChild<QWidget *>(c.name);
        QVERIFY2(w, qPrintable(c.name));
        QCOMPARE(w->parentWidget()->objectName(), c.parent);
        QCOMPARE(w->geometry(), c.geometry);
        // Stays empty for a widget of none of these kinds, such as Panel1, whose expected caption
        // is empty as well.
        QString text;
        if (auto *b = qobject_cast<TSpeedButton *>(w))
            text = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        QCOMPARE(text, c.caption);
        // With this policy Tab can reach the button but a click doesn't move the focus to it, so
        // working with the mouse leaves the keyboard's place alone.
        if (auto *b = qobject_cast<TSpeedButton *>(w))
            QCOMPARE(b->focusPolicy(), Qt::TabFocus);
    }
    QCOMPARE(form.Label1->font().pixelSize(), 16);
    QVERIFY(form.Label1->font().bold());
    QVERIFY(form.Label2->font().bold());
    // Every control on the panel is one of the 77.
    QCOMPARE(form.findChildren<TSpeedButton *>().size(), ButtonCount);
    QCOMPARE(form.findChildren<QGroupBox *>().size(), 4);
}

// With a keeper, the window shows no sign of one. Where none can be
// started (fork fails), a sign in the free space beside the link buttons
// says what that means, without touching any other control, and the panel
// works on: its presses are never refused. (In a child of its own, where
// fork is forbidden, and which paints nothing: a child of a process with
// threads may find their locks taken.)
void TestPanel::keeperWarning()
{
    {
        // The link is given both the keeper and the form, so it is declared last and destroyed
        // first. The block makes sure that all three are gone before the child below is started.
        seriallink::TKeeper keeper(KeeperProcessName);
        TForm1 form;
        TKeeperLink link(keeper, form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(keeper.Problem().empty());
        QVERIFY(!form.KeeperWarning->isVisible());
    }
    // The child hands back a string because QTest's macros would record a failure only in the
    // child's own copy of the test. "ok" passes, "skip: " and a reason skips, and anything else
    // says what went wrong.
    const std::string verdict = reportFromChild([&]() -> std::string {
        if (!forbidNewProcesses())
            return "skip: no seccomp filter here";
        PtyPair board;
        board.dropSlaveHold();
        // Made after new processes were forbidden: the keeper is meant to fail here, and its
        // reason must name fork, or the sign might have come up for some other cause.
        seriallink::TKeeper keeper(KeeperProcessName);
        TForm1 form;
        TKeeperLink link(keeper, form);
        form.show(); // (not waited for: this child shares its parent's event loop wake-ups)
        if (keeper.Problem().find("fork") == std::string::npos)
            return "problem: " + keeper.Problem();
        QLabel *sign = form.KeeperWarning;
        if (!sign->isVisible())
            return "no sign";
        if (!form.rect().contains(sign->geometry()))
            return "the sign leaves the window";
        // The sign has a fixed place in a narrow space, and the text could be wrapped to more
        // lines than fit there without any error.
        if (sign->heightForWidth(sign->width()) > sign->height())
            return "the sign's text is clipped";
        // Only the window's own children are compared, because their geometry is in the same
        // coordinates as the sign's. What lies inside a group box is covered by the box itself.
        for (QWidget *w : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != sign && w->isVisible() && w->geometry().intersects(sign->geometry()))
                return "the sign overlaps " + w->objectName().toStdString();
        seriallink::TComSettings s = portOf(form).Settings();
        s.Port = board.slavePath();
        portOf(form).SetSettings(s);
        if (!form.Handler("SpeedButton69Click"))
            return "the port did not open";
        // The handlers are run by name, as no mouse event can be counted on in a child that
        // doesn't wait for its window. Both frames must be on the line, showing that the lack of a
        // keeper refuses no press.
        form.Handler("SpeedButton51MouseDown");
        form.Handler("SpeedButton51MouseUp");
        const std::string wire = board.receive(10);
        if (wire != "S3N$#S3F$#")
            return "the line shows " + wire;
        return "ok";
    }, 20000);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. Its six characters are then left out of the reason shown.
    if (verdict.rfind("skip: ", 0) == 0)
        QSKIP(verdict.c_str() + 6);
    QCOMPARE(verdict, std::string("ok"));
}

// Opened where the look for other holders cannot read every process (in a
// user namespace of its own, another program holding the line outside
// it): the port opens, and the window and standard error say that other
// programs could not be checked, while the line is open. (In a child.)
void TestPanel::unseenWarning()
{
    PtyPair board;
    board.dropSlaveHold();
    // Started before the child below makes its own user namespace, so this process stays outside
    // it, where the panel in the child may not look into it.
    const OtherProgram other(board.slavePath(), OtherProgram::PlainOpen);
    QVERIFY(other.holding);
    const std::string verdict = reportFromChild([&]() -> std::string {
        if (std::string why = ownUserNamespace(); !why.empty())
            return "skip: " + why;
        // Standard error is pointed at a temporary file so that the warning can be read back. As
        // this is done in the child, the test's own output goes on as before.
        FILE *said = std::tmpfile();
        if (!said || dup2(fileno(said), 2) < 0)
            return "no standard error to read";
        TForm1 form;
        seriallink::TComSettings s = portOf(form).Settings();
        s.Port = board.slavePath();
        portOf(form).SetSettings(s);
        // The form is never shown here, and isVisible() would be false for the sign in any case.
        // isHidden() tells whether the sign itself was hidden, which is what the panel changes.
        QLabel *sign = form.UnseenWarning;
        if (!sign->isHidden())
            return "a sign before the line is open";
        if (!form.Handler("SpeedButton69Click"))
            return "the port did not open";
        if (sign->isHidden())
            return "no sign";
        if (!sign->text().contains("non vérifiés") || !form.rect().contains(sign->geometry()))
            return "the sign says " + sign->text().toStdString();
        // The file and standard error share one position after dup2, so it stands at the end of
        // what was written. Going back to the start is needed before the line can be read.
        std::fflush(stderr);
        std::rewind(said);
        char line[512] = {};
        if (!std::fgets(line, sizeof line, said)
            || !std::string(line).starts_with("panneau16: other programs could not be checked: "))
            return std::string("standard error says: ") + line;
        // The sign is about the open line only, so closing the port must take it away again.
        form.Handler("SpeedButton70Click");
        return sign->isHidden() ? "ok" : "the sign stays after closing";
    }, 30000);
    if (verdict.rfind("skip: ", 0) == 0)
        QSKIP(verdict.c_str() + 6);
    QCOMPARE(verdict, std::string("ok"));
}

// What the sign and standard error say, for each thing the look could not
// see: processes it could not read, /proc hiding other users' processes,
// or both.
void TestPanel::unseenTexts_data()
{
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("brief");
    QTest::addColumn<QString>("errorLine");
    // Both endings are the same in every row; the rows differ in what stands before them. In the
    // line for standard error that part takes the place of %1.
    const QString may = " ; l'un d'eux pourrait partager la ligne.";
    const QString line = "panneau16: other programs could not be checked: %1; one of them may share the line\n";
    // One process has its own row because the verbs change with the number, in French as in
    // English: "aurait pu" and "n'a pas pu", against "auraient pu" and "n'ont pas pu" for 227.
    QTest::newRow("one process unread")
        << 1 << false << "Autres programmes non vérifiés : 1 processus qui aurait pu ouvrir le port n'a pas pu être lu" + may
        << "Autres programmes non vérifiés (1 processus)" << line.arg("1 process that could have opened it could not be read");
    QTest::newRow("many processes unread")
        << 227 << false << "Autres programmes non vérifiés : 227 processus qui auraient pu ouvrir le port n'ont pas pu être lus" + may
        << "Autres programmes non vérifiés (227 processus)" << line.arg("227 processes that could have opened it could not be read");
    // With no unread process to count, the short text has no number in brackets, rather than "(0
    // processus)".
    QTest::newRow("hidden by /proc only")
        << 0 << true << "Autres programmes non vérifiés : ceux des autres utilisateurs sont cachés" + may
        << "Autres programmes non vérifiés" << line.arg("/proc hides other users' processes");
    QTest::newRow("unread, and hidden by /proc")
        << 3 << true
        << "Autres programmes non vérifiés : 3 processus qui auraient pu ouvrir le port n'ont pas pu être lus, et ceux des autres utilisateurs sont cachés"
               + may
        << "Autres programmes non vérifiés (3 processus)"
        << line.arg("3 processes that could have opened it could not be read, and /proc hides other users' processes");
}

void TestPanel::unseenTexts()
{
    QFETCH(int, unreadable);
    QFETCH(bool, hidden);
    QFETCH(QString, whole);
    QFETCH(QString, brief);
    QFETCH(QString, errorLine);
    // The two values are the number of unread processes and whether /proc hides those of other
    // users. The texts depend on nothing else, so no port or window is needed to check them.
    const TUnseenTexts texts = UnseenTexts({unreadable, hidden});
    QCOMPARE(texts.whole, whole);
    QCOMPARE(texts.brief, brief);
    QCOMPARE(QString::fromStdString(texts.errorLine), errorLine);
}

// Four buttons share the caption S5, one in each row, so what a screen reader gets must also say
// the kind. The channel is the button number less that of its row: 28 - 16 gives S12 OFF, 37 - 32
// gives S5 bascule, 64 - 48 gives S16 momentané.
void TestPanel::accessibleNames()
{
    TForm1 form;
    QCOMPARE(form.SpeedButton(5)->accessibleName(), "S5 ON");
    QCOMPARE(form.SpeedButton(28)->accessibleName(), "S12 OFF");
    QCOMPARE(form.SpeedButton(37)->accessibleName(), "S5 bascule");
    QCOMPARE(form.SpeedButton(64)->accessibleName(), "S16 momentané");
    QCOMPARE(form.SpeedButton(65)->accessibleName(), "Toutes les sorties ON");
    QCOMPARE(form.SpeedButton(66)->accessibleName(), "Toutes les sorties OFF");
}

// The accessible "Press" action of every kind of button does what a quick
// left click does; a disabled button offers no action.
void TestPanel::accessiblePress_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<TPanelState>("to");
    QTest::newRow("ON S5") << 5 << true << QByteArray("S5N$#") << TPanelState::Connected;
    QTest::newRow("OFF S12") << 28 << true << QByteArray("S12F$#") << TPanelState::Connected;
    QTest::newRow("toggle S7") << 39 << true << QByteArray("S7T$#") << TPanelState::Connected;
    // One action has to do both halves of a click here, since a press without its release would
    // leave the output on.
    QTest::newRow("momentary S3") << 51 << true << QByteArray("S3N$#S3F$#") << TPanelState::Connected;
    QTest::newRow("all on") << 65 << true << QByteArray("N$#") << TPanelState::Connected;
    QTest::newRow("open") << 69 << false << QByteArray() << TPanelState::Connected;
    QTest::newRow("close") << 70 << true << QByteArray() << TPanelState::Ready;
    QTest::newRow("disabled: ON S5 while ready") << 5 << false << QByteArray() << TPanelState::Ready;
    QTest::newRow("disabled: open while connected") << 69 << true << QByteArray() << TPanelState::Connected;
}

void TestPanel::accessiblePress()
{
    QFETCH(int, button);
    QFETCH(bool, connected);
    QFETCH(QByteArray, frame);
    QFETCH(TPanelState, to);
    PanelBench b;
    CHECKED(b.configure());
    if (connected)
        b.click(b.form.SpeedButton69);
    TSpeedButton *target = b.form.SpeedButton(button);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QAccessibleActionInterface *actions = accessible->actionInterface();
    QVERIFY(actions);
    // Asked before the action is run, because the action may change it: "Ouvrir" greys itself out
    // once the port is open.
    const bool enabled = target->isEnabled();
    QCOMPARE(actions->actionNames(), enabled ? QStringList {QAccessibleActionInterface::pressAction()} : QStringList {});
    // Run on a disabled button as well, although it offers no action. A caller that ignores the
    // empty list must still get no frame and no change of state.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Lets anything the action put in the event queue run before the line and the state are looked
    // at.
    QCoreApplication::processEvents();
    QCOMPARE(QByteArray::fromStdString(b.pty.receive(frame.size())), frame);
    QCOMPARE(b.form.State(), to);
    // The action must not leave a hold behind, which for a momentary button would mean an output
    // that nothing is going to switch off.
    QVERIFY(!target->heldInputs());
    QVERIFY(b.modals.takeErrors().isEmpty());
}

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
