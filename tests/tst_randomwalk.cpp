// A seeded random walk over the real panel window, worked with the mouse
// and with fingers, its port on a pseudo-terminal, checked event by event against a small model of what the
// panel must do: its state, the port, the exact bytes on the line, the error
// boxes and the pauses after frames.
//
//   PANNEAU16_SEED=n PANNEAU16_EVENTS=n tst_randomwalk   (defaults: 1, 100000)
//
// Run as shares (PANNEAU16_ROWS=k/n, shares.h), the k-th share walks its
// n-th part of the events from seed + k - 1: the walks of a suite take both
// cores. A walk that fails says its seed, to walk again alone.

#include "forminternals.h"
#include "buttonframes.h"
#include "comsetupfrm.h"
#include "lockfiles.h"
#include "modaldriver.h"
#include "otherprogram.h"
#include "panelbench.h"
#include "privatelocks.h"
#include "shares.h"
#include "touchscreen.h"
#include "unit1.h"
#include "widgetplaces.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>

using namespace seriallink;

namespace {

const QString caption = "tst_randomwalk";
const QString missingPort = "/dev/ttyNONE0";

// The texts of a setting's list, in list order.
template <class Table> QStringList textsOf(const Table &table)
{
    QStringList texts;
    for (const auto &row : table)
        texts << row.text;
    return texts;
}

// What the panel must be doing, kept apart from how it does it.
struct Model {
    TPanelState state = TPanelState::Unconfigured;
    // the six choices of the settings dialog, as its lists show them
    bool portMissing = false; // the port is the missing device, not the board
    int baud = 7;             // "9600"
    int dataBits = 3;         // "8"
    int stopBits = 0;         // "1"
    int parity = 0;           // "None"
    QString flow = "None";
    // the line and the world around it
    bool lineSoftwareFlow = false; // XON/XOFF on the open line
    bool peerGone = false;         // the open descriptor is hung up
    bool stalled = false;          // the board sent XOFF
    bool heldElsewhere = false;    // another port holds the board's device
    bool listUnreadable = false;   // the port list cannot be read
    bool justOpened = false;

    // expectations of the current event
    std::string bytes;
    QStringList errors;
    int pauses = 0;

    bool connected() const { return state == TPanelState::Connected; }

    // An output frame: written, or an error box and no pause.
    bool send(const std::string &frame)
    {
        if (peerGone)
            errors << "WriteFile function failed (win error code: 5)";
        else if (stalled)
            errors << "WriteFile function failed (win error code: 110)";
        else {
            bytes += frame;
            ++pauses;
            return true;
        }
        return false;
    }

    // A momentary button pressed and let go: the off frame follows an on
    // frame that went out.
    void pressAndRelease(int channel)
    {
        if (send(channelFrame(channel, 'N')))
            send(channelFrame(channel, 'F'));
    }

    void open()
    {
        if (portMissing)
            errors << "Unable to open com port (win error code: 2)";
        else if (heldElsewhere)
            errors << ("Unable to open com port (win error code: 16)");
        else if (dataBits != 3 || parity != 0 || stopBits == 1) // a pty takes 8N1 or 8N2 only
            errors << "SetCommState function failed (win error code: 22)";
        else {
            state = TPanelState::Connected;
            lineSoftwareFlow = flow == "Software";
            justOpened = true;
        }
    }

    void close()
    {
        state = TPanelState::Ready;
        peerGone = false;
    }
};

// Somebody else with the board's device, in one of the ways the port must
// notice: another port in this process, a plain open() in another process
// with no lock at all, or a live process's lock file.
class OtherHolder {
public:
    enum Kind { Port, PlainOpen, LockFile };
    static constexpr int kinds = 3;
    static constexpr const char *names[kinds] = {"another port", "a plain open() in another process",
                                                 "a live process's lock file"};

