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

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>

#include <sys/prctl.h>
#include <sys/stat.h>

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
    void platformWhereNobodyChose_data();
    void platformWhereNobodyChose();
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

namespace {

// One row of heldOutput, run: the board on a pty, sway, the panel started
// there, and the ways to work its window (a virtual pointer, wtype).
struct Run {
    Run(bool keyboard, Away away) : keyboard(keyboard), away(away) {}

    const bool keyboard; // configured, opened and S3 held from the keyboard
    const Away away;
    PtyPair board {false}; // only the master is ours: the port refuses a device others hold
    QTemporaryDir locks, runtime;
    QTemporaryFile errors; // the panel's standard error
    Sway sway;
    // Where its controls are, in its windows.
    const QPoint configureButton = onPanel("Configuration de la liaison série "),
                 openButton = onPanel("Ouvrir le port de communication série"), s3 = onPanel("S3 momentané"),
                 ok = onSetup("OK");
    pid_t panel = -1;
    std::optional<VirtualPointer> pointer; // (once the panel runs)
    QRect window; // the panel's, once it has settled
    pid_t holder = 0; // the virtual keyboard that holds Space (holdSpace)

    bool keys(std::vector<std::string> args)
    {
        // A new virtual keyboard's keymap must reach the window before its first key.
        args.insert(args.begin(), {"wtype", "-s", "150"});
        return runWith(args, {{"WAYLAND_DISPLAY", sway.display()}});
    }
    // Space held down by a virtual keyboard that stays: the compositor lets
    // go of a virtual keyboard's keys when it goes, and takes a key's
    // release from the keyboard that pressed it only. Where the row lets go
    // itself, it does so after 2 s.
    bool holdSpace()
    {
        std::vector<std::string> argv {"wtype", "-s", "150", "-P", "space"};
        if (away == Away::None)
            argv.insert(argv.end(), {"-s", "2000", "-p", "space"});
        argv.insert(argv.end(), {"-s", "600000"});
        holder = startProgram(argv, {.environment = {{"WAYLAND_DISPLAY", sway.display()}}});
        return holder > 0;
    }
    void endHolder()
    {
        if (holder > 0) {
            kill(holder, SIGTERM);
            waitpid(holder, nullptr, 0);
        }
        holder = 0;
    }
    bool letGo() { return keyboard || pointer->up(); } // (the key: see holdSpace)
    void reap()
    {
        endHolder();
        kill(-panel, SIGKILL);
        waitpid(panel, nullptr, 0);
        leftOver(10000);
    }
    // Where a window is once it has settled: the compositor places it
    // again when its decoration is agreed on.
    QRect shown(const QString &title)
    {
        QRect found, before;
        const bool settled = QTest::qWaitFor([&] {
            before = std::exchange(found, sway.window(title));
            QTest::qSleep(100);
            return !found.isEmpty() && found == before;
        }, 10000);
        return settled ? found : QRect();
    }
    bool gone(const QString &title)
    {
        return QTest::qWaitFor([&] { return sway.window(title).isEmpty(); }, 10000);
    }
    QPoint on(QPoint p) const { return window.topLeft() + p; }
    // Whether the port has opened (see lineOpened): keys sent while the
    // window is busy opening it may never reach the window, since the
    // compositor lets go of a virtual keyboard once wtype ends.
    bool lineOpen() { return lineOpened(board.slavePath()); }
};

// Configures (OK), opens, and holds S3 of the momentary group: the on
// frame, then nothing until the row takes the window away. With the
// keyboard: the focus starts on "Configuration"; OK is the dialog's
// default button; once the port is open the focus is on "Fermer", which
// takes the place of "Ouvrir" (never "Quitter"), and 52 Tabs on is S3. Either way S3 is pressed once the port is open (waited
// for): the window takes no input while it opens the line, which can take
// longer than any bound on the frame on a loaded machine.
void holdS3(Run &r)
{
    r.window = r.shown(panelTitle);
    const char *failed = nullptr; // the first step that did not work
    const auto step = [&](const char *name, bool worked) { return worked || (failed = name, false); };
    bool worked = step("the virtual pointer", r.pointer->ready()) && step("the window shown", !r.window.isEmpty());
    if (worked && r.keyboard) {
        std::vector<std::string> tabs;
        for (int i = 0; i < 52; ++i)
            tabs.insert(tabs.end(), {"-k", "Tab"});
        worked = step("Configuration pressed", r.keys({"-k", "space"}))
            && step("the setup shown", !r.shown(setupTitle).isEmpty())
            && step("OK pressed", r.keys({"-k", "Return"})) && step("the setup gone", r.gone(setupTitle))
            && step("Open pressed", r.keys({"-k", "Tab", "-k", "space"})) && step("the line open", r.lineOpen())
            && step("Tab to S3", r.keys(tabs)) && step("S3 held", r.holdSpace());
    } else if (worked) {
        const QRect setup = (r.pointer->click(r.on(r.configureButton)), r.shown(setupTitle));
        worked = step("the setup shown", !setup.isEmpty())
            && step("OK clicked", r.pointer->click(setup.topLeft() + r.ok)) && step("the setup gone", r.gone(setupTitle))
            && step("Open clicked", r.pointer->click(r.on(r.openButton))) && step("the line open", r.lineOpen())
            && step("S3 pressed", r.pointer->moveTo(r.on(r.s3)) && r.pointer->down());
    }
    if (!worked)
        r.reap();
    const QRect &w = r.window;
    QVERIFY2(worked, qPrintable(QString("could not work the panel (%1): window %2,%3 %4x%5; pointer said \"%6\"; "
                                        "%7")
                                    .arg(failed).arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())
                                    .arg(QString::fromStdString(r.pointer->said()), QString::fromStdString(lastErrors))));
    const std::string on3 = r.board.read(5000, 5);
    if (on3 != "S3N$#")
        r.reap();
    QCOMPARE(on3, std::string("S3N$#"));
    const std::string early = r.board.receive(0, 300);
    if (!early.empty())
        r.reap();
    QCOMPARE(early, std::string());
}

