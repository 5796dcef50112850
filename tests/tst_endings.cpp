// Every way the program can end while a momentary output is held: the real
// executable on a real X server, worked with synthetic pointer events (on
// its controls as the accessibility bus names them), its
// default port "COM1" (/dev/ttyS0) bound to a pseudo-terminal inside a
// private mount namespace. The off frame must follow the on frame, the
// process must end as the ending would have it, and the port must be free.

#include "comport.h"
#include "comsetupfrm.h"
#include "desktopbus.h"
#include "nofork.h"
#include "shares.h"
#include "ports.h"
#include "ptypair.h"
#include "shipped.h"
#include "qtestsupport.h"
#include "unit1.h"
#include "xserver.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef PANNEAU16_ENDINGS_XCB
#include <xcb/xcb.h>
#endif

namespace {

// Runs a program on the X display to its end: whether it succeeded, and
// the first line of its standard output.
bool run(const std::vector<std::string> &argv, const std::string &display, std::string *output = nullptr)
{
    const bool succeeded = runWith(argv, {{"DISPLAY", display}}, output);
    if (output)
        *output = output->substr(0, output->find('\n'));
    return succeeded;
}

// How the panel is ended, while S3 of the momentary group is held.
enum class Ending {
    Signal,           // `sig` to the panel alone
    GroupSignal,      // `sig` to its whole process group, as a terminal sends it
    DisplayLost,      // the X server ends
    DisplayLostDeadStderr, // the same, with standard error a pipe nobody reads
    StalledOffCrash,  // the off frame stalled by XOFF, then SIGSEGV; XON later
    Quit,             // "Quitter", nothing held
    ByName,           // `command` (pkill, killall) in the panel's PID namespace
    TimeoutFires,     // `timeout -s KILL` runs out (SIGALRM to timeout)
    KeeperKilledFirst, // the keeper SIGKILLed, a new one awaited, then `sig`
    KeeperStopped,    // the keeper stopped over 600 presses, S3 held again, `sig`, then SIGCONT
    KeeperFdLimit,    // the keeper at its descriptor limit as the port opens, then `sig`
    CloseWhileKeyHolds,      // S3 held by Space, "Fermer" clicked
    QuitWhileKeyHolds,       // S3 held by Space, "Quitter" clicked
    CloseByKeyWhileMouseHolds, // S3 held by the mouse, Return on a focused "Fermer"
    QuitByKeyWhileMouseHolds,  // S3 held by the mouse, Space on a focused "Quitter"
    StalledOffSignal, // S3 held, the board holds XOFF, `sig`: the off frame stalls
    KeyRepeatUnderLoad, // Space holds S3 while X repeats it 100 times a second and three hogs run
    KeeperFrozenLast, // S3 held, then the keeper frozen (cgroup v2), then `sig`
    KeeperStoppedLast, // S3 held, then the keeper stopped (no press after it), then `sig`
    // S3 held by the mouse, then the desktop takes the hold away: `command`
    // (a line for the private desktop, or "x: ARGS" for xdotool, WID the
    // window), then S3F$# alone; the mouse let go, then the desktop's
    // rows close the line and quit, the others end by SIGTERM.
    Interrupted,
    // The same with S3 held by Space while X repeats it, at the server's
    // usual rate (660 ms, then 25 a second) or a quick one (200 ms, then 30
    // a second): the key is spent by the interruption, its repeats turn
    // nothing on again, and once it is let go a new press works.
    KeyHeldInterrupted,
    KeyHeldInterruptedFast,
    // The session locked by `before` as the line opens: once the watch has
    // the sleep lock, a click on S3 sends nothing; `command` unlocks, and a
    // click works again; then "Quitter".
    LockedBeforeOuvrir,
    LockedWhileClosed, // opened, closed, then as LockedBeforeOuvrir
    // The window thread stops answering as `command` says ("stop": SIGSTOP;
    // "trace": a ptrace stop of that thread alone; "quota": a CPU quota
    // that starves it), and S3 is let go meanwhile: by the mouse, by
    // Space, or by the mouse and then pressed again before the panel runs.
    Unanswered,
    UnansweredKey,
    UnansweredPressedAgain,
    TerminalStop, // Ctrl+Z typed into the panel's terminal, then `fg`
    // The board holds XOFF as S3 is let go (by the mouse, by Space); XON
    // later, the box left up or dismissed (`command`: "up 3", "dismissed
    // 3": the box, and the seconds from the let-go to the XON).
    XoffAtLetGo,
    XoffAtKeyLetGo,
    // Locked while the line is open: a click on S3 is refused, the window
    // says why; unlocked, the sign goes and a click works.
    RefusedWhileLocked,
};

// How the panel is started.
enum class Launch {
    Direct,        // in a process group of its own
    PidNamespace,  // the same, in a PID namespace of its own with its own /proc
    // In a PID namespace, with no session bus named and none of the user's
    // (a bare X session, ssh -X), where dbus-launch is installed: nothing
    // may be left running when the panel has ended.
    NoSessionBus,
    Timeout,       // under `timeout -s KILL`
    NoNewProcesses, // where fork() fails: no keeper can be started
    WindowManager, // with a window manager (openbox) on the display
    Desktop,       // with logind and the screen savers on private buses (desktopbus.h)
    // The foreground job of a terminal (a pty of the test's): started by a
    // shell-like leader of its session, in a process group of its own.
    Terminal,
};

// How the panel's own process must end.
enum class Expect { KilledBySignal, Exited, ExitedCleanly, Survives, Any };

} // namespace

Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(Launch)

class TestEndings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void heldOutputIsSwitchedOff_data();
    void heldOutputIsSwitchedOff();
    void waylandCompositorLost();
    void windowIconOnX();
    void noDisplay_data();
    void noDisplay();
};

void TestEndings::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs Xvfb and xdotool (scripts/test installs them)");
    struct stat st {};
    if (stat("/dev/ttyS0", &st) != 0)
        QSKIP("needs /dev/ttyS0 to exist as the place to bind the pty over");
    // The panel's keeper outlives it: orphaned, it becomes our child.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