    OtherHolder(Kind kind, const std::string &device, const QString &lockFile) : m_lockFile(lockFile)
    {
        if (kind == Port) {
            m_port = std::make_unique<TComPort>();
            TComSettings s;
            s.Port = device;
            m_port->SetSettings(s);
            m_port->SetLockDirectory(QFileInfo(lockFile).path().toStdString());
            m_port->OpenPort();
        } else if (kind == PlainOpen) {
            m_program = std::make_unique<OtherProgram>(device, OtherProgram::PlainOpen);
            if (!m_program->holding)
                qFatal("the other program could not open the device");
        } else {
            writeLockFile(lockFile, 1); // init: always alive
        }
    }
    ~OtherHolder()
    {
        if (!m_port && !m_program)
            QFile::remove(m_lockFile);
    }
    static void writeLockFile(const QString &path, pid_t owner)
    {
        if (!::writeLockFile(path.toStdString(), owner))
            qFatal("lock file");
    }

private:
    std::unique_ptr<TComPort> m_port;
    std::unique_ptr<OtherProgram> m_program;
    QString m_lockFile;
};
bool output(int n) { return n <= OutputButtonCount; }

} // namespace

class TestRandomWalk : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
private slots:
    void walk();

private:
    // the world (the other holder goes first, the window before the driver
    // of its modal windows)
    QTemporaryDir ttyClass;
    std::unique_ptr<ModalDriver> modals;
    std::unique_ptr<PanelOnPty> panel; // the board, and the program's window on it
    std::unique_ptr<OtherHolder> otherProgram;
    int pausesSeen = 0;
    bool pauseNot10ms = false;

    Model model;
    std::mt19937 random;
    QPointingDevice *touchscreen = ownedTouchscreen(this);
    // what the walk went through
    int framesSeen = 0, errorBoxes = 0, dialogs = 0, opens = 0, restarts = 0, faults = 0;
    std::array<int, 3> eventsInState {};
    QString lastEvent;
    QStringList recentEvents; // the last few, for the failure report

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    void startProgram();
    void pointPortAt(const std::string &path);
    TForm1 *form() const { return panel->window.get(); }
    PtyPair &board() const { return panel->board(); }
    QPoint centreOf(int button) const;
    std::string portListDirectory() const
    {
        return (model.listUnreadable ? ttyClass.filePath("gone") : ttyClass.path()).toStdString();
    }
    QWindow *window() const { return form()->windowHandle(); }
    bool reachable(int button) const;

    // events
    void mouseAction();
    void doubleClick();
    void clickHandler(int button);
    void visitDialog();
    void beforeClosing();
    void quitAndRestart();
    void faultPeerGone();
    void faultStall();
    void faultHold();
    void faultPortList();
    void faultStaleLockFile();
    QString lockFilePath() const
    {
        return QString::fromStdString(panel->lockDirectory() + "/" + LockFileName(board().slavePath()));
    }
    void replug();

    bool check(int index, quint32 seed);
    void drainQuietly();
};

// The program as it starts: its window, just made, set up and shown, and
// the model of a program just started.
void TestRandomWalk::startProgram()
{
    form()->PortListDirectory = portListDirectory();
    logicOf(*form()).Pause = [this](std::chrono::milliseconds d) {
        ++pausesSeen;
        pauseNot10ms |= d != std::chrono::milliseconds(10);
    };
    pointPortAt(board().slavePath());
    QVERIFY(panel->show());
    const bool missing = model.portMissing;
    const bool held = model.heldElsewhere, unreadable = model.listUnreadable;
    model = Model();
    model.heldElsewhere = held;
    model.listUnreadable = unreadable;
    if (missing) {
        pointPortAt(missingPort.toStdString());
        model.portMissing = true;
    }
}

// The operator's choice of port, made outside the dialog where the dialog
// cannot offer it (a pty has no entry in the tty class directory).
void TestRandomWalk::pointPortAt(const std::string &path)
{
    panel->pointAt(path, [](TComSettings &s) {
        // A stalled write gives up after 5 ms here rather than 1.5 s.
        s.Timeouts.WriteTotalConstant = 5;
        s.Timeouts.WriteTotalMultiplier = 0;
    });
}