// How each row takes the window away from under the held S3, and lets go
// (where the window is still there to let go on): whether it could.
const std::map<Away, bool (*)(Run &)> takingAway {
    {Away::None, [](Run &r) { return r.letGo(); }},
    {Away::Outside, [](Run &r) { return r.pointer->moveTo({10, 10}) && r.letGo(); }},
    {Away::Workspace, [](Run &r) { return r.sway.msg({"workspace", "2"}) && r.letGo(); }},
    {Away::Scratchpad,
     [](Run &r) { return r.sway.msg({"[title=\"" + panelTitle.toStdString() + "\"] move scratchpad"}) && r.letGo(); }},
    {Away::Closed, [](Run &r) { return r.sway.msg({"[title=\"" + panelTitle.toStdString() + "\"] kill"}); }},
    {Away::CompositorKilled,
     [](Run &r) {
         r.sway.end(SIGKILL);
         return true;
     }},
};

// The off frame once, by the release at the latest; the panel ended as the
// row expects (by SIGTERM where it goes on), nothing of it left, and the
// port free. With `everyKind`, every other kind of output button still
// sends its frame first.
void expectEnd(Run &r, Expect expect, bool everyKind)
{
    // Where the panel ends by itself, what it sent is read until it and its
    // keeper are gone, then judged: a loaded machine is slow, not wrong.
    const bool endsByItself = expect != Expect::Terminated;
    int status = 0;
    std::string left;
    std::string off = endsByItself ? "" : r.board.receive(5, 200, 3000);
    if (r.away == Away::Closed)
        r.letGo(); // nothing more, the panel is gone or going
    r.endHolder();
    if (endsByItself) {
        // (by the clock: once nobody holds the line, a read returns at once)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(r.panel, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            off += r.board.read(50);
            QTest::qSleep(5);
        }
        left = leftOver(10000);
        off += r.board.receive(0, 200);
    }

    if (everyKind) {
        bool worked = true;
        for (const char *name : {"S5 ON", "S5 OFF", "S7 bascule", "Toutes les sorties ON", "Toutes les sorties OFF"})
            worked = worked && r.pointer->click(r.on(onPanel(name)));
        const std::string clicked = r.board.receive(22, 200, 3000);
        if (clicked != "S5N$#S5F$#S7T$#N$#F$#")
            r.reap();
        QCOMPARE(clicked, std::string("S5N$#S5F$#S7T$#N$#F$#"));
    }
    if (expect == Expect::Terminated) {
        kill(r.panel, SIGTERM);
        // (generous bounds: a loaded machine is slow, not wrong)
        for (int i = 0; i < 200 && waitpid(r.panel, &status, WNOHANG) == 0; ++i)
            QTest::qSleep(50);
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status))
        r.reap();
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
    QFile said(r.errors.fileName());
    QVERIFY(said.open(QIODevice::ReadOnly));
    QVERIFY2(!said.readAll().contains("no line keeper"), "the panel had no keeper");

    // The port is free: no lock file left, and another port opens it.
    QCOMPARE(QDir(r.locks.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    seriallink::TComPort again;
    again.SetLockDirectory(r.locks.path().toStdString());
    QCOMPARE(openOn(again, r.board.slavePath()), std::string());
}

} // namespace