namespace {

// A row of heldOutputIsSwitchedOff's table.
struct EndingRow {
    const char *name;
    Ending ending;
    int sig;
    Expect expect;
    Launch launch = Launch::Direct;
    const char *command = "";
    // Reaches the panel's code by the same path as an earlier row, by
    // another door of the outside world (another signal it handles
    // alike, another killer, another way to take the window away):
    // left out under the sanitizers, which see the panel's code only.
    bool sameCode = false;
    // How long it takes, against a common row's, for sharing the table out
    double weight = 1;
    // Lines for the private desktop before "Ouvrir", and while S3 is
    // held before `command` (after which nothing must have gone out,
    // and the sleep lock must be held), separated by ", ".
    const char *before = "";
    const char *during = "";
    // What calls the interruption off, where not its own signal
    // (sleep false for sleep true, unlock for lock, ...).
    const char *back = "";
};

// Ended by signals, by the display's loss, or killed the ways people kill
// a frozen program.
std::vector<EndingRow> signalRows()
{
    return {
        // Ended in order, through the event loop.
        {"SIGTERM", Ending::Signal, SIGTERM, Expect::KilledBySignal},
        {"SIGINT", Ending::Signal, SIGINT, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGHUP", Ending::Signal, SIGHUP, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGQUIT", Ending::Signal, SIGQUIT, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGUSR1", Ending::Signal, SIGUSR1, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGALRM", Ending::Signal, SIGALRM, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGRTMIN", Ending::Signal, SIGRTMIN, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGINT to the process group", Ending::GroupSignal, SIGINT, Expect::KilledBySignal, Launch::Direct, "",
         true},
        {"SIGTERM to the process group", Ending::GroupSignal, SIGTERM, Expect::KilledBySignal, Launch::Direct, "",
         true},
        // Ignored: nothing changes, the output stays held until let go.
        {"SIGPIPE", Ending::Signal, SIGPIPE, Expect::Survives},
        // Ended without the panel's own code: the keeper switches off.
        {"SIGKILL", Ending::Signal, SIGKILL, Expect::KilledBySignal},
        {"SIGSEGV", Ending::Signal, SIGSEGV, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGBUS", Ending::Signal, SIGBUS, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGABRT", Ending::Signal, SIGABRT, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGFPE", Ending::Signal, SIGFPE, Expect::KilledBySignal, Launch::Direct, "", true},
        {"SIGILL", Ending::Signal, SIGILL, Expect::KilledBySignal, Launch::Direct, "", true},
        {"display lost", Ending::DisplayLost, 0, Expect::Exited},
        {"display lost, standard error a dead pipe", Ending::DisplayLostDeadStderr, 0, Expect::Exited},
        {"crash while the off frame is stalled", Ending::StalledOffCrash, SIGSEGV, Expect::KilledBySignal},
        // Killed the ways people kill a frozen program: by its name, its
        // group, or a time limit; the keeper is none of these.
        {"SIGKILL to the process group", Ending::GroupSignal, SIGKILL, Expect::KilledBySignal, Launch::Direct, "",
         true},
        {"pkill -9 panneau16", Ending::ByName, SIGKILL, Expect::KilledBySignal, Launch::PidNamespace,
         "pkill -9 panneau16", true},
        {"killall -9 panneau16", Ending::ByName, SIGKILL, Expect::KilledBySignal, Launch::PidNamespace,
         "killall -9 panneau16", true},
        {"timeout -s KILL", Ending::TimeoutFires, SIGKILL, Expect::Any, Launch::Timeout, "", true},
    };
}

// The keeper lost, stopped or refusing, or none to be had; S3 held by
// one input while another closes, while the board holds XOFF, or by a
// key repeated on a loaded machine.
std::vector<EndingRow> keeperRows()
{
    return {
        // The keeper lost, stopped or refusing: a new one takes over.
        {"keeper killed, then the panel", Ending::KeeperKilledFirst, SIGKILL, Expect::KilledBySignal},
        // (600 frames each way at 9600 Bd)
        {"keeper stopped over 600 presses, then the panel killed", Ending::KeeperStopped, SIGKILL,
         Expect::KilledBySignal, Launch::Direct, "", false, 8},
        {"keeper at its descriptor limit, then the panel killed", Ending::KeeperFdLimit, SIGKILL,
         Expect::KilledBySignal},
        // No keeper can be started: said, and the panel works on.
        {"no keeper: said, and SIGTERM", Ending::Signal, SIGTERM, Expect::KilledBySignal, Launch::NoNewProcesses},
        // Closing while another input holds S3: released first.
        {"Fermer by mouse while Space holds S3", Ending::CloseWhileKeyHolds, 0, Expect::ExitedCleanly},
        {"Quitter by mouse while Space holds S3", Ending::QuitWhileKeyHolds, 0, Expect::ExitedCleanly},
        {"Fermer by Return while the mouse holds S3", Ending::CloseByKeyWhileMouseHolds, 0, Expect::ExitedCleanly},
        {"Quitter by Space while the mouse holds S3", Ending::QuitByKeyWhileMouseHolds, 0, Expect::ExitedCleanly},
        // The board holds XOFF: the end by a signal does not wait on it,
        // the keeper writes the off frame once the board lets it.
        {"SIGTERM while the board holds XOFF", Ending::StalledOffSignal, SIGTERM, Expect::KilledBySignal},
        // A held key repeated by X on a loaded machine: one press, one release.
        {"Space held, repeated 100 times a second, three CPU hogs", Ending::KeyRepeatUnderLoad, 0,
         Expect::KilledBySignal},
        // Stopped after the last press: noticed at once, and replaced.
        {"keeper stopped after the last press, then the panel killed", Ending::KeeperStoppedLast, SIGKILL,
         Expect::KilledBySignal},
        {"keeper frozen after the last press, then the panel killed", Ending::KeeperFrozenLast, SIGKILL,
         Expect::KilledBySignal},
        // The board holds XOFF as S3 is let go: the off frame is owed, and
        // goes once the board lets it, whether its box is up or not; one box.
        {"XOFF at the mouse's let-go, XON 3 s later, box up", Ending::XoffAtLetGo, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "up 3", false, 2},
        {"XOFF at the mouse's let-go, XON 3 s later, box dismissed", Ending::XoffAtLetGo, SIGTERM,
         Expect::KilledBySignal, Launch::Direct, "dismissed 3", false, 2},
        {"XOFF at Space's let-go, XON 3 s later, box up", Ending::XoffAtKeyLetGo, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "up 3", false, 2},
        {"XOFF at Space's let-go, XON 3 s later, box dismissed", Ending::XoffAtKeyLetGo, SIGTERM,
         Expect::KilledBySignal, Launch::Direct, "dismissed 3", false, 2},
        {"XOFF at Space's let-go, XON a minute later, box up", Ending::XoffAtKeyLetGo, SIGTERM,
         Expect::KilledBySignal, Launch::Direct, "up 60", false, 20},
    };
}

// The window thread not answering while S3 is held (stopped, traced,
// starved), or stopped from its terminal: the keeper's watch lets go in
// time, and nothing comes back on when the window runs again.
std::vector<EndingRow> stallRows()
{
    return {
        {"SIGSTOP, the mouse let go meanwhile", Ending::Unanswered, SIGTERM, Expect::KilledBySignal, Launch::Direct,
         "stop"},
        {"SIGSTOP, Space let go meanwhile", Ending::UnansweredKey, SIGTERM, Expect::KilledBySignal, Launch::Direct,
         "stop"},
        {"SIGSTOP, let go and pressed again meanwhile", Ending::UnansweredPressedAgain, SIGTERM,
         Expect::KilledBySignal, Launch::Direct, "stop"},
        {"window thread traced, the mouse let go meanwhile", Ending::Unanswered, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "trace"},
        {"window thread traced, Space let go meanwhile", Ending::UnansweredKey, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "trace"},
        {"starved by a CPU quota, the mouse let go meanwhile", Ending::Unanswered, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "quota"},
        {"starved by a CPU quota, Space let go meanwhile", Ending::UnansweredKey, SIGTERM, Expect::KilledBySignal,
         Launch::Direct, "quota"},
        // Ctrl+Z: let go before the stop; fg: a new press works.
        {"Ctrl+Z in its terminal, then fg", Ending::TerminalStop, SIGTERM, Expect::KilledBySignal,
         Launch::Terminal},
    };
}

// The window taken from under the hold, on X: unmapped, another desktop,
// iconified, a screen locker's keyboard grab.
std::vector<EndingRow> windowRows()
{
    return {
        // The window taken away while the mouse holds S3.
        {"window unmapped, no window manager", Ending::Interrupted, 0, Expect::KilledBySignal, Launch::Direct,
         "x: windowunmap WID"},
        {"window manager: another desktop by _NET_CURRENT_DESKTOP", Ending::Interrupted, 0, Expect::KilledBySignal,
         Launch::WindowManager, "x: set_desktop 1", true},
        {"window manager: another desktop by its key", Ending::Interrupted, 0, Expect::KilledBySignal,
         Launch::WindowManager, "x: key ctrl+alt+Right", true},
        {"window manager: window unmapped", Ending::Interrupted, 0, Expect::KilledBySignal, Launch::WindowManager,
         "x: windowunmap WID", true},
        {"window manager: iconified", Ending::Interrupted, 0, Expect::KilledBySignal, Launch::WindowManager,
         "x: windowminimize WID"},
        // A screen locker's keyboard grab while Space holds S3.
        {"xtrlock while Space holds S3", Ending::Interrupted, 0, Expect::KilledBySignal, Launch::Direct, "xtrlock"},
    };
}

// The machine or the session taken away (logind, the screen savers),
// while the mouse holds S3 or X repeats a held Space.
std::vector<EndingRow> sessionRows()
{
    return {
        // The machine or the session taken away (logind, the screen savers).
        {"PrepareForSleep", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop, "sleep true"},
        {"PrepareForShutdown", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop, "shutdown true"},
        {"session Lock", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop, "lock"},
        {"session LockedHint", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop, "lockedhint"},
        {"freedesktop screen saver on", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop,
         "saver freedesktop"},
        {"GNOME screen saver on", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop, "saver gnome",
         true},
        // The same with Space holding S3 while X repeats it: spent.
        {"Space at X's usual repeat, session Lock", Ending::KeyHeldInterrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lock"},
        {"Space at X's usual repeat, session LockedHint", Ending::KeyHeldInterrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lockedhint"},
        {"Space at X's usual repeat, freedesktop screen saver", Ending::KeyHeldInterrupted, 0,
         Expect::ExitedCleanly, Launch::Desktop, "saver freedesktop"},
        {"Space at X's usual repeat, GNOME screen saver", Ending::KeyHeldInterrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "saver gnome", true},
        {"Space at X's usual repeat, PrepareForSleep", Ending::KeyHeldInterrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "sleep true"},
        {"Space at X's usual repeat, PrepareForShutdown", Ending::KeyHeldInterrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "shutdown true"},
        {"Space at X's usual repeat, xtrlock", Ending::KeyHeldInterrupted, 0, Expect::KilledBySignal,
         Launch::Direct, "xtrlock"},
        {"Space at X's usual repeat, window unmapped", Ending::KeyHeldInterrupted, 0, Expect::KilledBySignal,
         Launch::Direct, "x: windowunmap WID"},
        {"Space repeated quickly, session Lock", Ending::KeyHeldInterruptedFast, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lock", true},
        {"Space repeated quickly, session LockedHint", Ending::KeyHeldInterruptedFast, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lockedhint", true},
        {"Space repeated quickly, freedesktop screen saver", Ending::KeyHeldInterruptedFast, 0,
         Expect::ExitedCleanly, Launch::Desktop, "saver freedesktop", true},
        {"Space repeated quickly, GNOME screen saver", Ending::KeyHeldInterruptedFast, 0, Expect::ExitedCleanly,
         Launch::Desktop, "saver gnome", true},
        {"Space repeated quickly, PrepareForSleep", Ending::KeyHeldInterruptedFast, 0, Expect::ExitedCleanly,
         Launch::Desktop, "sleep true", true},
        {"Space repeated quickly, PrepareForShutdown", Ending::KeyHeldInterruptedFast, 0, Expect::ExitedCleanly,
         Launch::Desktop, "shutdown true", true},
        {"Space repeated quickly, xtrlock", Ending::KeyHeldInterruptedFast, 0, Expect::KilledBySignal,
         Launch::Direct, "xtrlock", true},
        {"Space repeated quickly, window unmapped", Ending::KeyHeldInterruptedFast, 0, Expect::KilledBySignal,
         Launch::Direct, "x: windowunmap WID", true},
        // A click refused while the session is locked: the window says why.
        {"session Lock: a refused click shows why", Ending::RefusedWhileLocked, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lock"},
    };
}

// The private desktop's buses and logind misbehaving: stopped, gone and
// back, late, saying malformed things, or locked before the line opens.
std::vector<EndingRow> busRows()
{
    return {
        // The system bus's daemon stopped as the line opens: the window
        // answers every click meanwhile, and the bus is joined once it
        // answers.
        {"system bus stopped at Ouvrir, continued while S3 is held", Ending::Interrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lock", false, 1, "stop-bus", "cont-bus"},
        {"SIGTERM while the system bus is stopped", Ending::Signal, SIGTERM, Expect::KilledBySignal,
         Launch::Desktop, "", false, 1, "stop-bus"},
        // Messages of another shape than logind's, from logind: ignored.
        {"malformed PropertiesChanged and PrepareForSleep, then session Lock", Ending::Interrupted, 0,
         Expect::ExitedCleanly, Launch::Desktop, "lock", false, 1, "",
         "malformed a{ss}, malformed a{sb}, malformed a{iv}, malformed empty, malformed sleep-string"},
        // logind gone and back, or late: the lock taken again, the session
        // looked up again.
        {"logind restarted while the line is open, then session Lock", Ending::Interrupted, 0,
         Expect::ExitedCleanly, Launch::Desktop, "lock", false, 1, "", "stop-logind, start-logind"},
        {"logind started after Ouvrir, then LockedHint", Ending::Interrupted, 0, Expect::ExitedCleanly,
         Launch::Desktop, "lockedhint", false, 1, "stop-logind", "start-logind"},
        // Locked before the line opens: the watch finds the session locked.
        {"LockedHint set while the line was closed, then Ouvrir", Ending::LockedWhileClosed, 0, Expect::ExitedCleanly,
         Launch::Desktop, "unlockedhint", false, 1, "lockedhint"},
        {"LockedHint set before Ouvrir", Ending::LockedBeforeOuvrir, 0, Expect::ExitedCleanly, Launch::Desktop,
         "unlockedhint", false, 1, "lockedhint"},
        // A logind that comes back after PrepareForSleep knows of no sleep
        // under way: the machine is up.
        {"logind restarted after PrepareForSleep", Ending::Interrupted, 0, Expect::ExitedCleanly, Launch::Desktop,
         "sleep true", false, 1, "", "", "stop-logind, start-logind"},
    };
}

std::vector<EndingRow> quitRows()
{
    return {
        // The normal end, nothing held: no process of the panel left.
        {"Quitter", Ending::Quit, 0, Expect::ExitedCleanly},
        {"Quitter, no session bus named: none launched", Ending::Quit, 0, Expect::ExitedCleanly,
         Launch::NoSessionBus},
    };
}

} // namespace

void TestEndings::heldOutputIsSwitchedOff_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("sig"); // the signal sent; one that ends the panel must be the one it ends by
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<Launch>("launch");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("during");
    QTest::addColumn<QStringList>("back");
    // The tables' rows in this order, dealt out among the shares.
    // (the test's other functions, run by the first share, weigh about two rows)
    TShare::Dealer dealer(TShare::fromEnvironment(), 2);
    for (const auto &table :
         {signalRows(), keeperRows(), stallRows(), windowRows(), sessionRows(), busRows(), quitRows()})
        for (const EndingRow &r : table)
            if (!(UnderSanitizers && r.sameCode) && dealer.takes(r.weight))
                QTest::newRow(r.name) << r.ending << r.sig << r.expect << r.launch << QString(r.command)
                                      << QString(r.before).split(", ", Qt::SkipEmptyParts)
                                      << QString(r.during).split(", ", Qt::SkipEmptyParts)
                                      << QString(r.back).split(", ", Qt::SkipEmptyParts);
}


namespace {

// Runs a command line (split at spaces) to its end; its wait status.
int runHere(const std::string &line)
{
    std::vector<std::string> argv;
    std::istringstream words(line);
    for (std::string w; words >> w;)
        argv.push_back(w);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execute(argv);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The first process of a PID namespace of the panel's own, with /proc of
// that namespace: it starts the panel, runs the command it is sent (a kill
// by name, which then reaches nothing outside), reaps the panel and every
// orphan, and reports "status S left NAMES" once all are gone or 3 s after
// the panel ended. Never returns.
[[noreturn]] void namespaceInit(const std::function<void()> &startPanel, const std::string &command, int commands,
                                int results)
{
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        const std::string why = "mounting /proc: " + std::string(strerror(errno));
        (void)!::write(results, why.data(), why.size());
        _exit(1);
    }
    const pid_t panel = fork();
    if (panel == 0)
        startPanel();
    (void)!::write(results, "started\n", 8);
    char go = 0;
    if (::read(commands, &go, 1) == 1)
        runHere(command);
    int panelStatus = -1;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::string left;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == panel) {
            panelStatus = status;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        if (pid < 0)
            break; // nobody left
        if (pid == 0 && std::chrono::steady_clock::now() > deadline) {
            for (const QString &entry : QDir("/proc").entryList(QDir::Dirs))
                if (entry.toInt() > 1) {
                    std::ifstream comm("/proc/" + entry.toStdString() + "/comm");
                    std::string name;
                    std::getline(comm, name);
                    left += " " + name;
                }
            break;
        }
        if (pid == 0)
            usleep(20000);
    }
    const std::string report = "status " + std::to_string(panelStatus) + " left" + left + "\n";
    (void)!::write(results, report.data(), report.size());
    _exit(0); // whatever is left ends with the namespace
}


// A screen locker (xtrlock) on the display, once it runs: as the user it
// locks for, with a password (in a private mount namespace, a shadow file of
// the test's own, where root, or the user namespace's root, has one).
pid_t startLocker(const std::string &display)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char shadow[] = "/tmp/panneau16-shadow-XXXXXX";
        const int fd = mkstemp(shadow);
        const std::string entry = "root:$6$panneau16salt$dfOr3qxZNs1ZQpzmr6zCJMiu71YVON5gR3uBhzRHMmqy16S1./uFjp841AvZSg"
                                  "Beto5GLRngOsNBIobn0IJT61:20000:0:99999:7:::\n";
        const bool written = fd >= 0 && ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
        if (!written || !privateNamespace().empty() || mount(shadow, "/etc/shadow", nullptr, MS_BIND, nullptr) != 0)
            _exit(1);
        ::unlink(shadow);
        setenv("DISPLAY", display.c_str(), 1);
        (void)!::write(ready[1], "r", 1);
        execlp("xtrlock", "xtrlock", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // (it says nothing once it has grabbed the keyboard: the off frame
    // tells)
    if (!started) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
}

// A window manager (openbox) on the display, once it has taken the screen;
// ended with the object.
class WindowManager {
public:
    explicit WindowManager(const std::string &display)
    {
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string check;
        m_running = QTest::qWaitFor([&] {
            return runWith({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", display}}, &check)
                && check.find("window id") != std::string::npos;
        }, 10000);
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    bool running() const { return m_running; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace

// How long a frame that must come may take: each read ends as soon as the
// frame is there, so the bound only matters when it never comes, and a
// machine busy with the suite's other tests is slow, not wrong.
constexpr int frameBoundMs = 10000;

void TestEndings::cleanupTestCase() { builtWindows.reset(); }

namespace {

// A column of the current row (QFETCH's, for a member).
template <typename T> T column(const char *name)
{
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

// Closes a descriptor that may be open, once.
void closeOnce(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A cgroup (v2) of the test's own for the keeper it freezes: thawed and
// removed however the row ends.
struct FrozenGroup {
    std::string path;
    ~FrozenGroup()
    {
        if (path.empty())
            return;
        std::ofstream(path + "/cgroup.freeze") << "0" << std::flush;
        rmdir(path.c_str());
    }
};

// A terminal of the test's own (a pty): the panel's controlling terminal
// where it runs as its foreground job. Typed into at the master.
struct Terminal {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : "";
    Terminal() = default;
    ~Terminal() { closeOnce(master); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
};

// The leader of a session on `terminal`, as a shell with job control is:
// the panel (`startPanel`) a job of its own in the terminal's foreground.
// Reports "started PID" once it is, then "status S left" once the panel
// has ended (as namespaceInit does). Never returns.
[[noreturn]] void terminalSession(const std::function<void()> &startPanel, const std::string &terminal, int results)
{
    const auto failed = [&](const char *what) {
        const std::string why = std::string(what) + ": " + strerror(errno);
        (void)!::write(results, why.data(), why.size());
        _exit(1);
    };
    if (setsid() < 0)
        failed("setsid");
    const int tty = ::open(terminal.c_str(), O_RDWR | O_CLOEXEC);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
        failed("TIOCSCTTY");
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        failed("pipe");
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        char c = 0;
        if (::read(go[0], &c, 1) != 1) // (in the foreground by then)
            _exit(1);
        startPanel();
    }
    setpgid(job, job);
    if (tcsetpgrp(tty, job) != 0)
        failed("tcsetpgrp");
    (void)!::write(go[1], "g", 1);
    const std::string started = "started " + std::to_string(job) + "\n";
    (void)!::write(results, started.data(), started.size());
    int status = -1;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    } // (its stops are not reported: no WUNTRACED)
    const std::string report = "status " + std::to_string(status) + " left\n";
    (void)!::write(results, report.data(), report.size());
    _exit(0);
}

// A process's state, as /proc/PID/stat gives it ('T': stopped); 0 when
// it is gone.
char stateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Whether the process's window thread (its main thread) waits in its
// event loop now: blocked in poll over more than one descriptor, as /proc
// shows its system call and arguments (a write waits in a poll of the
// line's descriptor alone until the frame is out). Once it does after a
// write of its own, it has told its keeper that the write is over (on a
// loaded machine, the frame may be on the line well before).
bool waitsInItsLoop(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fds, count;
    if (!(syscall >> number >> fds >> count))
        return false; // ("running", or not to be read)
    bool polls = false;
    for (long poll : {
#ifdef SYS_poll
             static_cast<long>(SYS_poll),
#endif
             static_cast<long>(SYS_ppoll)})
        polls = polls || number == poll;
    return polls && std::stoul(count, nullptr, 16) > 1;
}

// Reads a whole small file (a cgroup's), or empty.
std::string contentsOf(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
bool writeTo(const std::string &path, const std::string &text)
{
    std::ofstream file(path);
    file << text << std::flush;
    return file.good();
}

// The panel's window thread made to stop answering, as `how` says:
// "stop", SIGSTOP to the process; "trace", a ptrace stop of the window
// thread alone (PTRACE_SEIZE and PTRACE_INTERRUPT on the main thread, whose
// TID is the PID); "quota", a CPU quota of 1 ms a second in a cgroup of the
// test's own, shared with four busy loops (the panel moved in once they
// have been throttled). begin() says why not where this test cannot do
// it here; end() lets the panel run again (also when the row ends early).
class Unanswering {
public:
    Unanswering(pid_t panel, const QString &how) : m_panel(panel), m_how(how) {}
    ~Unanswering() { end(); }
    Unanswering(const Unanswering &) = delete;
    Unanswering &operator=(const Unanswering &) = delete;

    std::string begin()
    {
        if (m_how == "stop") {
            m_on = kill(m_panel, SIGSTOP) == 0;
            return m_on ? "" : "SIGSTOP: " + std::string(strerror(errno));
        }
        if (m_how == "trace")
            return trace();
        return starve();
    }
    void end()
    {
        if (!m_on)
            return;
        m_on = false;
        if (m_how == "stop") {
            kill(m_panel, SIGCONT);
        } else if (m_how == "trace") {
            ptrace(PTRACE_DETACH, m_panel, nullptr, nullptr);
        } else {
            writeTo(m_group + (m_v2 ? "/cpu.max" : "/cpu.cfs_quota_us"), m_v2 ? "max 1000000" : "-1");
            for (pid_t hog : m_hogs) {
                kill(hog, SIGKILL);
                waitpid(hog, nullptr, 0);
            }
            writeTo(m_parent + "/cgroup.procs", std::to_string(m_panel));
            pinThreads(m_affinity);
            rmdir(m_group.c_str());
        }
    }

private:
    std::string trace()
    {
        if (ptrace(PTRACE_SEIZE, m_panel, nullptr, nullptr) != 0) {
            const std::string scope = contentsOf("/proc/sys/kernel/yama/ptrace_scope");
            return "no ptrace of the panel here (" + std::string(strerror(errno))
                + (scope.empty() ? std::string(")") : ", Yama's ptrace_scope " + scope.substr(0, 1) + ")");
        }
        int status = 0;
        m_on = ptrace(PTRACE_INTERRUPT, m_panel, nullptr, nullptr) == 0
            && waitpid(m_panel, &status, __WALL) == m_panel && WIFSTOPPED(status);
        if (!m_on) {
            ptrace(PTRACE_DETACH, m_panel, nullptr, nullptr);
            return "PTRACE_INTERRUPT did not stop the window thread";
        }
        return {};
    }
    // Where the test itself is in the cgroup hierarchies: a cgroup beside
    // it under a cgroup v2 whose children may have the cpu controller, or
    // else under cgroup v1's cpu hierarchy.
    std::string starve()
    {
        std::ifstream own("/proc/self/cgroup");
        std::string v2Path, v1Path;
        for (std::string line; std::getline(own, line);) {
            const auto first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers == ",,")
                v2Path = line.substr(second + 1);
            else if (controllers.find(",cpu,") != std::string::npos)
                v1Path = line.substr(second + 1);
        }
        const std::string name = "/panneau16-quota-" + std::to_string(getpid());
        for (const char *root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
            const std::string parent = root + v2Path;
            if (v2Path.empty() || contentsOf(root + std::string("/cgroup.controllers")).empty()
                || (" " + contentsOf(parent + "/cgroup.subtree_control")).find(" cpu") == std::string::npos)
                continue;
            if (mkdir((parent + name).c_str(), 0755) == 0) {
                m_v2 = true;
                return enter(parent, parent + name);
            }
        }
        for (const char *root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            const std::string parent = root + v1Path;
            if (!v1Path.empty() && ::access((parent + "/cpu.cfs_quota_us").c_str(), F_OK) == 0
                && mkdir((parent + name).c_str(), 0755) == 0)
                return enter(parent, parent + name);
        }
        return "no cgroup with the cpu controller of the test's own here (cgroup v2 cpu.max delegated, or cgroup "
               "v1's cpu hierarchy writable)";
    }
    std::string enter(const std::string &parent, const std::string &group)
    {
        m_parent = parent;
        m_group = group;
        const bool limited = m_v2 ? writeTo(group + "/cpu.max", "1000 1000000")
                                  : writeTo(group + "/cpu.cfs_period_us", "1000000")
                && writeTo(group + "/cpu.cfs_quota_us", "1000");
        // All on one CPU: the group's quota is handed to each CPU's queue
        // in slices, and a queue of its own could still have some left.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(sched_getcpu(), 0), &one);
        for (int i = 0; limited && i < 4; ++i) {
            const pid_t hog = fork();
            if (hog == 0) {
                sched_setaffinity(0, sizeof one, &one);
                for (;;) {
                }
            }
            m_hogs.push_back(hog);
            writeTo(group + "/cgroup.procs", std::to_string(hog));
        }
        sched_getaffinity(m_panel, sizeof m_affinity, &m_affinity);
        pinThreads(one);
        m_on = true;
        // The loops spend each second's quota as it comes: once they have
        // been throttled, the group runs 1 ms of each second, and the
        // panel, moved in, is starved from then on (but for the odd slice).
        for (int i = 0; limited && i < 3000 && throttled() <= 0; ++i)
            usleep(1000);
        if (!limited || throttled() <= 0)
            return "the CPU quota did not throttle its cgroup here";
        if (!writeTo(group + "/cgroup.procs", std::to_string(m_panel)))
            return "the panel could not be moved into the starved cgroup: " + std::string(strerror(errno));
        return {};
    }
    // Every thread of the panel's on these CPUs.
    void pinThreads(const cpu_set_t &cpus) const
    {
        for (const QString &task : QDir(QString("/proc/%1/task").arg(m_panel)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(task.toInt(), sizeof cpus, &cpus);
    }
    // How often the group has been throttled.
    long throttled() const
    {
        std::istringstream stat(contentsOf(m_group + "/cpu.stat"));
        long count = -1;
        for (std::string key; stat >> key;)
            if (key == "nr_throttled")
                stat >> count;
        return count;
    }

    pid_t m_panel;
    QString m_how;
    bool m_on = false;
    bool m_v2 = false;
    std::string m_parent, m_group;
    std::vector<pid_t> m_hogs;
    cpu_set_t m_affinity {}; // the panel's before
};

// One row of heldOutputIsSwitchedOff, run: its columns, the world it runs
// in (the board on a pty, an X server, and the window manager or the
// private desktop its launch wants), the panel started there, and the
// ways to work the panel's window. `worked` says whether the outside
// world's tools (xdotool, the private desktop, kill) did their part; a
// step that finds the row cannot run here says why in `whyNot`.
struct Run {
    const Ending ending = column<Ending>("ending");
    // The signal the panel must end by, and how it must end: a row that
    // has seen what it watches, with the panel still running, ends it by
    // SIGTERM.
    int sig = column<int>("sig");
    Expect expect = column<Expect>("expect");
    const Launch launch = column<Launch>("launch");
    const QString command = column<QString>("command");
    const QStringList before = column<QStringList>("before"), during = column<QStringList>("during"),
                      back = column<QStringList>("back");

    // What kind of row it is.
    const bool deadStderr = ending == Ending::DisplayLostDeadStderr;
    const bool closeRow = ending == Ending::CloseWhileKeyHolds || ending == Ending::CloseByKeyWhileMouseHolds;
    const bool quitRow = ending == Ending::QuitWhileKeyHolds || ending == Ending::QuitByKeyWhileMouseHolds;
    const bool inPidNamespace = launch == Launch::PidNamespace || launch == Launch::NoSessionBus;
    const bool keyInterrupted = ending == Ending::KeyHeldInterrupted || ending == Ending::KeyHeldInterruptedFast;
    const bool interrupted = ending == Ending::Interrupted || keyInterrupted;
    const bool locker = interrupted && command == "xtrlock";
    const bool keyHolds = ending == Ending::CloseWhileKeyHolds || ending == Ending::QuitWhileKeyHolds
        || ending == Ending::KeyRepeatUnderLoad || locker || keyInterrupted || ending == Ending::UnansweredKey
        || ending == Ending::XoffAtKeyLetGo;
    const bool xoffAtLetGo = ending == Ending::XoffAtLetGo || ending == Ending::XoffAtKeyLetGo;
    // (the line with "Software" flow control)
    const bool stall = ending == Ending::StalledOffCrash || ending == Ending::StalledOffSignal || xoffAtLetGo;
    // Nothing held: the row quits, or presses only while locked.
    const bool holdsNothing = ending == Ending::Quit || ending == Ending::LockedBeforeOuvrir
        || ending == Ending::LockedWhileClosed || ending == Ending::RefusedWhileLocked;
    // Its end said on the report pipe, by the first process of its PID
    // namespace or by its terminal's session leader.
    const bool reported = inPidNamespace || launch == Launch::Terminal;
    // X's repeat of a held key, where the row wants it (the server starts
    // with it a minute away).
    const std::vector<std::string> repeat = ending == Ending::KeyRepeatUnderLoad ? std::vector<std::string> {"200", "100"}
        : ending == Ending::KeyHeldInterrupted                                   ? std::vector<std::string> {"660", "25"}
        : ending == Ending::KeyHeldInterruptedFast                               ? std::vector<std::string> {"200", "30"}
                                                                                 : std::vector<std::string> {};
    // The desktop's interruption: whether the machine goes down, and what
    // calls it off (the machine woken, the session unlocked, the screen
    // saver off).
    const bool goingDown = command.endsWith(" true");
    const std::string comingBack = goingDown ? QString(command).replace(" true", " false").toStdString()
        : command == "lock"                  ? "unlock"
        : command == "lockedhint"            ? "unlockedhint"
        : command.startsWith("saver ")       ? command.toStdString() + " false"
                                             : "";

    // Its world.
    PtyPair board {false}; // only the master is ours: the port refuses a device others hold
    QTemporaryDir locks;
    QTemporaryFile errors; // the panel's standard error
    XServer x;
    std::optional<WindowManager> windowManager;
    std::optional<DesktopBuses> desktop;
    QTemporaryDir home; // (dbus-launch remembers its buses there)

    // Where its controls are.
    const QPoint configureButton = onPanel("Configuration de la liaison série "),
                 openButton = onPanel("Ouvrir le port de communication série"),
                 closeButton = onPanel("Fermer le port de communication série"), quitButton = onPanel("Quitter"),
                 s3 = onPanel("S3 momentané"), flowControl = onSetup("Flow control"), ok = onSetup("OK");

    // The panel, and what the row has of it.
    pid_t panel = -1;
    int report = -1; // its start's report pipe (ShippedStart)
    int commands[2] = {-1, -1}; // to the first process of its PID namespace: run the command
    std::string wid, dialog; // its window, and its settings dialog
    pid_t keeper = 0, lockerPid = 0;
    FrozenGroup frozenGroup;
    std::string expectedOff = holdsNothing ? "" : "S3F$#";
    std::optional<Terminal> terminal; // Launch::Terminal's
    pid_t job = 0; // there, the panel (its terminal's foreground process group)
    int status = 0; // the panel's, once it has ended
    bool worked = true;
    std::string whyNot;

    Run() = default;
    ~Run()
    {
        closeOnce(report);
        closeOnce(commands[0]);
        closeOnce(commands[1]);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    bool xdotool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "xdotool");
        return run(args, x.display());
    }
    // The visible window of that title, once it is there. (xdotool search
    // --sync waits for it without a bound: the test's own time-out ends a
    // run where it never comes.)
    // The visible window whose name matches, looked for up to 20 s
    // (xdotool's own --sync waits for good).
    bool find(const char *title, std::string &id) const
    {
        return QTest::qWaitFor([&] {
            id.clear();
            return run({"xdotool", "search", "--onlyvisible", "--name", title}, x.display(), &id) && !id.empty();
        }, 20000);
    }
    bool mouse(const std::string &w, QPoint at, const char *action, const char *button = "1") const
    {
        return xdotool({"mousemove", "--sync", "--window", w, std::to_string(at.x()), std::to_string(at.y()), action,
                        button});
    }
    // A button of the pointer where the pointer already is (on S3 since it
    // pressed it): mousemove --sync to the same place would wait out
    // xdotool's 15 s for a move that never comes.
    bool here(const char *action) const { return xdotool({action, "1"}); }
    // Lines for the private desktop, in order: whether it took them all.
    bool tell(const QStringList &lines)
    {
        for (const QString &line : lines)
            if (desktop->send(line.toStdString()) != "ok")
                return false;
        return true;
    }
    bool callOff() { return tell(back.isEmpty() ? QStringList {QString::fromStdString(comingBack)} : back); }
    // A press of the key, or a click where the pointer is (on S3): the
    // line read from the moment it goes down.
    std::string pressAgain()
    {
        worked = worked && (keyHolds ? xdotool({"keydown", "space"}) : here("click"));
        const std::string got = board.read(300, 1);
        if (keyHolds)
            worked = worked && xdotool({"keyup", "space"});
        return got;
    }
    // One press and its release, by the key or the mouse (where the
    // pointer is): the frames from the press on.
    std::string pressOnce()
    {
        worked = worked && (keyHolds ? xdotool({"keydown", "space"}) : here("mousedown"));
        std::string got = worked ? board.read(frameBoundMs, 5) : "";
        worked = worked && (keyHolds ? xdotool({"keyup", "space"}) : here("mouseup"));
        got += board.receive(got.size() == 5 ? 5 : 0, 300, frameBoundMs);
        return got;
    }
    // What the panel has said on its standard error so far.
    QByteArray said() const
    {
        QFile file(errors.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Pressed again until a press comes through (an unlock comes in in its
    // own time): the press's frames.
    std::string pressUntilThrough()
    {
        std::string got;
        for (int i = 0; worked && got.empty() && i < 30; ++i)
            got = pressAgain();
        if (!got.empty())
            got += board.receive(10 - std::min<std::size_t>(got.size(), 10), 200, frameBoundMs);
        return got;
    }
    // The panel and all that is left of it ended at once (a row gone wrong).
    void reap()
    {
        if (panel <= 0)
            return;
        kill(-panel, SIGKILL);
        kill(panel, SIGKILL);
        if (job > 0)
            kill(-job, SIGKILL);
        waitpid(panel, nullptr, 0);
        leftOver(10000);
    }
};

// The row's world: its X server, and the window manager or the private
// desktop its launch wants.
void setUp(Run &r)
{
    QVERIFY(r.errors.open());
    QVERIFY2(!r.x.display().empty(), "Xvfb did not start");
    if (r.launch == Launch::WindowManager) {
        r.windowManager.emplace(r.x.display());
        if (!r.windowManager->running()) {
            r.whyNot = "needs openbox (scripts/test installs it)";
            return;
        }
    }
    if (r.launch == Launch::Desktop) {
        r.desktop.emplace();
        QVERIFY2(r.desktop->ready(), "the private desktop's buses did not start (python3-dbusmock)");
    }
    // Nothing launched proves something only where a bus could be: the
    // bus library's launcher, and the machine's id it names buses by.
    if (r.launch == Launch::NoSessionBus
        && (QStandardPaths::findExecutable("dbus-launch").isEmpty()
            || (!QFile::exists("/etc/machine-id") && !QFile::exists("/var/lib/dbus/machine-id"))))
        r.whyNot = "needs dbus-launch (dbus-x11) and a machine id, for a bus that could be launched";
}

// The launch: the program started the way a system would start it, in a
// process group of its own (its keeper in a session of its own), on the
// row's display, and as its Launch says: in a PID namespace whose first
// process reports, under timeout, where fork() fails, with the private
// desktop's buses, or with no session bus named.
void launchPanel(Run &r)
{
    int stderrPipe[2];
    QVERIFY(pipe2(stderrPipe, O_CLOEXEC) == 0);
    QVERIFY(pipe2(r.commands, O_CLOEXEC) == 0);
    StartOptions how {
        .closed = {r.commands[1]},
        .errors = r.deadStderr ? stderrPipe[1] : r.errors.handle(),
        .environment = {{"DISPLAY", r.x.display()}, {"QT_QPA_PLATFORM", "xcb"}},
    };
    if (r.desktop)
        how.environment.insert(how.environment.end(), {{"DBUS_SYSTEM_BUS_ADDRESS", r.desktop->systemBus()},
                                                       {"DBUS_SESSION_BUS_ADDRESS", r.desktop->sessionBus()},
                                                       {"XDG_SESSION_ID", "c1"}});
    if (r.launch == Launch::NoNewProcesses)
        how.lastly = [] { return forbidNewProcesses() ? std::string() : std::string("no seccomp filter here"); };
    if (r.launch == Launch::NoSessionBus)
        how.environment.insert(how.environment.end(), {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                       {"XDG_RUNTIME_DIR", std::nullopt},
                                                       {"HOME", r.home.path().toStdString()}});
    if (r.inPidNamespace) {
        // In a PID namespace: the child stays outside it, its first
        // process starts the panel and reports on the report pipe.
        how.from = [&r](const std::function<void()> &startPanel, int report) {
            if (unshare(CLONE_NEWPID) != 0) {
                const std::string failed = "unshare(CLONE_NEWPID): " + std::string(strerror(errno));
                (void)!::write(report, failed.data(), failed.size());
                _exit(1);
            }
            const pid_t init = fork();
            if (init == 0)
                namespaceInit(startPanel, r.command.toStdString(), r.commands[0], report);
            _exit(init > 0 && waitpid(init, nullptr, 0) == init ? 0 : 1);
        };
    }
    if (r.launch == Launch::Terminal) {
        // The child stays outside the session; its child leads it.
        r.terminal.emplace();
        QVERIFY2(!r.terminal->slave.empty(), "no pty for the terminal");
        how.from = [&r](const std::function<void()> &startPanel, int report) {
            const pid_t leader = fork();
            if (leader == 0)
                terminalSession(startPanel, r.terminal->slave, report);
            _exit(leader > 0 && waitpid(leader, nullptr, 0) == leader ? 0 : 1);
        };
    }
    std::vector<std::string> argv {PANNEAU16_EXECUTABLE};
    if (r.launch == Launch::Timeout)
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "600"});
    const ShippedStart start = startShippedPanel(r.board.slavePath(), r.locks.path().toStdString(), how, argv);
    r.panel = start.pid;
    r.report = start.report;
    closeOnce(r.commands[0]);
    ::close(stderrPipe[1]);
    ::close(stderrPipe[0]); // nobody reads the panel's standard error now
    QVERIFY(r.report >= 0);
    if (r.inPidNamespace) {
        const std::string said = readLine(r.report, 10000);
        if (said != "started") {
            waitpid(r.panel, nullptr, 0);
            if (said.rfind("mounting /proc", 0) == 0 || said.rfind("unshare", 0) == 0) {
                r.whyNot = "no private PID namespace here: " + said;
                return;
            }
        }
        QVERIFY2(said == "started", said.c_str());
    } else if (r.launch == Launch::Terminal) {
        const std::string said = readLine(r.report, 10000);
        if (said.rfind("started ", 0) != 0)
            waitpid(r.panel, nullptr, 0);
        QVERIFY2(said.rfind("started ", 0) == 0, said.c_str());
        r.job = std::stoi(said.substr(8));
    } else {
        const std::string why = notStarted(start);
        QVERIFY2(why.rfind("exec: ", 0) != 0, why.c_str()); // the program itself did not start
        if (!why.empty())
            r.whyNot = "no private mount namespace here: " + why;
    }
}

// Configures (OK), opens, and holds S3 of the momentary group as the row
// says: by the mouse; by Space, the focus moved there by Tab and X's
// repeat on where the row wants it; or by the mouse with the focus on
// "Fermer" or "Quitter". A row that quits, or is locked before the line
// opens, holds nothing.
void holdS3(Run &r)
{
    r.worked = r.find("^Panneau de commande", r.wid) && r.mouse(r.wid, r.configureButton, "click")
        && r.find("^Setup$", r.dialog)
        // "Software" flow control: one wheel step up from "None"
        && (!r.stall || r.mouse(r.dialog, r.flowControl, "click", "4"))
        && r.mouse(r.dialog, r.ok, "click")
        // The keyboard's focus back on the panel, as a window manager gives
        // it when a dialog closes (there is none here): where the focus lands
        // when the link buttons go disabled depends on whether the window
        // is active by then.
        && r.xdotool({"windowfocus", "--sync", r.wid});
    if (r.worked && r.ending == Ending::KeeperFdLimit) {
        // The keeper cannot take the line's descriptor: it says so, and a
        // new one takes the line.
        const rlimit none {0, 0};
        r.keeper = keeperOf(r.panel);
        r.worked = r.keeper > 0 && prlimit(r.keeper, RLIMIT_NOFILE, &none, nullptr) == 0;
    }
    // (the watch has met the buses and the session once, and is told of
    // nothing while the line is closed)
    if (r.ending == Ending::LockedWhileClosed)
        r.worked = r.worked && r.mouse(r.wid, r.openButton, "click") && r.desktop->inhibitorsBecome(1, 10000)
            && r.mouse(r.wid, r.closeButton, "click") && r.desktop->inhibitorsBecome(0, 10000);
    r.worked = r.worked && r.tell(r.before) && r.mouse(r.wid, r.openButton, "click")
        && (r.holdsNothing || lineOpened(r.board.slavePath()));
    // Once the port is open, the focus is on "Fermer" (it takes the place
    // of the button that had the focus and went disabled); Tab goes on to
    // "Quitter", then row by row.
    if (r.worked && r.keyHolds) {
        // The keyboard's focus to S3 of the momentary group, then the
        // repeat on, where the row wants it.
        r.worked = r.xdotool({"key", "--delay", "5", "--repeat", "52", "Tab"})
            && (r.repeat.empty() || run({"xset", "r", "rate", r.repeat[0], r.repeat[1]}, r.x.display()))
            && r.xdotool({"keydown", "space"});
    } else if (r.worked
               && (r.ending == Ending::CloseByKeyWhileMouseHolds || r.ending == Ending::QuitByKeyWhileMouseHolds)) {
        // (the focus marked as the keyboard's: there and back)
        r.worked = r.xdotool({"key", "--delay", "5", "Tab", "shift+Tab"})
            && (r.ending == Ending::CloseByKeyWhileMouseHolds || r.xdotool({"key", "Tab"}))
            && r.mouse(r.wid, r.s3, "mousedown");
    } else if (r.worked && !r.holdsNothing) {
        r.worked = r.mouse(r.wid, r.s3, "mousedown");
    }
    if (!r.worked)
        r.reap();
    int xStatus = 0;
    QVERIFY2(r.worked, qPrintable("xdotool could not work the panel: " + QString::fromStdString(lastErrors)
                                  + (r.x.endedBy(xStatus) ? QString(" (the X server had ended, status %1: %2)")
                                                                .arg(xStatus).arg(QString::fromStdString(r.x.log()))
                                                          : QString())));
}

// Held: the on frame; nothing while the desktop's lines for the hold come
// in; the sleep lock held while the line is open (where the system bus
// answers: the desktop's rows); a new keeper where the first could not
// take the line.
void expectHeld(Run &r)
{
    if (!r.expectedOff.empty()) {
        const std::string on = r.board.receive(5, 30, frameBoundMs);
        if (on != "S3N$#")
            r.reap();
        QCOMPARE(on, std::string("S3N$#"));
    }
    r.worked = r.worked && r.tell(r.during);
    const std::string meanwhile = r.during.isEmpty() ? std::string() : r.board.receive(0, 300);
    if (!r.worked || !meanwhile.empty())
        r.reap();
    QVERIFY2(r.worked, "the private desktop did not take its lines");
    QCOMPARE(meanwhile, std::string());
    const bool lockChecked = r.desktop && r.interrupted;
    if (lockChecked && !r.desktop->inhibitorsBecome(1, 10000))
        r.reap();
    QVERIFY2(!lockChecked || r.desktop->inhibitorsBecome(1, 0), "no sleep lock while the line is open");
    if (r.ending == Ending::KeeperFdLimit) {
        const pid_t replaced = keeperOf(r.panel, r.keeper);
        if (replaced <= 0)
            r.reap();
        QVERIFY2(replaced > 0, "no new keeper took the line");
    }
}

// Milliseconds since `since`.
long long msSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// XOFF from the board, once the port's line has taken it in: the master,
// in packet mode for the while, hears the slave's output stop
// (TIOCPKT_STOP). Whether it did within `boundMs`.
bool xoffTakenIn(const PtyPair &board, int boundMs)
{
    int on = 1;
    if (ioctl(board.master(), TIOCPKT, &on) != 0 || !board.send("\x13"))
        return false;
    bool stopped = false;
    const auto since = std::chrono::steady_clock::now();
    while (!stopped && msSince(since) < boundMs) {
        pollfd p {board.master(), POLLIN | POLLPRI, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char packet[64];
        const ssize_t n = ::read(board.master(), packet, sizeof packet);
        stopped = n >= 1 && (packet[0] & TIOCPKT_STOP);
        if (n > 1 && packet[0] == TIOCPKT_DATA)
            break; // (data: no frame is due now)
    }
    int off = 0;
    ioctl(board.master(), TIOCPKT, &off);
    return stopped;
}

// The endings that take more than a line, each with what must follow it
// where anything must (the table, endingSteps, holds the others).

// S3 let go while the board holds XOFF, and the panel crashes while its
// off frame is being written; nothing goes out while the line is stopped,
// everything once it goes on.
void crashWhileOffStalls(Run &r)
{
    r.worked = xoffTakenIn(r.board, frameBoundMs) && r.here("mouseup"); // the port's output stopped
    QTest::qSleep(200); // the off frame is being written, and waits
    kill(r.panel, r.sig);
}
void offGoesAtXon(Run &r)
{
    QCOMPARE(r.board.receive(0, 300), std::string());
    r.board.send("\x11"); // XON
}

// The keeper killed, a new one awaited, then the panel ended.
void killKeeperFirst(Run &r)
{
    r.keeper = keeperOf(r.panel);
    r.worked = r.keeper > 0 && kill(r.keeper, SIGKILL) == 0 && keeperOf(r.panel, r.keeper) > 0;
    kill(r.panel, r.sig);
}

// The keeper stopped: 600 presses and releases, the window never waits
// for it; the latest state is S3 held. Killed while that keeper is still
// stopped: the panel has put a new one in its place, which holds the
// latest state; the old one, continued afterwards, adds nothing.
void stopKeeperOverPresses(Run &r)
{
    r.keeper = keeperOf(r.panel);
    r.worked = r.keeper > 0 && kill(r.keeper, SIGSTOP) == 0 && r.here("mouseup");
    const std::string got = r.worked ? r.board.read(frameBoundMs, 5) : "";
    const pid_t clicker = startProgram({"xdotool", "click", "--repeat", "600", "--delay", "1", "1"},
                                       {.environment = {{"DISPLAY", r.x.display()}}});
    std::string pairs;
    for (int quiet = 0; r.worked && pairs.size() < 600 * 10 && quiet < 100;) {
        const std::string more = r.board.read(100);
        quiet = more.empty() ? quiet + 1 : 0;
        pairs += more;
    }
    waitpid(clicker, nullptr, 0);
    std::string expected;
    for (int i = 0; i < 600; ++i)
        expected += "S3N$#S3F$#";
    r.worked = r.worked && got == "S3F$#" && pairs == expected && r.here("mousedown")
        && r.board.receive(5) == "S3N$#";
    if (!r.worked)
        qWarning("after the stop: %s, then %zu bytes", got.c_str(), pairs.size());
    kill(r.panel, r.sig);
    kill(r.keeper, SIGCONT);
}

// Closed or quit while another input holds S3: the off frame at once,
// then the input that held S3 comes up: nothing more, and no error box.
void releasedFirst(Run &r)
{
    const std::string off = r.board.read(frameBoundMs, 5);
    if (r.closeRow) {
        r.worked = r.keyHolds ? r.xdotool({"keyup", "space"}) : r.here("mouseup");
        std::string box;
        const bool errorBox = r.worked && QTest::qWaitFor([&] {
            return run({"xdotool", "search", "--onlyvisible", "--name", "^Panneau16$"}, r.x.display(), &box);
        }, 500);
        r.worked = r.worked && !errorBox && r.mouse(r.wid, r.quitButton, "click");
        if (!r.worked)
            r.reap();
        QVERIFY2(!errorBox, "an error box came up");
        QVERIFY2(r.worked, qPrintable("xdotool: " + QString::fromStdString(lastErrors)));
    }
    QCOMPARE(off, r.expectedOff);
    r.expectedOff.clear();
}

// The board holds XOFF, then the signal: the off frame stalls. Nothing
// goes out; the panel ends by the signal within 3 s of the write
// time-out, then the board lets the keeper's off frame go.
void signalWhileOffStalls(Run &r)
{
    r.worked = xoffTakenIn(r.board, frameBoundMs); // the port's output stopped
    kill(r.panel, r.sig);
}
void endsWithoutTheBoard(Run &r)
{
    const bool ended = QTest::qWaitFor([&] { return waitpid(r.panel, &r.status, WNOHANG) == r.panel; }, 1500 + 3000);
    QCOMPARE(r.board.receive(0, 0), std::string());
    r.board.send("\x11"); // XON
    if (!ended)
        r.reap();
    QVERIFY2(ended, "the panel did not end by the signal");
}

// Space held while X repeats it, with three processes that never sleep,
// for 2 s; then the key comes up: one press, one release. Then SIGTERM.
void repeatUnderLoad(Run &r)
{
    std::vector<pid_t> hogs;
    for (int i = 0; i < 3; ++i) {
        const pid_t hog = fork();
        if (hog == 0)
            for (;;) {
            }
        hogs.push_back(hog);
    }
    const std::string during = r.board.read(2000);
    for (pid_t hog : hogs) {
        kill(hog, SIGKILL);
        waitpid(hog, nullptr, 0);
    }
    r.worked = r.worked && r.xdotool({"keyup", "space"});
    const std::string off = r.board.receive(5, 300, frameBoundMs);
    if (!r.worked || during != "" || off != r.expectedOff)
        r.reap();
    QCOMPARE(during, std::string());
    QCOMPARE(off, r.expectedOff);
    r.expectedOff.clear();
    kill(r.panel, SIGTERM);
    r.sig = SIGTERM;
}

// The keeper frozen (cgroup v2) after the last press: a new keeper, and
// the frozen one gone (killed, it dies at once); then the panel ended.
// The new keeper writes the off frame at once, the old one's cgroup
// still frozen.
void freezeKeeperLast(Run &r)
{
    r.keeper = keeperOf(r.panel);
    r.frozenGroup.path = (::access("/sys/fs/cgroup/unified/cgroup.procs", F_OK) == 0 ? "/sys/fs/cgroup/unified"
                                                                                      : "/sys/fs/cgroup")
        + std::string("/panneau16-endings-") + std::to_string(getpid());
    if (mkdir(r.frozenGroup.path.c_str(), 0755) != 0) {
        r.frozenGroup.path.clear();
        r.reap();
        r.whyNot = "no cgroup v2 of our own here";
        return;
    }
    std::ofstream(r.frozenGroup.path + "/cgroup.procs") << r.keeper << std::flush;
    std::ofstream(r.frozenGroup.path + "/cgroup.freeze") << "1" << std::flush;
    r.worked = r.keeper > 0 && keeperOf(r.panel, r.keeper) > 0 && QTest::qWaitFor([&] {
        return ::access(("/proc/" + std::to_string(r.keeper)).c_str(), F_OK) != 0
            || waitpid(r.keeper, nullptr, WNOHANG) == r.keeper;
    }, 5000);
    kill(r.panel, r.sig);
}
void frozenKeeperReplaced(Run &r)
{
    const std::string got = r.board.read(1000, 5);
    std::ifstream state(r.frozenGroup.path + "/cgroup.freeze");
    std::string said;
    state >> said;
    QCOMPARE(said, std::string("1"));
    QCOMPARE(got, r.expectedOff);
    r.expectedOff.clear();
}

// The keeper stopped after the last press, nothing pressed after it: the
// panel notices by itself and replaces the keeper, which writes the off
// frame at once as the panel ends.
void stopKeeperLast(Run &r)
{
    r.keeper = keeperOf(r.panel);
    r.worked = r.keeper > 0 && kill(r.keeper, SIGSTOP) == 0 && keeperOf(r.panel, r.keeper) > 0;
    kill(r.panel, r.sig);
}
void stoppedKeeperReplaced(Run &r)
{
    QCOMPARE(r.board.read(1000, 5), r.expectedOff);
    r.expectedOff.clear();
    kill(r.keeper, SIGCONT);
}

// Locked by `before` as the line opened: once the watch has the sleep
// lock, a click on S3 sends nothing; `command` unlocks, and a click
// (clicked until the unlock has come in) works again; then "Quitter".
void clickWhileLocked(Run &r)
{
    r.worked = r.desktop->inhibitorsBecome(1, 10000) && r.mouse(r.wid, r.s3, "click");
    const std::string whileLocked = r.board.receive(0, 500);
    r.worked = r.worked && r.desktop->send(r.command.toStdString()) == "ok";
    const std::string unlocked = r.pressUntilThrough();
    r.worked = r.worked && r.mouse(r.wid, r.quitButton, "click");
    if (!r.worked || !whileLocked.empty() || unlocked != "S3N$#S3F$#")
        r.reap();
    QCOMPARE(whileLocked, std::string());
    QCOMPARE(unlocked, std::string("S3N$#S3F$#"));
}

// The desktop takes the hold away as `command` says: a screen locker, a
// command for xdotool ("x: ARGS", WID the window), or a line for the
// private desktop.
void interrupt(Run &r)
{
    if (r.locker) {
        r.lockerPid = startLocker(r.x.display());
        r.worked = r.lockerPid > 0;
    } else if (r.command.startsWith("x: ")) {
        std::vector<std::string> args;
        for (const QString &word : r.command.mid(3).split(' '))
            args.push_back(word == "WID" ? r.wid : word.toStdString());
        r.worked = r.xdotool(args);
    } else {
        r.worked = r.desktop->send(r.command.toStdString()) == "ok";
    }
}

// With the private desktop, the line closed: the lock goes. Where the
// machine goes down while the line is open and comes back while it is
// closed, the line opened again takes the lock again. Then "Quitter".
// Without the desktop, the panel ended by SIGTERM.
void closeAndQuit(Run &r)
{
    if (!r.desktop) {
        kill(r.panel, SIGTERM);
        r.sig = SIGTERM;
        return;
    }
    if (r.goingDown)
        r.worked = r.worked && r.desktop->send(r.command.toStdString()) == "ok" && r.desktop->inhibitorsBecome(0, 10000)
            && r.mouse(r.wid, r.closeButton, "click") && r.callOff() && r.mouse(r.wid, r.openButton, "click")
            && r.desktop->inhibitorsBecome(1, 10000);
    r.worked = r.worked && r.mouse(r.wid, r.closeButton, "click") && r.desktop->inhibitorsBecome(0, 10000)
        && r.mouse(r.wid, r.quitButton, "click");
}

// After the interruption: the off frame at once, and nothing more when
// the input lets go; after sleep or shutdown the lock goes, and comes
// back (with nothing sent) when they are called off. A key held meanwhile
// is repeated by X all along: nothing at any of its repeats. The hold is
// spent: a new press works only once the desktop is back.
void interruptionSpendsHold(Run &r)
{
    const std::string off = r.board.receive(5, 200, frameBoundMs);
    const std::string whileRepeating = r.keyInterrupted ? r.board.receive(0, 1500) : std::string();
    const bool lockGone = !r.goingDown || r.desktop->inhibitorsBecome(0, 10000);
    const bool lockBack = !r.goingDown || (r.callOff() && r.desktop->inhibitorsBecome(1, 10000));
    // A key still down when the session comes back is still repeated:
    // it turns nothing on again (the unlock's own time is within the
    // spell watched).
    const bool unlockedWhileHeld = !r.keyInterrupted || r.goingDown || r.comingBack.empty() || r.callOff();
    const std::string afterWaking = r.board.receive(0, r.keyInterrupted ? 1500 : 300);
    r.worked = unlockedWhileHeld && r.xdotool({r.keyHolds ? "keyup" : "mouseup", r.keyHolds ? "space" : "1"});
    const std::string afterRelease = r.board.receive(0, 300);
    if (r.lockerPid > 0) {
        kill(r.lockerPid, SIGKILL);
        waitpid(r.lockerPid, nullptr, 0);
    }
    std::string whileLocked, unlocked = "S3N$#S3F$#";
    if (r.desktop && !r.goingDown && !r.comingBack.empty() && !r.keyInterrupted) {
        // Locked, a click turns nothing on; unlocked, one does again
        // (clicked until the unlock has come in, in its own time).
        // (the pointer is still on S3)
        whileLocked = r.pressAgain();
        whileLocked += r.board.receive(0, 300);
        r.worked = r.worked && r.callOff();
        unlocked = r.pressUntilThrough();
    } else if (r.desktop && (r.keyInterrupted || r.goingDown)) {
        // Back again, the key let go and pressed anew works; woken, a
        // click does.
        unlocked = r.pressUntilThrough();
    } else if (r.keyInterrupted) {
        // The locker gone, or the window shown again, and the keyboard's
        // focus back on it: the key let go and pressed anew works.
        if (r.command.startsWith("x: windowunmap"))
            r.worked = r.worked && r.xdotool({"windowmap", "--sync", r.wid});
        r.worked = r.worked && r.xdotool({"windowfocus", "--sync", r.wid});
        unlocked = r.pressUntilThrough();
    }
    closeAndQuit(r);
    if (off != r.expectedOff || !r.worked)
        r.reap();
    QCOMPARE(off, r.expectedOff);
    QCOMPARE(whileRepeating, std::string());
    QVERIFY2(lockGone, "the sleep lock was kept");
    QVERIFY2(lockBack, "the sleep lock was not taken again");
    QCOMPARE(afterWaking, std::string());
    QCOMPARE(afterRelease, std::string());
    QCOMPARE(whileLocked, std::string());
    QCOMPARE(unlocked, std::string("S3N$#S3F$#"));
    QVERIFY2(r.worked, qPrintable("xdotool, or the lock after Fermer: " + QString::fromStdString(lastErrors)));
    r.expectedOff.clear();
}

// An ignored signal: nothing happens; the operator lets go, and the off
// frame follows. Then SIGTERM.
void survives(Run &r)
{
    QCOMPARE(r.board.receive(0, 500), std::string());
    QCOMPARE(waitpid(r.panel, nullptr, WNOHANG), 0);
    QVERIFY(r.here("mouseup"));
    QCOMPARE(r.board.receive(5), std::string("S3F$#"));
    kill(r.panel, SIGTERM);
    r.expectedOff.clear();
    r.sig = SIGTERM;
    r.expect = Expect::KilledBySignal;
}

// What the panel says on its standard error when it finds that its keeper
// switched off what it held while it did not answer.
constexpr const char *UnansweredLine = "panneau16: the panel did not answer: its line keeper switched off";

// S3 held, the window thread made to stop answering (`command`), and S3
// let go meanwhile (the let-go waits in X's queue for the window): the
// keeper's off frame within 0.5 s of the last sign of life (at or before
// the stall's start; for a quota, within the watch's grace after it). Run again, the panel takes in what the
// keeper did (said once on its standard error), and nothing comes on
// without a new press: not the let-go, nor a press made meanwhile; a new
// press and release works. Then SIGTERM.
void letGoUnanswered(Run &r)
{
    // (the panel's write of the on frame over, as its keeper knows: a
    // window stopped within a write has that write's time-out more)
    if (!QTest::qWaitFor([&] { return waitsInItsLoop(r.panel); }, frameBoundMs)) {
        r.reap();
        r.whyNot = "the window thread's system call cannot be read here (/proc/PID/syscall)";
        return;
    }
    Unanswering stall(r.panel, r.command);
    r.whyNot = stall.begin();
    if (!r.whyNot.empty()) {
        stall.end();
        r.reap();
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    // (started, not waited for: the frame's time is read as it comes)
    const pid_t letGo = startProgram({"xdotool", r.keyHolds ? "keyup" : "mouseup", r.keyHolds ? "space" : "1"},
                                     {.environment = {{"DISPLAY", r.x.display()}}});
    const std::string off = r.board.read(frameBoundMs, 5);
    const long long offMs = msSince(began);
    int status = 0;
    r.worked = waitpid(letGo, &status, 0) == letGo && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r.ending == Ending::UnansweredPressedAgain)
        r.worked = r.worked && r.here("mousedown");
    const std::string stalled = r.board.receive(0, 300);
    stall.end();
    const bool told = QTest::qWaitFor([&] { return r.said().contains(UnansweredLine); }, frameBoundMs);
    // (a starved window may yet have let go by itself in a slice it had)
    if (off == "S3F$#")
        qInfo("%s: the off frame %lld ms after the stall began; %s", qPrintable(r.command), offMs,
              told ? "the keeper's watch had fired" : "the window let go by itself");
    const std::string caughtUp = r.board.receive(0, 500);
    if (r.ending == Ending::UnansweredPressedAgain)
        r.worked = r.worked && r.here("mouseup");
    const std::string released = r.board.receive(0, 300);
    const std::string again = r.pressOnce();
    if (!r.worked || off != "S3F$#")
        r.reap();
    QCOMPARE(off, std::string("S3F$#"));
    // (a starved window may have its group's slice of the next second
    // before the watch fires: its last sign of life then comes up to the
    // watch's 0.4 s after the stall began)
    const long long boundMs = r.command == "quota" ? 500 + 400 : 500;
    QVERIFY2(offMs <= boundMs, qPrintable(QString("the off frame came %1 ms after the stall began").arg(offMs)));
    QVERIFY2(r.worked, qPrintable("xdotool: " + QString::fromStdString(lastErrors)));
    QCOMPARE(stalled, std::string());
    QVERIFY2(told || r.command == "quota", r.said().constData());
    QCOMPARE(r.said().count(UnansweredLine), told ? 1 : 0);
    QCOMPARE(caughtUp, std::string());
    QCOMPARE(released, std::string());
    QCOMPARE(again, std::string("S3N$#S3F$#"));
    r.expectedOff.clear();
    kill(r.panel, SIGTERM);
}

// Ctrl+Z typed into the panel's terminal while S3 is held: the off frame
// is on the line before the panel is stopped (its state read before the
// line: what it had written before the stop is there by then); stopped,
// nothing more (the keeper has nothing armed to fire), and S3 let go
// meanwhile. `fg` continues its process group: the let-go sends nothing,
// a new press works. Then SIGTERM.
void stopFromTerminal(Run &r)
{
    r.worked = ::write(r.terminal->master, "\x1a", 1) == 1;
    std::string beforeStop, atStop;
    const bool stopped = r.worked && QTest::qWaitFor([&] {
        const bool isStopped = stateOf(r.job) == 'T';
        (isStopped ? atStop : beforeStop) += r.board.available();
        return isStopped;
    }, frameBoundMs);
    r.worked = r.worked && r.here("mouseup");
    const std::string whileStopped = r.board.receive(0, 1000);
    const bool stillStopped = stateOf(r.job) == 'T';
    kill(-r.job, SIGCONT);
    const bool continued = QTest::qWaitFor([&] { return stateOf(r.job) != 'T'; }, frameBoundMs);
    const std::string continuedLine = r.board.receive(0, 500);
    const std::string again = r.pressOnce();
    if (!stopped || !continued || !r.worked)
        r.reap();
    QVERIFY2(stopped, qPrintable("not stopped by Ctrl+Z; the line had " + QString::fromStdString(beforeStop)));
    QCOMPARE(beforeStop + atStop, std::string("S3F$#"));
    QCOMPARE(whileStopped, std::string());
    QVERIFY(stillStopped);
    QVERIFY2(continued, "SIGCONT did not continue the panel");
    QCOMPARE(continuedLine, std::string());
    QVERIFY2(r.worked, qPrintable("xdotool: " + QString::fromStdString(lastErrors)));
    QVERIFY2(!r.said().contains(UnansweredLine), r.said().constData());
    QCOMPARE(again, std::string("S3N$#S3F$#"));
    r.expectedOff.clear();
    kill(r.job, SIGTERM);
}

// The panel's error boxes on the display now.
int boxesOn(const Run &r)
{
    std::string ids;
    runWith({"xdotool", "search", "--onlyvisible", "--name", "^Panneau16$"}, {{"DISPLAY", r.x.display()}}, &ids);
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}
// Closes the box `id` by its default button (Return, its window given the
// keyboard's focus): whether it went.
bool dismiss(const Run &r, const std::string &id)
{
    return r.xdotool({"windowfocus", "--sync", id}) && r.xdotool({"key", "Return"})
        && QTest::qWaitFor([&] { return boxesOn(r) == 0; }, frameBoundMs);
}

// S3 held, the board holds XOFF as it is let go: the off frame cannot go
// (its write times out: one box), and is owed. XON `seconds` after the
// let-go, the box up or dismissed by then: the off frame within 1 s, and
// nothing more; never a second box. Then SIGTERM.
void letGoUnderXoff(Run &r)
{
    char box[16] = {};
    int seconds = 0;
    std::sscanf(r.command.toLatin1().constData(), "%15s %d", box, &seconds);
    const bool dismissed = std::string(box) == "dismissed";
    const bool stopped = xoffTakenIn(r.board, frameBoundMs);
    const auto letGo = std::chrono::steady_clock::now();
    r.worked = stopped && (r.keyHolds ? r.xdotool({"keyup", "space"}) : r.here("mouseup"));
    std::string id;
    const bool boxUp = r.worked && r.find("^Panneau16$", id);
    const int boxesUp = boxesOn(r);
    r.worked = r.worked && (!dismissed || dismiss(r, id));
    const int boxesBeforeXon = boxesOn(r);
    // (the row's own spell of XOFF, not a wait for a result)
    while (msSince(letGo) < seconds * 1000LL)
        QTest::qWait(50);
    const std::string underXoff = r.board.available();
    const bool xon = r.board.send("\x11");
    const auto since = std::chrono::steady_clock::now();
    const std::string off = r.board.read(frameBoundMs, 5);
    const long long offMs = msSince(since);
    const std::string more = r.board.receive(0, 500);
    const int boxesAfter = boxesOn(r);
    qInfo("the off frame %lld ms after XON", offMs);
    r.worked = r.worked && (dismissed || !boxUp || dismiss(r, id));
    if (!r.worked || off != "S3F$#")
        r.reap();
    QVERIFY2(stopped, "the line did not take the XOFF in");
    QVERIFY2(boxUp, "no error box for the write that timed out");
    QVERIFY2(xon && r.worked, qPrintable("xdotool: " + QString::fromStdString(lastErrors)));
    QCOMPARE(underXoff, std::string());
    QCOMPARE(off, std::string("S3F$#"));
    QVERIFY2(offMs <= 1000, qPrintable(QString("the off frame came %1 ms after XON").arg(offMs)));
    QCOMPARE(more, std::string());
    QCOMPARE(boxesUp, 1);
    QCOMPARE(boxesBeforeXon, dismissed ? 0 : 1);
    QCOMPARE(boxesAfter, boxesBeforeXon);
    r.expectedOff.clear();
    kill(r.panel, SIGTERM);
}

// The window as the X server shows it (a null image where it cannot be
// had: no XCB here).
QImage grabWindow(const std::string &display, const std::string &id)
{
    QImage image;
#ifdef PANNEAU16_ENDINGS_XCB
    xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t window = static_cast<xcb_window_t>(std::stoul(id));
    xcb_get_geometry_reply_t *geometry
        = xcb_connection_has_error(c) ? nullptr : xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_get_image_reply_t *pixels
        = geometry ? xcb_get_image_reply(c,
                                         xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                                       geometry->height, ~0u),
                                         nullptr)
                   : nullptr;
    // (depth 24: 32 bits a pixel, as QImage's RGB32 has them)
    if (pixels && pixels->depth == 24
        && xcb_get_image_data_length(pixels) == geometry->width * geometry->height * 4)
        image = QImage(xcb_get_image_data(pixels), geometry->width, geometry->height, QImage::Format_RGB32).copy();
    free(pixels);
    free(geometry);
    xcb_disconnect(c);
#else
    (void)display;
    (void)id;
#endif
    return image;
}

// Locked while the line is open: the window shows why a press is refused
// (beside the link buttons, where the built window has the sign), and a
// click on S3 sends nothing; unlocked, the sign goes (the place as it was
// before the lock) and a click works. The images are left in the
// temporary directory, to be looked at. Then "Quitter".
void refusedWhileLocked(Run &r)
{
    const QRect place = windows().panel.RefusedSign->geometry();
    const auto signAt = [&] { return grabWindow(r.x.display(), r.wid).copy(place); };
    const QString stem = QDir::temp().filePath(QString("panneau16-refused-%1-").arg(getuid())); // (the last run's)
    if (grabWindow(r.x.display(), r.wid).isNull()) {
        r.reap();
        r.whyNot = "the window cannot be read from the X server here (built without XCB)";
        return;
    }
    // The place once it is drawn other than `unlike`: the same from one
    // look to the next.
    const auto settledUnlike = [&](const QImage &unlike, QImage &settled) {
        QImage last;
        return QTest::qWaitFor([&] {
            const QImage now = signAt();
            const bool same = now != unlike && now == last;
            (same ? settled : last) = now;
            return same;
        }, frameBoundMs);
    };
    // (the line open: the sleep lock taken, the signs of an open line up)
    QImage before, locked;
    r.worked = r.desktop->inhibitorsBecome(1, 10000) && settledUnlike(QImage(), before)
        && r.desktop->send(r.command.toStdString()) == "ok";
    const bool shown = r.worked && settledUnlike(before, locked);
    grabWindow(r.x.display(), r.wid).save(stem + "locked.png");
    r.worked = r.worked && r.mouse(r.wid, r.s3, "click");
    const std::string whileLocked = r.board.receive(0, 500);
    const QImage atClick = signAt();
    const bool stillShown = atClick == locked;
    if (!stillShown) {
        locked.save(stem + "sign-locked.png");
        atClick.save(stem + "sign-at-click.png");
    }
    r.worked = r.worked && r.desktop->send(r.comingBack) == "ok";
    const bool gone = r.worked && QTest::qWaitFor([&] { return signAt() == before; }, frameBoundMs);
    grabWindow(r.x.display(), r.wid).save(stem + "unlocked.png");
    qInfo("the window locked and unlocked: %slocked.png, %sunlocked.png", qPrintable(stem), qPrintable(stem));
    const std::string unlocked = r.pressUntilThrough();
    r.worked = r.worked && r.mouse(r.wid, r.quitButton, "click");
    if (!r.worked || !shown || !gone)
        r.reap();
    QVERIFY2(shown, "no sign in the window while the session is locked");
    QVERIFY2(stillShown, "the sign went at the refused click");
    QCOMPARE(whileLocked, std::string());
    QVERIFY2(gone, "the sign stayed after the unlock");
    QCOMPARE(unlocked, std::string("S3N$#S3F$#"));
    QVERIFY2(r.worked, qPrintable("xdotool, or the private desktop: " + QString::fromStdString(lastErrors)));
}

// What each ending does once S3 is held, and what must follow it before
// the panel's end is judged (where anything must).
struct EndingSteps {
    void (*end)(Run &);
    void (*after)(Run &) = nullptr;
};
const std::map<Ending, EndingSteps> endingSteps {
    {Ending::Signal, {[](Run &r) { kill(r.panel, r.sig); }}},
    {Ending::GroupSignal, {[](Run &r) { kill(-r.panel, r.sig); }}},
    {Ending::DisplayLost, {[](Run &r) { r.x.end(); }}},
    {Ending::DisplayLostDeadStderr, {[](Run &r) { r.x.end(); }}},
    {Ending::StalledOffCrash, {crashWhileOffStalls, offGoesAtXon}},
    {Ending::Quit, {[](Run &r) { r.worked = r.mouse(r.wid, r.quitButton, "click"); }}},
    // (the first process of the panel's PID namespace runs `command`)
    {Ending::ByName, {[](Run &r) { r.worked = ::write(r.commands[1], "k", 1) == 1; }}},
    {Ending::TimeoutFires, {[](Run &r) { kill(r.panel, SIGALRM); }}}, // as if its time ran out
    {Ending::KeeperKilledFirst, {killKeeperFirst}},
    {Ending::KeeperStopped, {stopKeeperOverPresses}},
    {Ending::KeeperFdLimit, {[](Run &r) { kill(r.panel, r.sig); }}},
    {Ending::CloseWhileKeyHolds, {[](Run &r) { r.worked = r.mouse(r.wid, r.closeButton, "click"); }, releasedFirst}},
    {Ending::QuitWhileKeyHolds, {[](Run &r) { r.worked = r.mouse(r.wid, r.quitButton, "click"); }, releasedFirst}},
    {Ending::CloseByKeyWhileMouseHolds, {[](Run &r) { r.worked = r.xdotool({"key", "Return"}); }, releasedFirst}},
    {Ending::QuitByKeyWhileMouseHolds, {[](Run &r) { r.worked = r.xdotool({"key", "space"}); }, releasedFirst}},
    {Ending::StalledOffSignal, {signalWhileOffStalls, endsWithoutTheBoard}},
    {Ending::KeyRepeatUnderLoad, {repeatUnderLoad}},
    {Ending::KeeperFrozenLast, {freezeKeeperLast, frozenKeeperReplaced}},
    {Ending::KeeperStoppedLast, {stopKeeperLast, stoppedKeeperReplaced}},
    {Ending::Interrupted, {interrupt, interruptionSpendsHold}},
    {Ending::KeyHeldInterrupted, {interrupt, interruptionSpendsHold}},
    {Ending::KeyHeldInterruptedFast, {interrupt, interruptionSpendsHold}},
    {Ending::LockedBeforeOuvrir, {clickWhileLocked}},
    {Ending::LockedWhileClosed, {clickWhileLocked}},
    {Ending::Unanswered, {letGoUnanswered}},
    {Ending::UnansweredKey, {letGoUnanswered}},
    {Ending::UnansweredPressedAgain, {letGoUnanswered}},
    {Ending::TerminalStop, {stopFromTerminal}},
    {Ending::XoffAtLetGo, {letGoUnderXoff}},
    {Ending::XoffAtKeyLetGo, {letGoUnderXoff}},
    {Ending::RefusedWhileLocked, {refusedWhileLocked}},
};

// The end: the off frame, and nothing else, within 3 s; the panel ended
// as the row expects, and its keeper gone within 3 s; said on standard
// error what must be said, and nothing else of note; the port free.
void expectEnd(Run &r)
{
    const std::string off = r.expectedOff.empty() ? r.board.receive(0, 200) : r.board.receive(5, 200, frameBoundMs);
    if (r.launch == Launch::NoSessionBus)
        closeOnce(r.commands[1]); // (no command to run in it)
    if (r.reported) {
        // Its first process, or its session's leader, reports once it is gone.
        const std::string done = readLine(r.report, 15000);
        int panelStatus = -1;
        char left[128] = {};
        const bool parsed = std::sscanf(done.c_str(), "status %d left%127[^\n]", &panelStatus, left) >= 1;
        waitpid(r.panel, nullptr, 0);
        QVERIFY2(parsed, qPrintable("the namespace reported: " + QString::fromStdString(done)));
        QVERIFY2(!left[0], qPrintable(QString("processes of the panel left:") + left));
        r.status = panelStatus;
    } else {
        for (int i = 0; i < 200 && waitpid(r.panel, &r.status, WNOHANG) == 0; ++i)
            QTest::qSleep(50);
        if (!WIFEXITED(r.status) && !WIFSIGNALED(r.status))
            r.reap();
    }
    closeOnce(r.report);
    closeOnce(r.commands[1]);
    const std::string left = leftOver(10000);
    QCOMPARE(off, r.expectedOff);
    const QString status = QString("status %1").arg(r.status);
    switch (r.expect) {
    case Expect::KilledBySignal:
        QVERIFY2(WIFSIGNALED(r.status), qPrintable(status));
        QCOMPARE(WTERMSIG(r.status), r.sig);
        break;
    case Expect::Exited: QVERIFY2(WIFEXITED(r.status), qPrintable(status)); break;
    case Expect::ExitedCleanly: QVERIFY2(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0, qPrintable(status)); break;
    case Expect::Survives:
    case Expect::Any: break;
    }
    QVERIFY2(left.empty(), qPrintable("processes of the panel left:" + QString::fromStdString(left)));

    // Without a keeper, the panel says so on its standard error; with one, not.
    QFile said(r.errors.fileName());
    QVERIFY(said.open(QIODevice::ReadOnly));
    const QByteArray stderrText = said.readAll();
    const bool toldNoKeeper = stderrText.contains("no line keeper");
    QCOMPARE(toldNoKeeper, r.launch == Launch::NoNewProcesses);
    // Without buses, or with them, nothing is said of them, nor of the
    // thread that watches them.
    QVERIFY2(!stderrText.toLower().contains("dbus") && !stderrText.contains("D-Bus")
                 && !stderrText.contains("QObject::"),
             stderrText.constData());
    // The off frame that could not go is said on standard error, in no box.
    if (r.ending == Ending::StalledOffSignal)
        QVERIFY2(stderrText.contains("panneau16: WriteFile function failed (win error code: 110)"),
                 stderrText.constData());

    // The port is free: no lock file left, and another port opens it.
    QCOMPARE(QDir(r.locks.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    seriallink::TComPort again;
    again.SetLockDirectory(r.locks.path().toStdString());
    QCOMPARE(openOn(again, r.board.slavePath()), std::string());
}

} // namespace

// Runs one step of a row: the test ends where the step failed a check,
// and is skipped where the step found that the row cannot run here.
#define STEP(run, call)                                                                                                \
    do {                                                                                                               \
        CHECKED(call);                                                                                                 \
        if (!(run).whyNot.empty())                                                                                     \
            QSKIP(qPrintable(QString::fromStdString((run).whyNot)));                                                   \
    } while (false)

// The world set up and the panel launched, S3 held, the ending, and what
// must follow it: the off frame follows the on frame, the process ends as
// the ending would have it, and the port is free.
void TestEndings::heldOutputIsSwitchedOff()
{
    Run r;
    STEP(r, setUp(r));
    STEP(r, launchPanel(r));
    STEP(r, holdS3(r));
    STEP(r, expectHeld(r));
    const EndingSteps &steps = endingSteps.at(r.ending);
    STEP(r, steps.end(r));
    if (!r.worked)
        r.reap();
    QVERIFY2(r.worked, qPrintable("xdotool: " + QString::fromStdString(lastErrors)));
    if (r.expect == Expect::Survives)
        CHECKED(survives(r));
    else if (steps.after)
        CHECKED(steps.after(r));
    expectEnd(r);
}

// On Wayland, losing the compositor makes Qt end the process with _exit(),
// which runs none of the program's code: the panel ends, its guard leaves,
// and nothing of the panel is left. (No input can be injected into a
// headless weston, so nothing is held here; the guard's off frame for such
// an ending is the SIGKILL row's.)
void TestEndings::waylandCompositorLost()
{
    if (!TShare::fromEnvironment().first())
        QSKIP("the first share of the endings' table runs this");
    if (QStandardPaths::findExecutable("weston").isEmpty())
        QSKIP("needs weston (scripts/test installs it)");
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto startIn = [&](const std::vector<std::string> &argv, const char *platform) {
        StartOptions how {.withoutTheMachinesBuses = true,
                          .environment = {{"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().toStdString()},
                                          {"WAYLAND_DISPLAY", "panneau16-test"},
                                          {"DISPLAY", std::nullopt}}};
        if (platform)
            how.environment.push_back({"QT_QPA_PLATFORM", platform});
        return startProgram(argv, how);
    };
    const pid_t weston = startIn({"weston", "--backend=headless-backend.so", "--socket=panneau16-test",
                                  "--idle-time=0", "--no-config"},
                                 nullptr);
    const QString socket = runtime.filePath("panneau16-test");
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
        QTest::qSleep(50);
    if (!QFileInfo::exists(socket)) {
        kill(weston, SIGKILL);
        waitpid(weston, nullptr, 0);
        QSKIP("weston's headless backend did not start here");
    }
    const pid_t panel = startIn({PANNEAU16_EXECUTABLE}, "wayland");
    // Its window is up once it has drawn; give it the time a start takes.
    QTest::qSleep(1500);
    int status = 0;
    const bool runningBefore = waitpid(panel, &status, WNOHANG) == 0;
    kill(weston, SIGTERM);
    waitpid(weston, nullptr, 0);
    for (int i = 0; i < 60 && runningBefore && waitpid(panel, &status, WNOHANG) == 0; ++i)
        QTest::qSleep(50);
    const bool ended = WIFEXITED(status) || WIFSIGNALED(status);
    if (!ended) {
        kill(panel, SIGKILL);
        waitpid(panel, nullptr, 0);
    }
    const std::string left = leftOver(10000);
    QVERIFY2(runningBefore, qPrintable(QString("the panel did not run on Wayland (status %1)").arg(status)));
    QVERIFY2(ended, "the panel outlived its compositor");
    QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
    QVERIFY2(left.empty(), qPrintable("processes of the panel left:" + QString::fromStdString(left)));
}

// Started where there is no display to be had: one plain line on standard
// error, status 1, no abort and no core, and its keeper gone with it.
// The window manager gets the window icon, compiled in, at every size.
void TestEndings::windowIconOnX()
{
    if (!TShare::fromEnvironment().first())
        QSKIP("the first share of the endings' table runs this");
    XServer x;
    QVERIFY2(!x.display().empty(), "Xvfb did not start");
    const pid_t panel = startProgram({PANNEAU16_EXECUTABLE},
                                     {.withoutTheMachinesBuses = true,
                                      .environment = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}}});
    std::string window, icon;
    const bool found = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Panneau de commande"},
                           x.display(), &window);
    if (found)
        runWith({"xprop", "-id", window, "_NET_WM_ICON"}, {{"DISPLAY", x.display()}}, &icon);
    kill(panel, SIGTERM);
    waitpid(panel, nullptr, 0);
    leftOver(10000);
    QVERIFY2(found, qPrintable(QString::fromStdString(lastErrors)));
    for (int size : {16, 24, 32, 48, 64})
        QVERIFY2(icon.find(QString("Icon (%1 x %1)").arg(size).toStdString()) != std::string::npos, icon.c_str());
}

void TestEndings::noDisplay_data()
{
    QTest::addColumn<QString>("display");        // DISPLAY, or empty for none
    QTest::addColumn<QString>("waylandDisplay"); // WAYLAND_DISPLAY, or empty for none
    QTest::addColumn<QString>("platform");       // QT_QPA_PLATFORM, or empty for the toolkit's choice
    const QString noServer = QString(":%1").arg(freeDisplay());
    QTest::newRow("no display at all") << "" << "" << "";
    QTest::newRow("X: no server there") << noServer << "" << "";
    QTest::newRow("X: no server there, the platform named") << noServer << "" << "xcb";
    QTest::newRow("Wayland: no compositor there") << "" << "panneau16-nowhere" << "";
    QTest::newRow("Wayland: no compositor there, the platform named") << "" << "panneau16-nowhere" << "wayland";
}

void TestEndings::noDisplay()
{
    if (!TShare::fromEnvironment().first())
        QSKIP("the first share of the endings' table runs this");
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platform);
    QTemporaryDir runtime;
    int err[2];
    QVERIFY(pipe2(err, O_CLOEXEC) == 0);
    const auto valueOf = [](const QString &value) {
        return value.isEmpty() ? std::nullopt : std::optional(value.toLocal8Bit().toStdString());
    };
    const char *asan = getenv("ASAN_OPTIONS");
    const pid_t panel = startProgram(
        {PANNEAU16_EXECUTABLE},
        {.errors = err[1],
         .prepare =
             [] {
                 const rlimit noCore {0, 0};
                 setrlimit(RLIMIT_CORE, &noCore);
                 return std::string();
             },
         .withoutTheMachinesBuses = true,
         .environment = {{"DISPLAY", valueOf(display)},
                         {"WAYLAND_DISPLAY", valueOf(waylandDisplay)},
                         {"QT_QPA_PLATFORM", valueOf(platform)},
                         {"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().toStdString()},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}}});
    ::close(err[1]);
    const std::string said = readAll(err[0]);
    int status = 0;
    waitpid(panel, &status, 0);
    const std::string left = leftOver(10000);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 1, qPrintable(QString("status %1").arg(status)));
    QCOMPARE(QString::fromStdString(said),
             QString("panneau16: no graphical display found: start it in a desktop session (X11 or Wayland), "
                     "or over ssh with X forwarding (ssh -X)\n"));
    QVERIFY2(left.empty(), qPrintable("processes of the panel left:" + QString::fromStdString(left)));
}

QTEST_MAIN(TestEndings)
#include "tst_endings.moc"