QPoint TestRandomWalk::centreOf(int button) const { return ::centreOf(*form(), form()->SpeedButton(button)); }

bool TestRandomWalk::reachable(int button) const
{
    switch (button) {
    case QuitButton: return true;
    case ConfigureButton: return model.state != TPanelState::Connected;
    case OpenButton: return model.state == TPanelState::Ready;
    case CloseButton: return model.connected();
    default: return model.connected();
    }
}

void TestRandomWalk::clickHandler(int button)
{
    if (!reachable(button))
        return;
    if (output(button))
        model.send(clickFrame(button));
    else if (button == ConfigureButton)
        visitDialog();
    else if (button == OpenButton)
        model.open();
    else if (button == CloseButton)
        model.close();
}

// Before a click that closes the port: the board lets the line go again,
// and whatever is on the line is read before closing discards it.
void TestRandomWalk::beforeClosing()
{
    if (model.stalled) {
        QVERIFY(board().sendFlowControl('\x11'));
        model.stalled = false;
    }
    drainQuietly();
}

// Press one mouse button, or put a finger, on a control, maybe drag, let go
// somewhere (or the system cancels the touch).
void TestRandomWalk::mouseAction()
{
    // (an output button, "Quitter", or configuration, open or close)
    const int button = chance(0.92) ? 1 + pick(OutputButtonCount) : chance(0.05) ? QuitButton : ConfigureButton + pick(3);
    const Qt::MouseButton mouse = std::array {Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}[pick(4)];
    const int where = pick(4); // 0, 1: on the control; 2: on another control; 3: off any control
    const QPoint releaseAt = where < 2 ? centreOf(button)
                             : where == 2 ? centreOf(1 + pick(OutputButtonCount))
                                          : QPoint(580, 480);
    // A finger works as the left button does; a cancelled one clicks nothing.
    // (Not on "Quitter" and "Configuration", whose handlers replace the
    // window or open the dialog while the touch is being delivered.)
    const bool finger = button != QuitButton && button != ConfigureButton && chance(0.2);
    const bool cancelled = finger && chance(0.25);
    lastEvent = finger ? QString("finger on SpeedButton%1, %2 at %3,%4")
                             .arg(button).arg(cancelled ? "cancelled" : "lifted").arg(releaseAt.x()).arg(releaseAt.y())
                       : QString("press %1 on SpeedButton%2, release at %3,%4")
                             .arg(mouse).arg(button).arg(releaseAt.x()).arg(releaseAt.y());
    const QWidget *target = form()->SpeedButton(button);
    const bool inside = target->rect().contains(target->mapFrom(form(), releaseAt));
    const bool click = (finger ? !cancelled : mouse == Qt::LeftButton) && inside && reachable(button);
    if (click && (button == QuitButton || button == CloseButton))
        beforeClosing();
    if (click && button == ConfigureButton)
        visitDialog(); // what the operator will do in it

    if (finger) {
        QTest::QTouchEventSequence touch = QTest::touchEvent(window(), touchscreen, false);
        touch.press(0, centreOf(button)).commit();
        if (where >= 2)
            touch.move(0, releaseAt).commit();
        if (cancelled)
            QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::SynchronousDelivery>(
                window(), touchscreen);
        else
            touch.release(0, releaseAt).commit();
    } else {
        QTest::mousePress(window(), mouse, {}, centreOf(button));
        if (where >= 2)
            QTest::mouseMove(window(), releaseAt);
        QTest::mouseRelease(window(), mouse, {}, releaseAt);
    }
    if (momentary(button) && reachable(button))
        model.pressAndRelease(momentaryChannel(button));
    else if (click && button == QuitButton)
        quitAndRestart();
    else if (click && button != ConfigureButton)
        clickHandler(button);
}

