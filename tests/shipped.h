#pragma once
// The shipped executable, started as a system would start it, for the tests
// of its process: started by one helper (startProgram, through which
// runWith also runs programs beside it to their end), a pty slave bound
// over /dev/ttyS0 in a private mount namespace (startShippedPanel, the
// launch of the tests that end it), its processes found and
// reaped, and where its controls are (from the windows built here,
// offscreen, as the program builds them, found by their accessible names).

#include "forminternals.h"
#include "comsetupfrm.h"
#include "coprocess.h"
#include "keepername.h"
#include "privatemounts.h"
#include "unit1.h"
#include "widgetplaces.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// What the last program run said on its standard error, for failure reports.
inline std::string lastErrors;

inline std::string readAll(int fd)
{
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// No bus of the machine's reaches the program, and none is launched for it
// (with no address, the bus library would start a session bus of its own
// through dbus-launch, which outlives the program): a test that wants the
// buses brings its own (desktopbus.h).
inline void withoutTheMachinesBuses()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/panneau16-test-no-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/panneau16-test-no-bus", 1);
}

// What the child of startProgram() does between the fork and the exec, in
// this order.
struct StartOptions {
    // The test's ends of pipes it shares with the child, closed there: a
    // read on the other end sees the end of the pipe only once no process
    // holds these.
    std::vector<int> closed {};
    int output = -1; // its standard output; -1: /dev/null
    int errors = -1; // its standard error; -1: /dev/null
    // Its own set-up (prepareShippedPanel, ...): what went wrong, or empty.
    std::function<std::string()> prepare {};
    bool withoutTheMachinesBuses = false; // withoutTheMachinesBuses() there
    // Set in its environment, or taken out of it (no value).
    std::vector<std::pair<std::string, std::optional<std::string>>> environment {};
    // In the process about to become the program, last (a filter on its
    // system calls, ...): what went wrong, or empty.
    std::function<std::string()> lastly {};
    // Where the program is started from: given the start (lastly, then
    // the exec) and `report`, runs it elsewhere (the first process of a
    // PID namespace forks for it) and ends the child. By default, the
    // child itself.
    std::function<void(const std::function<void()> &start, int report)> from {};
    // Where the child says what went wrong before the program ran (a
    // preparation's reason, or "exec: " and the error); -1: nowhere.
    int report = -1;
};

// Starts a program as a child of this process; its PID. The child ends
// with status 1 where a preparation failed, 127 where the exec did.
inline pid_t startProgram(const std::vector<std::string> &argv, const StartOptions &how = {})
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const auto failed = [&](const std::string &why) {
        if (how.report >= 0)
            (void)!::write(how.report, why.data(), why.size());
        _exit(1);
    };
    for (int fd : how.closed)
        ::close(fd);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(how.output >= 0 ? how.output : devnull, 1);
    dup2(how.errors >= 0 ? how.errors : devnull, 2);
    if (how.prepare)
        if (const std::string why = how.prepare(); !why.empty())
            failed(why);
    if (how.withoutTheMachinesBuses)
        withoutTheMachinesBuses();
    for (const auto &[name, value] : how.environment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    const auto start = [&] {
        if (how.lastly)
            if (const std::string why = how.lastly(); !why.empty())
                failed(why);
        execute(argv, how.report);
    };
    if (!how.from)
        start();
    how.from(start, how.report);
    _exit(1);
}

// Runs a program to its end with `environment` added to ours: whether it
// succeeded, and its standard output. A program that has not ended after
// a minute (an xdotool waiting for a window that never comes) is killed,
// and counts as failed: a row fails then rather than hangs.
inline bool runWith(const std::vector<std::string> &argv,
                    const std::vector<std::pair<std::string, std::string>> &environment,
                    std::string *output = nullptr)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    StartOptions how {.output = out[1], .errors = err[1]};
    how.environment.assign(environment.begin(), environment.end());
    const pid_t pid = startProgram(argv, how);
    ::close(out[1]);
    ::close(err[1]);
    std::string text, errors;
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool late = false;
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (poll(ends, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(ends[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? text : errors).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(ends[i].fd);
                ends[i].fd = -1;
            }
        }
    }
    for (const pollfd &end : ends)
        if (end.fd >= 0)
            ::close(end.fd);
    if (late)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    lastErrors = argv.back() + ": " + (late ? std::string("still running after a minute, killed") : errors);
    if (output)
        *output = text;
    return !late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In the panel's child before it starts the program (StartOptions::prepare):
// a process group of its own, the pty slave over /dev/ttyS0 and
// `lockDirectory` over /run/lock (privatemounts.h), none of the machine's
// buses, no core dump. Ended from inside the toolkit, the program leaves
// its objects behind by design: a leak checker's verdict would hide its
// status, and faults end it as they would without the sanitizers. Returns
// what went wrong, or empty.
inline std::string prepareShippedPanel(const std::string &slave, const std::string &lockDirectory)
{
    setpgid(0, 0);
    withoutTheMachinesBuses();
    const std::string why = privateMounts(slave, lockDirectory);
    if (!why.empty())
        return why;
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan ? asan : "")
            + ":detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0")
               .c_str(),
           1);
    return {};
}

