// The real executable on a real Wayland compositor (sway, headless), worked
// by a virtual pointer and a virtual keyboard (wtype) at the places where
// its controls are, its default port "COM1" (/dev/ttyS0) bound to a
// pseudo-terminal inside a private mount namespace. A momentary output
// held must be switched off however the window is taken from under it.

#include "comport.h"
#include "compositor.h"
#include "ports.h"
#include "ptypair.h"
#include "qtestsupport.h"
#include "shares.h"

#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>

#include <sys/prctl.h>

namespace {

// What happens while S3 is held, before the input that holds it comes up.
enum class Away {
    None,         // nothing: let go on the button
    Outside,      // the pointer moves out of the window and lets go there
    Workspace,    // the compositor shows another workspace
    Scratchpad,   // the window is moved to the scratchpad
    Closed,       // the compositor closes the window (swaymsg kill)
    CompositorKilled, // the compositor is SIGKILLed
};

// How the panel's own process must end, once ended with SIGTERM where the
// row did not end it.
enum class Expect { Terminated, ExitedCleanly, ExitedWithError };

const QString panelTitle = "^Panneau de commande", setupTitle = "^Setup$";

} // namespace

Q_DECLARE_METATYPE(Away)
Q_DECLARE_METATYPE(Expect)

class TestWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { builtWindows.reset(); }
    void heldOutput_data();
    void heldOutput();
};