void TestRandomWalk::doubleClick()
{
    const int button = 1 + pick(OutputButtonCount);
    const Qt::MouseButton mouse = chance(0.8) ? Qt::LeftButton : Qt::RightButton;
    lastEvent = QString("double-click %1 on SpeedButton%2").arg(mouse).arg(button);
    QTest::mouseDClick(window(), mouse, {}, centreOf(button));
    for (int i = 0; i < 2 && reachable(button); ++i) {
        if (momentary(button)) {
            model.pressAndRelease(momentaryChannel(button));
        } else if (mouse == Qt::LeftButton) {
            model.send(clickFrame(button));
        }
    }
}


// The dialog as the operator would see it: opens on the model's values,
// takes some random choices, ends with OK or Cancel.
void TestRandomWalk::visitDialog()
{
    if (model.listUnreadable) {
        model.errors << "Registry error (win error code: 2)";
        return;
    }
    ++dialogs;
    // the choices are made now, the dialog is worked in the handler
    const bool ok = chance(0.5);
    std::array<int, 6> choice {}; // -1: leave the list as it is
    choice.fill(-1);
    const auto sometimes = [&](int value) { return chance(0.3) ? value : -1; };
    choice[0] = sometimes(0) == 0 && chance(0.3) ? 0 : -1; // the missing device, the only port listed
    choice[1] = sometimes(pick(16));
    // mostly what a pty takes (8 data bits, no parity, 1 or 2 stop bits)
    // mostly what a pty takes (8 data bits, no parity, 1 or 2 stop bits),
    // and the operator tends to mend a setting the port refused
    const auto mend = [&](bool refused, int good) { return refused && chance(0.6) ? good : -1; };
    choice[2] = model.dataBits != 3 ? mend(true, 3) : sometimes(chance(0.7) ? 3 : pick(4));
    choice[3] = model.stopBits == 1 ? mend(true, 0) : sometimes(chance(0.8) ? 2 * pick(2) : 1);
    choice[4] = model.parity != 0 ? mend(true, 0) : sometimes(chance(0.7) ? 0 : pick(5));
    choice[5] = sometimes(pick(4));
    const QStringList opensOn = {model.portMissing ? missingPort : QString(),
                                 textsOf(BaudRateChoices)[model.baud],
                                 textsOf(DataBitsChoices)[model.dataBits],
                                 textsOf(StopBitsChoices)[model.stopBits],
                                 textsOf(ParityChoices)[model.parity],
                                 model.flow};
    modals->onDialog([ok, choice, opensOn](QWidget *w) {
        auto *d = qobject_cast<TComSetupFrm *>(w);
        QVERIFY(d);
        const QList<QComboBox *> lists = {d->PortList, d->BaudRateList, d->DataBitsList,
                                          d->StopBitsList, d->ParityList, d->FlowControlList};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(lists[i]->currentText(), opensOn[i]);
            if (choice[i] >= 0)
                lists[i]->setCurrentIndex(choice[i]);
        }
        (ok ? d->OkButton : d->CancelButton)->click();
    });
    if (ok) {
        if (choice[0] == 0)
            model.portMissing = true;
        if (choice[1] >= 0) model.baud = choice[1];
        if (choice[2] >= 0) model.dataBits = choice[2];
        if (choice[3] >= 0) model.stopBits = choice[3];
        if (choice[4] >= 0) model.parity = choice[4];
        if (choice[5] >= 0 && choice[5] != 3)
            model.flow = textsOf(FlowControlChoices)[choice[5]];
    }
    model.state = TPanelState::Ready;
}

// "Quitter" has closed the port and asked the program to end; the
// operator starts it again.
void TestRandomWalk::quitAndRestart()
{
    if (portOf(*form()).Connected())
        QFAIL("Quitter left the port open");
    model.close();
    ++restarts;
    panel->startAgain();
    startProgram();
}

// The board's end goes away and a new one is plugged in elsewhere.
void TestRandomWalk::faultPeerGone()
{
    ++faults;
    lastEvent = "fault: the board is unplugged and plugged in on a new pty";
    drainQuietly();
    otherProgram.reset(); // whoever held the old device lets go of it
    model.heldElsewhere = false;
    panel->plugInAnew();
    model.peerGone = model.connected();
    model.stalled = false;
    if (!model.portMissing)
        pointPortAt(board().slavePath());
}