// The panel started as the tests of its ends start it: its child prepared
// by prepareShippedPanel (`slave` over /dev/ttyS0, `lockDirectory` over
// /run/lock), the rest as `how` says (its display, standard error, where
// it is started from). The child says what kept the program from running
// on a pipe of its own (StartOptions::report).
struct ShippedStart {
    pid_t pid = -1;
    int report = -1; // that pipe's end: the test's to read (notStarted) and close
};
inline ShippedStart startShippedPanel(const std::string &slave, const std::string &lockDirectory, StartOptions how,
                                      const std::vector<std::string> &argv = {PANNEAU16_EXECUTABLE})
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {};
    how.closed.push_back(report[0]);
    how.prepare = [&] { return prepareShippedPanel(slave, lockDirectory); };
    how.report = report[1];
    const pid_t pid = startProgram(argv, how);
    ::close(report[1]);
    return {pid, report[0]};
}

// What the child of startShippedPanel said before the program ran (a
// preparation's reason, or "exec: " and the error), read until the exec
// closes the pipe: empty once the program runs; otherwise the child is
// reaped. (Where StartOptions::from starts the program elsewhere, the
// pipe stays open there: the test reads it as that launch has it.)
inline std::string notStarted(const ShippedStart &start)
{
    char why[256] = {};
    if (::read(start.report, why, sizeof why - 1) <= 0)
        return {};
    waitpid(start.pid, nullptr, 0);
    return why;
}

// A process's children by name; by default this process's: the panel's
// processes, reparented here when the panel is gone (we are their
// subreaper).
inline std::vector<pid_t> childrenNamed(const std::string &name, pid_t of = getpid())
{
    std::vector<pid_t> found;
    QDir proc("/proc");
    for (const QString &entry : proc.entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == of && line.substr(open + 1, close - open - 1) == name)
            found.push_back(pid);
    }
    return found;
}


// Waits up to `ms` for the panel's other processes to end, and reaps them;
// whatever is left then is ended and named.
inline std::string leftOver(int ms)
{
    const std::string name = QFileInfo(PANNEAU16_EXECUTABLE).fileName().left(15).toStdString();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<pid_t> left;
    for (;;) {
        left.clear();
        for (const std::string &n : {name, std::string(KeeperProcessName)})
            for (pid_t pid : childrenNamed(n))
                if (waitpid(pid, nullptr, WNOHANG) == 0)
                    left.push_back(pid);
        if (left.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        QTest::qSleep(20);
    }
    std::string report;
    for (pid_t pid : left) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        report.append(" ").append(std::to_string(pid));
    }
    return report;
}

// Where a window shows the control that the accessibility bus names
// `name` (a label names the list beside it): its centre, in the window's
// coordinates.
inline QPoint centreOf(QWidget &window, const QString &name)
{
    for (QWidget *w : window.findChildren<QWidget *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (auto *label = qobject_cast<QLabel *>(w); label && label->buddy() && label->text() == name)
            w = label->buddy();
        else if (!a || a->role() == QAccessible::StaticText || a->text(QAccessible::Name) != name)
            continue;
        return centreOf(window, w);
    }
    qFatal("no control named \"%s\"", qPrintable(name));
}

// The program's window and its settings dialog, built here (offscreen) as
// the program builds them: where their controls are.
struct Windows {
    TForm1 panel;
    seriallink::TComSetupFrm setup {portOf(panel).Settings(), {}, &panel};
};
// Built on first use, gone before the application is (cleanupTestCase).
inline std::unique_ptr<Windows> builtWindows;
inline Windows &windows()
{
    if (!builtWindows)
        builtWindows = std::make_unique<Windows>();
    return *builtWindows;
}
inline QPoint onPanel(const QString &name) { return centreOf(windows().panel, name); }
inline QPoint onSetup(const QString &name) { return centreOf(windows().setup, name); }

// Whether the panel's port has opened, within `boundMs`: a process holds
// the device (the test holds only the master of the board's pty: the
// panel, or its keeper, born with the open line; wherever they run, a PID
// namespace of their own or a terminal's session). The window takes no
// input while it opens the line (the look through /proc for other holders
// takes a while among thousands of processes), and a press sent meanwhile
// may come too late for any bound on its frame.
inline bool lineOpened(const std::string &device, int boundMs = 20000)
{
    struct stat line {};
    if (stat(device.c_str(), &line) != 0)
        return false;
    const auto holds = [&](const QString &pid) {
        const QString fds = "/proc/" + pid + "/fd";
        for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (stat((fds + "/" + fd).toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode)
                && st.st_rdev == line.st_rdev)
                return true;
        }
        return false;
    };
    const QString self = QString::number(getpid());
    return QTest::qWaitFor([&] {
        for (const QString &pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs))
            if (pid != self && holds(pid))
                return true;
        return false;
    }, boundMs);
}

// The panel's keeper: its child of that name, within 3 s; 0 when none.
inline pid_t keeperOf(pid_t panel, pid_t other = 0)
{
    for (int i = 0; i < 150; ++i) {
        for (pid_t pid : childrenNamed(KeeperProcessName, panel))
            if (pid != other)
                return pid;
        QTest::qSleep(20);
    }
    return 0;
}