void TestWayland::initTestCase()
{
    for (const char *program : {"sway", "swaymsg", "wtype"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(QString("needs %1 (scripts/test installs it)").arg(program)));
    struct stat st {};
    if (stat("/dev/ttyS0", &st) != 0)
        QSKIP("needs /dev/ttyS0 to exist as the place to bind the pty over");
    // The panel's keeper outlives it: orphaned, it becomes our child.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void TestWayland::heldOutput_data()
{
    QTest::addColumn<bool>("keyboard"); // configured, opened and S3 held from the keyboard
    QTest::addColumn<Away>("away");
    QTest::addColumn<bool>("everyKind"); // then a click on every other kind of output button
    QTest::addColumn<Expect>("expect");
    const struct {
        const char *name;
        bool keyboard;
        Away away;
        bool everyKind;
        Expect expect;
        // Reaches the panel's code by the same path as an earlier row (the
        // window taken away another way, the other input ended alike): left
        // out under the sanitizers, which see the panel's code only.
        bool sameCode = false;
    } rows[] = {
        {"pointer: held and let go, then every kind of button", false, Away::None, true, Expect::Terminated},
        {"keyboard: Space held and let go", true, Away::None, false, Expect::Terminated},
        {"pointer: let go outside the window", false, Away::Outside, false, Expect::Terminated},
        {"pointer: another workspace shown", false, Away::Workspace, false, Expect::Terminated},
        {"keyboard: another workspace shown", true, Away::Workspace, false, Expect::Terminated},
        {"pointer: window to the scratchpad", false, Away::Scratchpad, false, Expect::Terminated, true},
        {"keyboard: window to the scratchpad", true, Away::Scratchpad, false, Expect::Terminated, true},
        {"pointer: window closed by the compositor", false, Away::Closed, false, Expect::ExitedCleanly},
        {"keyboard: window closed by the compositor", true, Away::Closed, false, Expect::ExitedCleanly, true},
        {"pointer: compositor killed", false, Away::CompositorKilled, false, Expect::ExitedWithError},
        {"keyboard: compositor killed", true, Away::CompositorKilled, false, Expect::ExitedWithError, true},
    };
    for (const auto &r : rows)
        if (!(UnderSanitizers && r.sameCode))
            QTest::newRow(r.name) << r.keyboard << r.away << r.everyKind << r.expect;
}

void TestWayland::heldOutput()
{
    QFETCH(bool, keyboard);
    QFETCH(Away, away);
    QFETCH(bool, everyKind);
    QFETCH(Expect, expect);
    PtyPair board(false); // only the master is ours: the port refuses a device others hold
    QTemporaryDir locks, runtime;
    QTemporaryFile errors; // the panel's standard error
    QVERIFY(errors.open());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    Sway sway;
    QVERIFY2(sway.why().empty(), sway.why().c_str());

    // Where its controls are, in its windows.
    const QPoint configureButton = onPanel("Configuration de la liaison série "),
                 openButton = onPanel("Ouvrir le port de communication série"), s3 = onPanel("S3 momentané"),
                 ok = onSetup("OK");

    int report[2];
    QVERIFY(pipe2(report, O_CLOEXEC) == 0);
    const pid_t panel = startProgram(
        {PANNEAU16_EXECUTABLE},
        {.closed = {report[0]},
         .errors = errors.handle(),
         .prepare = [&] { return prepareShippedPanel(board.slavePath(), locks.path().toStdString()); },
         .environment = {{"DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", "wayland"},
                         {"WAYLAND_DISPLAY", sway.display()},
                         {"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().toStdString()}},
         .report = report[1]});
    ::close(report[1]);
    char why[256] = {};
    if (::read(report[0], why, sizeof why - 1) > 0) {
        waitpid(panel, nullptr, 0);
        QVERIFY2(std::strncmp(why, "exec: ", 6) != 0, why); // the program itself did not start
        QSKIP(qPrintable(QString("no private mount namespace here: ") + why));
    }
    ::close(report[0]);

    VirtualPointer pointer(sway.display());
    const auto keys = [&](std::vector<std::string> args) {
        // A new virtual keyboard's keymap must reach the window before its first key.
        args.insert(args.begin(), {"wtype", "-s", "150"});
        return runWith(args, {{"WAYLAND_DISPLAY", sway.display()}});
    };
    // Space held down by a virtual keyboard that stays: the compositor lets
    // go of a virtual keyboard's keys when it goes, and takes a key's
    // release from the keyboard that pressed it only. Where the row lets go
    // itself, it does so after 2 s.
    pid_t holder = 0;
    const auto holdSpace = [&] {
        std::vector<std::string> argv {"wtype", "-s", "150", "-P", "space"};
        if (away == Away::None)
            argv.insert(argv.end(), {"-s", "2000", "-p", "space"});
        argv.insert(argv.end(), {"-s", "600000"});
        holder = fork();
        if (holder == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("WAYLAND_DISPLAY", sway.display().c_str(), 1);
            execute(argv);
        }
        return holder > 0;
    };
    const auto endHolder = [&] {
        if (holder > 0) {
            kill(holder, SIGTERM);
            waitpid(holder, nullptr, 0);
        }
        holder = 0;
    };
    const auto reap = [&] {
        endHolder();
        kill(-panel, SIGKILL);
        waitpid(panel, nullptr, 0);
        leftOver(10000);
    };
    // Where a window is once it has settled: the compositor places it
    // again when its decoration is agreed on.
    const auto shown = [&](const QString &title) {
        QRect window, before;
        const bool settled = QTest::qWaitFor([&] {
            before = std::exchange(window, sway.window(title));
            QTest::qSleep(100);
            return !window.isEmpty() && window == before;
        }, 10000);
        return settled ? window : QRect();
    };
    const auto gone = [&](const QString &title) {
        return QTest::qWaitFor([&] { return sway.window(title).isEmpty(); }, 10000);
    };
    const QRect window = shown(panelTitle);
    const auto on = [&](QPoint p) { return window.topLeft() + p; };

    // Configure (OK), open, and hold S3 of the momentary group. With the
    // keyboard: the focus starts on "Configuration"; OK is the dialog's
    // default button; once the port is open the focus is on "Quitter", and
    // 51 Tabs on is S3.
    bool worked = pointer.ready() && !window.isEmpty();
    if (worked && keyboard) {
        std::vector<std::string> tabs;
        for (int i = 0; i < 51; ++i)
            tabs.insert(tabs.end(), {"-k", "Tab"});
        worked = keys({"-k", "space"}) && !shown(setupTitle).isEmpty() && keys({"-k", "Return"}) && gone(setupTitle)
            && keys({"-k", "Tab", "-k", "space"}) && keys(tabs) && holdSpace();
    } else if (worked) {
        const QRect setup = (pointer.click(on(configureButton)), shown(setupTitle));
        worked = !setup.isEmpty() && pointer.click(setup.topLeft() + ok) && gone(setupTitle)
            && pointer.click(on(openButton)) && pointer.moveTo(on(s3)) && pointer.down();
    }
    if (!worked)
        reap();
    QVERIFY2(worked, qPrintable(QString("could not work the panel: window %1,%2 %3x%4; pointer said \"%5\"; %6")
                                    .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())
                                    .arg(QString::fromStdString(pointer.said()), QString::fromStdString(lastErrors))));
    const std::string on3 = board.read(5000, 5);
    if (on3 != "S3N$#")
        reap();
    QCOMPARE(on3, std::string("S3N$#"));
    // Held: nothing more until the row takes the window away.
    const std::string early = board.receive(0, 300);
    if (!early.empty())
        reap();
    QCOMPARE(early, std::string());

    // Taken away, then let go: the off frame once, by the release at the latest.
    const auto letGo = [&] { return keyboard || pointer.up(); }; // (the key: see holdSpace)
    switch (away) {
    case Away::None: worked = letGo(); break;
    case Away::Outside: worked = pointer.moveTo({10, 10}) && letGo(); break;
    case Away::Workspace: worked = sway.msg({"workspace", "2"}) && letGo(); break;
    case Away::Scratchpad: worked = sway.msg({"[title=\"" + panelTitle.toStdString() + "\"] move scratchpad"}) && letGo(); break;
    case Away::Closed: worked = sway.msg({"[title=\"" + panelTitle.toStdString() + "\"] kill"}); break;
    case Away::CompositorKilled: sway.end(SIGKILL); break;
    }
    if (!worked)
        reap();
    QVERIFY2(worked, qPrintable("could not take the window away: " + QString::fromStdString(lastErrors)));
    // Where the panel ends by itself, what it sent is read until it and its
    // keeper are gone, then judged: a loaded machine is slow, not wrong.
    const bool endsByItself = expect != Expect::Terminated;
    int status = 0;
    std::string left;
    std::string off = endsByItself ? "" : board.receive(5, 200, 3000);
    if (away == Away::Closed)
        letGo(); // nothing more, the panel is gone or going
    endHolder();
    if (endsByItself) {
        // (by the clock: once nobody holds the line, a read returns at once)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(panel, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            off += board.read(50);
            QTest::qSleep(5);
        }
        left = leftOver(10000);
        off += board.receive(0, 200);
    }

    if (everyKind) {
        std::string frames;
        for (const char *name : {"S5 ON", "S5 OFF", "S7 bascule", "Toutes les sorties ON", "Toutes les sorties OFF"})
            worked = worked && pointer.click(on(onPanel(name)));
        const std::string clicked = board.receive(22, 200, 3000);
        if (clicked != "S5N$#S5F$#S7T$#N$#F$#")
            reap();
        QCOMPARE(clicked, std::string("S5N$#S5F$#S7T$#N$#F$#"));
    }
    if (expect == Expect::Terminated) {
        kill(panel, SIGTERM);
        // (generous bounds: a loaded machine is slow, not wrong)
        for (int i = 0; i < 200 && waitpid(panel, &status, WNOHANG) == 0; ++i)
            QTest::qSleep(50);
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status))
        reap();
    if (!endsByItself)
        left = leftOver(10000);
    QCOMPARE(off, std::string("S3F$#"));
    switch (expect) {
    case Expect::Terminated:
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, qPrintable(QString("status %1").arg(status)));
        break;
    case Expect::ExitedCleanly:
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString("status %1").arg(status)));
        break;
    case Expect::ExitedWithError:
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) != 0, qPrintable(QString("status %1").arg(status)));
        break;
    }
    QVERIFY2(left.empty(), qPrintable("processes of the panel left:" + QString::fromStdString(left)));
    QFile said(errors.fileName());
    QVERIFY(said.open(QIODevice::ReadOnly));
    QVERIFY2(!said.readAll().contains("no line keeper"), "the panel had no keeper");

    // The port is free: no lock file left, and another port opens it.
    QCOMPARE(QDir(locks.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    seriallink::TComPort again;
    again.SetLockDirectory(locks.path().toStdString());
    QCOMPARE(openOn(again, board.slavePath()), std::string());
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