void TestRandomWalk::faultStall()
{
    ++faults;
    lastEvent = model.stalled ? "fault: XON" : "fault: XOFF";
    QVERIFY(board().sendFlowControl(model.stalled ? '\x11' : '\x13'));
    model.stalled = !model.stalled;
}

void TestRandomWalk::faultHold()
{
    ++faults;
    lastEvent = otherProgram ? "fault: the other program lets go" : "fault: another program takes the device";
    if (otherProgram) {
        otherProgram.reset();
        model.heldElsewhere = false;
        return;
    }
    const auto kind = OtherHolder::Kind(pick(OtherHolder::kinds));
    lastEvent += QString(": ") + OtherHolder::names[kind];
    otherProgram = std::make_unique<OtherHolder>(kind, board().slavePath(), lockFilePath());
    model.heldElsewhere = true;
}

// A program that held the device died and left its lock file: the panel
// takes the device all the same.
void TestRandomWalk::faultStaleLockFile()
{
    ++faults;
    lastEvent = "fault: a dead program's lock file";
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    OtherHolder::writeLockFile(lockFilePath(), dead);
}

void TestRandomWalk::faultPortList()
{
    ++faults;
    model.listUnreadable = !model.listUnreadable;
    lastEvent = model.listUnreadable ? "fault: port list unreadable" : "fault: port list readable";
    form()->PortListDirectory = portListDirectory();
}

void TestRandomWalk::replug()
{
    lastEvent = "the operator points the port at the board";
    pointPortAt(board().slavePath());
    model.portMissing = false;
}

// Reads what is on the line without waiting for anything in particular;
// anything there now is a frame nobody asked for.
void TestRandomWalk::drainQuietly()
{
    const std::string extra = board().read(1);
    if (!extra.empty())
        model.bytes = "<unexpected " + extra + ">";
}

bool TestRandomWalk::check(int index, quint32 seed)
{
    const auto where = [&] {
        return QString("seed %1, event %2 (%3)").arg(seed).arg(index).arg(lastEvent);
    };
    const auto fail = [&](const QString &what) {
        QTest::qFail(qPrintable(where() + ": " + what + "\n   before it: " + recentEvents.join("\n              ")),
                     __FILE__, __LINE__);
        return false;
    };
    if (QTest::currentTestFailed())
        return fail("a check inside the event failed");
    if (model.bytes.rfind("<unexpected", 0) == 0)
        return fail(QString::fromStdString("frame nobody sent: " + model.bytes));
    const std::string got = model.bytes.empty() ? std::string() : board().read(2000, model.bytes.size());
    if (got != model.bytes) {
        QStringList boxes;
        for (const auto &e : modals->takeErrors())
            boxes << e.text;
        return fail(QString::fromStdString("line shows \"" + got + "\", expected \"" + model.bytes + "\"")
                    + QString(" (error boxes [%1], %2 pauses, state %3)")
                          .arg(boxes.join(" | ")).arg(pausesSeen).arg(form()->State() ? int(*form()->State()) : -1));
    }
    if (form()->State() != model.state)
        return fail(QString("panel state %1, expected %2")
                        .arg(form()->State() ? int(*form()->State()) : -1).arg(int(model.state)));
    if (portOf(*form()).Connected() != model.connected())
        return fail("port open/closed out of step with the panel");
    QStringList errors;
    for (const auto &e : modals->takeErrors()) {
        if (e.caption != caption || e.icon != QMessageBox::Critical)
            return fail("error box caption " + e.caption);
        errors << e.text;
    }
    if (errors != model.errors)
        return fail("error boxes [" + errors.join(" | ") + "], expected [" + model.errors.join(" | ") + "]");
    if (pausesSeen != model.pauses || pauseNot10ms)
        return fail(QString("%1 pauses, expected %2").arg(pausesSeen).arg(model.pauses));
    if (model.justOpened) {
        const termios t = board().lineSettings();
        if (bool(t.c_iflag & IXON) != (model.flow == "Software") || bool(t.c_cflag & CSTOPB) != (model.stopBits != 0)
            || bool(t.c_cflag & CRTSCTS) != (model.flow == "Hardware"))
            return fail("line settings differ from the choices");
    }
    framesSeen += std::count(model.bytes.begin(), model.bytes.end(), '#');
    errorBoxes += errors.size();
    opens += model.justOpened;
    ++eventsInState[int(model.state)];
    recentEvents.append(QString("%1 %2").arg(index).arg(lastEvent));
    if (recentEvents.size() > 12)
        recentEvents.removeFirst();
    model.justOpened = false;
    model.bytes.clear();
    model.errors.clear();
    model.pauses = 0;
    pausesSeen = 0;
    return true;
}