// The launch, the hold, the window taken away, and what must follow.
void TestWayland::heldOutput()
{
    QFETCH(bool, keyboard);
    QFETCH(Away, away);
    QFETCH(bool, everyKind);
    QFETCH(Expect, expect);
    Run r(keyboard, away);
    QVERIFY(r.errors.open());
    QVERIFY(QFile::setPermissions(r.runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY2(r.sway.why().empty(), r.sway.why().c_str());

    const ShippedStart start = startShippedPanel(
        r.board.slavePath(), r.locks.path().toStdString(),
        {.errors = r.errors.handle(),
         .environment = {{"DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", "wayland"},
                         {"WAYLAND_DISPLAY", r.sway.display()},
                         {"XDG_RUNTIME_DIR", r.runtime.path().toLocal8Bit().toStdString()}}});
    QVERIFY(start.report >= 0);
    r.panel = start.pid;
    const std::string why = notStarted(start);
    ::close(start.report);
    QVERIFY2(why.rfind("exec: ", 0) != 0, why.c_str()); // the program itself did not start
    if (!why.empty())
        QSKIP(qPrintable(QString::fromStdString("no private mount namespace here: " + why)));
    r.pointer.emplace(r.sway.display());

    CHECKED(holdS3(r));
    const bool worked = takingAway.at(away)(r);
    if (!worked)
        r.reap();
    QVERIFY2(worked, qPrintable("could not take the window away: " + QString::fromStdString(lastErrors)));
    expectEnd(r, expect, everyKind);
}

// The window system the panel starts on where nobody chose one: on GNOME
// under Wayland, through XWayland (X first: GNOME's own title bar, opened
// centred); elsewhere, or where the user chose, as asked or natively.
void TestWayland::platformWhereNobodyChose_data()
{
    QTest::addColumn<QString>("desktop"); // XDG_CURRENT_DESKTOP
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty: unset
    QTest::addColumn<QString>("shell");    // how sway shows the window
    QTest::newRow("GNOME on Wayland: through XWayland") << "GNOME" << "" << "xwayland";
    QTest::newRow("ubuntu:GNOME on Wayland: through XWayland") << "ubuntu:GNOME" << "" << "xwayland";
    QTest::newRow("sway: native") << "sway" << "" << "xdg_shell";
    QTest::newRow("GNOME, Wayland chosen: native") << "GNOME" << "wayland" << "xdg_shell";
}

void TestWayland::platformWhereNobodyChose()
{
    QFETCH(QString, desktop);
    QFETCH(QString, platform);
    QFETCH(QString, shell);
    if (QStandardPaths::findExecutable("Xwayland").isEmpty())
        QSKIP("needs Xwayland (scripts/test installs it)");
    PtyPair board(false);
    QTemporaryDir locks, runtime;
    QTemporaryFile errors; // the panel's standard error
    QVERIFY(errors.open());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    Sway sway(true);
    QVERIFY2(sway.why().empty(), sway.why().c_str());
    const std::string x = sway.xDisplay();
    QVERIFY2(!x.empty(), "sway named no X display");
    const ShippedStart start = startShippedPanel(
        board.slavePath(), locks.path().toStdString(),
        {.errors = errors.handle(),
         .environment = {{"DISPLAY", x},
                         {"QT_QPA_PLATFORM", platform.isEmpty() ? std::nullopt
                                                                : std::optional(platform.toStdString())},
                         {"WAYLAND_DISPLAY", sway.display()},
                         {"XDG_CURRENT_DESKTOP", desktop.toStdString()},
                         {"XDG_SESSION_TYPE", "wayland"},
                         {"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().toStdString()}}});
    QVERIFY(start.report >= 0);
    const std::string why = notStarted(start);
    ::close(start.report);
    QVERIFY2(why.rfind("exec: ", 0) != 0, why.c_str());
    if (!why.empty())
        QSKIP(qPrintable(QString::fromStdString("no private mount namespace here: " + why)));
    QString shown;
    const bool appeared = QTest::qWaitFor([&] { return !(shown = sway.shell(panelTitle)).isEmpty(); }, 20000);
    kill(start.pid, SIGTERM);
    int status = 0;
    const bool ended = QTest::qWaitFor([&] { return waitpid(start.pid, &status, WNOHANG) == start.pid; }, 10000);
    if (!ended) {
        kill(-start.pid, SIGKILL);
        waitpid(start.pid, &status, 0);
    }
    const std::string left = leftOver(10000);
    QFile said(errors.fileName());
    QVERIFY(said.open(QIODevice::ReadOnly));
    const QString told = QString::fromLocal8Bit(said.readAll());
    QVERIFY2(appeared, qPrintable("no window; the panel said: " + told));
    if (shown != shell)
        qWarning("the panel said: %s", qPrintable(told));
    QCOMPARE(shown, shell);
    QVERIFY2(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, qPrintable(QString("status %1").arg(status)));
    QVERIFY2(left.empty(), qPrintable("processes of the panel left:" + QString::fromStdString(left)));
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
