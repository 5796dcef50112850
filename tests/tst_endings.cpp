// Every way the program can end while a momentary output is held: the real
// executable on a real X server, worked with synthetic pointer events, its
// default port "COM1" (/dev/ttyS0) bound to a pseudo-terminal inside a
// private mount namespace. The off frame must follow the on frame, the
// process must end as the ending would have it, and the port must be free.

#include "comport.h"
#include "ptypair.h"
#include "qtestsupport.h"
#include "xserver.h"

#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the last program run said on its standard error, for failure reports.
std::string lastErrors;

std::string readAll(int fd)
{
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs a program on the display to its end: whether it succeeded, and the
// first line of its standard output.
bool run(const std::vector<std::string> &argv, const std::string &display, std::string *output = nullptr)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const std::string text = readAll(out[0]);
    lastErrors = argv.back() + ": " + readAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text.substr(0, text.find('\n'));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own (inside a user namespace of
// its own where it is not root), with the pty slave over /dev/ttyS0 and the
// test's lock directory over /run/lock. Returns what went wrong, or empty.
std::string privateMounts(const std::string &slave, const std::string &lockDirectory)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWNS): " + std::string(strerror(errno));
    } else {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWUSER | CLONE_NEWNS): " + std::string(strerror(errno));
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "user namespace maps: " + std::string(strerror(errno));
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "making / private: " + std::string(strerror(errno));
    if (mount(slave.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0)
        return "binding the pty over /dev/ttyS0: " + std::string(strerror(errno));
    if (mount(lockDirectory.c_str(), "/run/lock", nullptr, MS_BIND, nullptr) != 0)
        return "binding the lock directory over /run/lock: " + std::string(strerror(errno));
    return {};
}

enum class Ending { Signal, DisplayLost };

} // namespace

class TestEndings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void heldOutputIsSwitchedOff_data();
    void heldOutputIsSwitchedOff();
};

void TestEndings::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs Xvfb and xdotool (scripts/test installs them)");
    struct stat st {};
    if (stat("/dev/ttyS0", &st) != 0)
        QSKIP("needs /dev/ttyS0 to exist as the place to bind the pty over");
}

void TestEndings::heldOutputIsSwitchedOff_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("sig"); // the signal sent, and the one the program must end by
    QTest::newRow("SIGTERM") << Ending::Signal << SIGTERM;
    QTest::newRow("SIGINT") << Ending::Signal << SIGINT;
    QTest::newRow("SIGHUP") << Ending::Signal << SIGHUP;
    QTest::newRow("display lost") << Ending::DisplayLost << 0;
    QTest::newRow("SIGSEGV") << Ending::Signal << SIGSEGV;
    QTest::newRow("SIGBUS") << Ending::Signal << SIGBUS;
    QTest::newRow("SIGABRT") << Ending::Signal << SIGABRT;
    QTest::newRow("SIGFPE") << Ending::Signal << SIGFPE;
    QTest::newRow("SIGILL") << Ending::Signal << SIGILL;
}

void TestEndings::heldOutputIsSwitchedOff()
{
    QFETCH(Ending, ending);
    QFETCH(int, sig);
    PtyPair board(false); // only the master is ours: the port refuses a device others hold
    QTemporaryDir locks;
    XServer x;
    QVERIFY2(!x.display().empty(), "Xvfb did not start");

    // The program, started the way a system would start it.
    int report[2];
    QVERIFY(pipe2(report, O_CLOEXEC) == 0);
    const pid_t panel = fork();
    if (panel == 0) {
        ::close(report[0]);
        const std::string why = privateMounts(board.slavePath(), locks.path().toStdString());
        if (!why.empty()) {
            (void)!::write(report[1], why.data(), why.size());
            _exit(1);
        }
        const rlimit noCore {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Ended from inside the toolkit, the program leaves its objects
        // behind by design; a leak checker's verdict would hide its status.
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        execl(PANNEAU16_EXECUTABLE, PANNEAU16_EXECUTABLE, static_cast<char *>(nullptr));
        const std::string failed = "exec: " + std::string(strerror(errno));
        (void)!::write(report[1], failed.data(), failed.size());
        _exit(1);
    }
    ::close(report[1]);
    char why[256] = {};
    const ssize_t n = ::read(report[0], why, sizeof why - 1);
    ::close(report[0]);
    const auto reap = [&] {
        kill(panel, SIGKILL);
        waitpid(panel, nullptr, 0);
    };
    if (n > 0) {
        waitpid(panel, nullptr, 0);
        QSKIP(qPrintable(QString("no private mount namespace here: ") + why));
    }

    // Configure (OK), open, and hold S3 of the momentary group.
    // (xdotool search --sync waits for the window without a bound: the
    // test's own time-out ends a run where it never comes.)
    const auto find = [&](const char *title, std::string &id) {
        return run({"xdotool", "search", "--sync", "--onlyvisible", "--name", title}, x.display(), &id) && !id.empty();
    };
    const auto mouse = [&](const std::string &w, int px, int py, const char *action) {
        return run({"xdotool", "mousemove", "--sync", "--window", w, std::to_string(px), std::to_string(py), action, "1"},
                   x.display());
    };
    std::string wid, dialog;
    const bool worked = find("^Panneau de commande", wid) && mouse(wid, 112, 28, "click") // configuration
        && find("^Setup$", dialog) && mouse(dialog, 105, 196, "click")                  // OK
        && mouse(wid, 112, 60, "click")                                                 // open
        && mouse(wid, 116, 364, "mousedown");                                           // S3, momentary
    if (!worked)
        reap();
    int xStatus = 0;
    QVERIFY2(worked, qPrintable("xdotool could not work the panel: " + QString::fromStdString(lastErrors)
                                + (x.endedBy(xStatus) ? QString(" (the X server had ended, status %1: %2)")
                                                            .arg(xStatus).arg(QString::fromStdString(x.log()))
                                                      : QString())));
    const std::string on = board.receive(5);
    if (on != "S3N$#")
        reap();
    QCOMPARE(on, std::string("S3N$#"));

    if (ending == Ending::DisplayLost)
        x.end();
    else
        kill(panel, sig);

    // The off frame, and nothing else, before the program is gone.
    const std::string off = board.receive(5, 200);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(panel, &status, WNOHANG) == 0; ++i)
        QTest::qSleep(50);
    if (!WIFEXITED(status) && !WIFSIGNALED(status))
        reap();
    QCOMPARE(off, std::string("S3F$#"));
    if (ending == Ending::Signal) {
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString("status %1").arg(status)));
        QCOMPARE(WTERMSIG(status), sig);
    } else {
        QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
    }

    // The port is free: no lock file left, and another port opens it.
    QCOMPARE(QDir(locks.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    seriallink::TComPort again;
    seriallink::TComSettings s;
    s.Port = board.slavePath();
    again.SetSettings(s);
    again.SetLockDirectory(locks.path().toStdString());
    again.OpenPort();
    QVERIFY(again.Connected());
}

QTEST_GUILESS_MAIN(TestEndings)
#include "tst_endings.moc"