// The offscreen platform says this once for every dialog shown.
QtMessageHandler qtestHandler = nullptr;
void dropSizeHintNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains("propagateSizeHints"))
        qtestHandler(type, context, message);
}

void TestRandomWalk::walk()
{
    qtestHandler = qInstallMessageHandler(dropSizeHintNotes);
    const TShare share = TShare::fromEnvironment();
    const quint32 seed = (qEnvironmentVariableIsSet("PANNEAU16_SEED") ? qEnvironmentVariableIntValue("PANNEAU16_SEED") : 1)
        + static_cast<quint32>(share.k - 1);
    const int all = qEnvironmentVariableIsSet("PANNEAU16_EVENTS") ? qEnvironmentVariableIntValue("PANNEAU16_EVENTS") : 100000;
    const int events = all / share.n + (all % share.n != 0);
    random.seed(seed);
    QDir(ttyClass.path()).mkpath("ttyNONE0/device");
    modals = std::make_unique<ModalDriver>(0);
    panel = std::make_unique<PanelOnPty>();
    startProgram();

    const auto started = std::chrono::steady_clock::now();
    int index = 0;
    for (; index < events; ++index) {
        const int roll = pick(1000);
        if (roll < 820) {
            mouseAction();
        } else if (roll < 925) {
            doubleClick();
        } else if (roll < 975) {
            // the link button that moves the panel on
            const int b = model.state == TPanelState::Ready ? OpenButton
                : model.connected()                         ? CloseButton
                                                            : ConfigureButton;
            if (b == CloseButton && !chance(0.15))
                continue; // stay connected a while
            lastEvent = QString("click on SpeedButton%1").arg(b);
            if (b == CloseButton)
                beforeClosing();
            if (b == ConfigureButton)
                visitDialog();
            QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(b));
            if (b != ConfigureButton)
                clickHandler(b);
        } else if (roll < 978) {
            if (model.connected() && !model.peerGone && (model.stalled || model.lineSoftwareFlow))
                faultStall();
            else
                continue;
        } else if (roll < 981) {
            if (model.stalled)
                continue;
            faultPeerGone();
        } else if (roll < 985) {
            if (model.connected() && !otherProgram)
                continue;
            faultHold();
        } else if (roll < 987) {
            faultPortList();
        } else if (roll < 988) {
            if (model.connected() || otherProgram)
                continue;
            faultStaleLockFile();
        } else if (model.portMissing && !model.connected()) {
            replug();
        } else {
            continue;
        }
        if (!check(index, seed))
            return;
    }
    drainQuietly();
    QVERIFY2(check(index, seed), "trailing frames");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("random walk: %d events in %.1f s, seed %u: %d frames, %d error boxes, %d dialogs, "
          "%d opens, %d restarts, %d faults; events while unconfigured/ready/connected: %d/%d/%d\n",
          index, seconds, seed, framesSeen, errorBoxes, dialogs, opens, restarts, faults,
          eventsInState[0], eventsInState[1], eventsInState[2]);
    std::fflush(stdout);
}

QTEST_MAIN(TestRandomWalk)
#include "tst_randomwalk.moc"
