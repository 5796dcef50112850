// The serial port against a real tty: a pseudo-terminal whose master end
// plays the board.

#include "comport.h"
#include "crowd.h"
#include "frames.h"
#include "inchild.h"
#include "lockfiles.h"
#include "linespeed.h"
#include "otherprogram.h"
#include "ports.h"
#include "privatelocks.h"
#include "privatemounts.h"
#include "ptypair.h"
#include "qtestsupport.h"
#include "shares.h"

#include <QTest>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

using namespace seriallink;
using Clock = std::chrono::steady_clock;

namespace {

TComSettings settingsFor(const PtyPair &pty) { return settingsOn(pty.slavePath()); }

QString messageOf(const std::function<void()> &operation) { return QString::fromStdString(raised(operation)); }

// The message an opening raised and the holder it names, as "<message>,
// held by <holder>" (without the second part where it names none); empty
// when it opened.
std::string refusalOf(TComPort &port)
{
    try {
        port.OpenPort();
    } catch (const EComPort &e) {
        return e.what() + (e.Holder().empty() ? std::string() : ", held by " + e.Holder());
    }
    return {};
}

// How a process of this test is named as a holder.
std::string testProcess(pid_t pid) { return "tst_comport (PID " + std::to_string(pid) + ")"; }

// Opens a port on the pty with its lock files in that directory: "opened",
// the lock file it made (empty: none) and what that held while open; or
// the message it raised, with the holder it named (refusalOf).
struct Opening {
    std::string verdict, lockFile, lockText;
};
Opening openWithLocksIn(const PtyPair &pty, const std::string &lockDirectory)
{
    TComPort port;
    port.SetLockDirectory(lockDirectory);
    port.SetSettings(settingsFor(pty));
    if (std::string refused = refusalOf(port); !refused.empty())
        return {refused, {}, {}};
    std::ifstream file(port.LockFile());
    return {"opened", port.LockFile(), std::string(std::istreambuf_iterator<char>(file), {})};
}

} // namespace

class TestComPort : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
private slots:
    void devicePath_data();
    void devicePath();
    void errorMessage();

    void eachFrameArrivesAlone_data();
    void eachFrameArrivesAlone();
    void framesArriveInOrder();

    void startSettingsOnTheLine();
    void speedWithoutConstant_data();
    void speedWithoutConstant();
    void refusedSettings_data();
    void refusedSettings();

    void openAndCloseTwice();
    void plainHolderInAnotherProcess();
    void holderIsFound_data();
    void holderIsFound();
    void unreadOnlyWhereItCouldHold_data();
    void unreadOnlyWhereItCouldHold();
    void holderThroughAnotherNodeIsFound();
    void lookThatCannotFinishRefuses();
    void lockFiles_data();
    void lockFiles();
    void lockFileLifetime();
    void kernelConsoleIsRefused();
    void staleLockThatCannotBeRemoved();
    void twoPortsRacingOneGetsIt();
    void stalledFileSystemElsewhereIsNotWaitedFor();
    void refusedOpenerLeavesTheHoldersExclusiveFlag();
    void sameNameInOtherNamespacesIsAnotherDevice();
    void notASerialDevice_data();
    void notASerialDevice();
    void writeKeepsTheSettingsItWasOpenedWith();
    void missingDevice();
    void secondPortOnTheSameDevice();
    void xoffStallTimesOut();
    void peerGoneMidSession();
    void writeWhenClosed();
    void destructorReleasesDevice();
    void noDescriptorLeak();
    void descriptorIsCloseOnExecAndNoControllingTerminal();
};

void TestComPort::devicePath_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    // Names only: nothing here is opened.
    QTest::newRow("COM1 is the first UART") << "COM1" << QString("/dev/ttyS0");
    QTest::newRow("COM12") << "COM12" << QString("/dev/ttyS11");
    QTest::newRow("absolute path") << "/dev/pts/7" << "/dev/pts/7";
    QTest::newRow("plain name") << "rfcomm0" << "/dev/rfcomm0";
    QTest::newRow("COM alone") << "COM" << "/dev/COM";
    QTest::newRow("COM0 has no UART") << "COM0" << "/dev/COM0";
    QTest::newRow("COM with letters") << "COMX" << "/dev/COMX";
}

void TestComPort::devicePath()
{
    QFETCH(QString, port);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(DevicePathFor(port.toStdString())), path);
}

void TestComPort::errorMessage()
{
    const EComPort e(TComErrorCode::SetStateFailed, 22);
    QCOMPARE(QString(e.what()), "SetCommState function failed (win error code: 22)");
    QCOMPARE(e.Code(), TComErrorCode::SetStateFailed);
    QCOMPARE(e.Errno(), 22);
}

void TestComPort::eachFrameArrivesAlone_data()
{
    QTest::addColumn<QByteArray>("frame");
    for (auto action : {protocol::Action::On, protocol::Action::Off, protocol::Action::Toggle})
        for (int ch = 1; ch <= 16; ++ch) {
            const auto f = protocol::frame(action, ch);
            QTest::newRow(f.c_str()) << QByteArray::fromStdString(f);
        }
    QTest::newRow("N$#") << QByteArray("N$#");
    QTest::newRow("F$#") << QByteArray("F$#");
}

void TestComPort::eachFrameArrivesAlone()
{
    QFETCH(QByteArray, frame);
    PtyPair pty;
    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.OpenPort();
    QCOMPARE(port.WriteText(frame.toStdString()), std::size_t(frame.size()));
    // Everything that arrives within 50 ms: the frame, and nothing else.
    QCOMPARE(QByteArray::fromStdString(pty.receive(frame.size())), frame);
}

void TestComPort::framesArriveInOrder()
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.OpenPort();
    port.WriteText("S12F$#");
    port.WriteText("S3N$#");
    port.WriteText("N$#");
    QCOMPARE(pty.receive(14), std::string("S12F$#S3N$#N$#"));
}

void TestComPort::startSettingsOnTheLine()
{
    PtyPair pty;
    TComPort port;
    QCOMPARE(port.Settings().Port, std::string("COM1"));
    port.SetSettings(settingsFor(pty));
    port.OpenPort();
    QVERIFY(port.Connected());

    const termios t = pty.lineSettings();
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(t.c_cflag & CREAD);
    QCOMPARE(t.c_iflag & (IXON | IXOFF | INPCK), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0)); // raw: bytes go out unchanged
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
}

void TestComPort::speedWithoutConstant_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("custom");
    QTest::addColumn<int>("bitsPerSecond");
    QTest::addColumn<bool>("arbitrary");
    QTest::newRow("14400") << int(br14400) << 9600 << 14400 << true;
    QTest::newRow("56000") << int(br56000) << 9600 << 56000 << true;
    QTest::newRow("256000") << int(br256000) << 9600 << 256000 << true;
    QTest::newRow("custom 9600 uses B9600") << int(brCustom) << 9600 << 9600 << false;
    QTest::newRow("custom 31250") << int(brCustom) << 31250 << 31250 << true;
    QTest::newRow("115200") << int(br115200) << 9600 << 115200 << false;
}

void TestComPort::speedWithoutConstant()
{
    QFETCH(int, rate);
    QFETCH(int, custom);
    QFETCH(int, bitsPerSecond);
    QFETCH(bool, arbitrary);
    PtyPair pty;
    TComPort port;
    TComSettings s = settingsFor(pty);
    s.BaudRate = TBaudRate(rate);
    s.CustomBaudRate = custom;
    port.SetSettings(s);
    port.OpenPort();

    unsigned speed = 0;
    bool other = false;
    QCOMPARE(posix::readSpeed(pty.master(), &speed, &other), 0);
    QCOMPARE(speed, unsigned(bitsPerSecond));
    QCOMPARE(other, arbitrary);
    port.WriteText("S1N$#");
    QCOMPARE(pty.receive(5), std::string("S1N$#"));
}

void TestComPort::refusedSettings_data()
{
    QTest::addColumn<std::function<void(TComSettings &)>>("change");
    QTest::addColumn<QString>("message");
    const QString state = "SetCommState function failed (win error code: 22)";
    QTest::newRow("7 data bits on a pty") << std::function([](TComSettings &s) { s.DataBits = dbSeven; }) << state;
    QTest::newRow("parity on a pty") << std::function([](TComSettings &s) { s.Parity.Bits = prEven; }) << state;
    QTest::newRow("1.5 stop bits with 8 data bits")
        << std::function([](TComSettings &s) { s.StopBits = sbOne5StopBits; }) << state;
    QTest::newRow("DSR flow") << std::function([](TComSettings &s) { s.FlowControl.OutDSRFlow = true; }) << state;
    QTest::newRow("CTS flow without RTS handshake")
        << std::function([](TComSettings &s) { s.FlowControl.OutCTSFlow = true; }) << state;
    QTest::newRow("DTR handshake")
        << std::function([](TComSettings &s) { s.FlowControl.ControlDTR = dtrHandshake; }) << state;
    QTest::newRow("custom rate 0") << std::function([](TComSettings &s) {
        s.BaudRate = brCustom;
        s.CustomBaudRate = 0;
    }) << state;
    QTest::newRow("2 stop bits with 5 data bits") << std::function([](TComSettings &s) {
        s.DataBits = dbFive;
        s.StopBits = sbTwoStopBits;
    }) << state;
    // Values outside their tables, as a list with no selection once gave.
    QTest::newRow("baud rate -1") << std::function([](TComSettings &s) { s.BaudRate = TBaudRate(-1); }) << state;
    QTest::newRow("data bits -1") << std::function([](TComSettings &s) { s.DataBits = TDataBits(-1); }) << state;
    QTest::newRow("stop bits 3") << std::function([](TComSettings &s) { s.StopBits = TStopBits(3); }) << state;
    QTest::newRow("parity 9") << std::function([](TComSettings &s) { s.Parity.Bits = TParityBits(9); }) << state;
    QTest::newRow("input queue 0") << std::function([](TComSettings &s) { s.Buffer.InputSize = 0; })
                                   << "SetupComm function failed (win error code: 22)";
    QTest::newRow("negative write time-out")
        << std::function([](TComSettings &s) { s.Timeouts.WriteTotalConstant = -1; })
        << "SetCommTimeouts failed (win error code: 22)";
}

void TestComPort::refusedSettings()
{
    QFETCH(std::function<void(TComSettings &)>, change);
    QFETCH(QString, message);
    PtyPair pty;
    TComPort port;
    TComSettings s = settingsFor(pty);
    change(s);
    port.SetSettings(s);
    QCOMPARE(messageOf([&] { port.OpenPort(); }), message);
    QVERIFY(!port.Connected());

    // Nothing is left holding the device: it opens again, by this port or another.
    TComPort other;
    other.SetSettings(settingsFor(pty));
    other.OpenPort();
    other.ClosePort();
    port.SetSettings(settingsFor(pty));
    port.OpenPort();
    port.WriteText("S2T$#");
    QCOMPARE(pty.receive(5), std::string("S2T$#"));
}

void TestComPort::openAndCloseTwice()
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.ClosePort(); // closed already: nothing happens
    port.OpenPort();
    port.OpenPort(); // open already: nothing happens, the first stays in use
    QVERIFY(port.Connected());
    port.WriteText("F$#");
    QCOMPARE(pty.receive(3), std::string("F$#"));
    port.ClosePort();
    port.ClosePort();
    QVERIFY(!port.Connected());
}

// Another program with the device open, without any lock: turned away.
void TestComPort::plainHolderInAnotherProcess()
{
    PtyPair pty(false);
    auto holder = std::make_unique<OtherProgram>(pty.slavePath(), OtherProgram::PlainOpen);
    QVERIFY(holder->holding);
    TComPort port;
    port.SetSettings(settingsFor(pty));
    QCOMPARE(messageOf([&] { port.OpenPort(); }), "Unable to open com port (win error code: 16)");
    QVERIFY(!port.Connected());

    holder.reset(); // it lets go: the device is free again
    port.OpenPort();
    port.WriteText("S4N$#");
    QCOMPARE(pty.receive(5), std::string("S4N$#"));
}

namespace {

// How the other program reaches the device.
enum class Way {
    PlainOpen,     // open() of the pty's own name
    BindMount,     // the device bound over a file outside /dev, in its own mount namespace
    OutsideUserNs, // a plain open(); the port opens inside a user namespace of its own
    Opening,       // a plain open() beside the mark of an opener (another panel that has not let go yet)
};

// A program holding the device by `path` (made by `prepare` in the child
// first, which returns what went wrong or empty), until it is ended.
class Holder {
public:
    Holder(const std::string &path, const std::function<std::string()> &prepare)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::string report = prepare ? prepare() : std::string();
            if (report.empty() && ::open(path.c_str(), O_RDWR | O_NOCTTY) < 0)
                report = "open: " + std::string(strerror(errno));
            if (report.empty())
                report = "holding";
            (void)!::write(ready[1], report.data(), report.size());
            for (;;)
                pause();
        }
        ::close(ready[1]);
        char text[256] = {};
        pollfd p {ready[0], POLLIN, 0};
        if (poll(&p, 1, 20000) == 1 && ::read(ready[0], text, sizeof text - 1) > 0)
            report = text;
        ::close(ready[0]);
    }
    ~Holder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string report = "did not start";
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Processes that use a core whole, beside the test.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    asm volatile("");
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

} // namespace
Q_DECLARE_METATYPE(Way)

// Another program holds the device without any lock, however it reached
// it: the port is refused, naming it, whatever the number of processes
// looked through before it (the holder is started after them, so /proc
// lists it last), and however busy the machine. Where its descriptors
// cannot be read (the port opens in a user namespace, the holder outside
// it), the port opens as it can, and says how many processes it could not
// read. Another opener that has not let go yet (it lost the flock, and is
// starved of the CPU, say) is no holder, however long it takes.
void TestComPort::holderIsFound_data()
{
    QTest::addColumn<int>("crowd"); // other processes first, 100 descriptors each
    QTest::addColumn<int>("busy");  // busy loops beside
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("verdict");
    const QString refused = "Unable to open com port (win error code: 16)";
    // (under the sanitizers, whose every fork and look is many times
    // slower, a crowd of a tenth: they check the code, not the scale)
    const int crowd = UnderSanitizers ? 200 : 2000;
    QTest::addRow("plain open after %d processes", crowd) << crowd << 0 << Way::PlainOpen << refused;
    QTest::addRow("plain open after %d processes, two busy loops beside", crowd)
        << crowd << 2 << Way::PlainOpen << refused;
    QTest::newRow("through a bind mount outside /dev") << 0 << 0 << Way::BindMount << refused;
    QTest::newRow("from a user namespace, the holder outside it") << 0 << 0 << Way::OutsideUserNs
                                                                  << "opened, processes unread";
    // ("opened", whatever else this machine's processes let it read)
    QTest::newRow("another opener that has not let go yet") << 0 << 0 << Way::Opening << "opened";
}

void TestComPort::holderIsFound()
{
    QFETCH(int, crowd);
    QFETCH(int, busy);
    QFETCH(Way, way);
    QFETCH(QString, verdict);
    const std::unique_ptr<Crowd> others = crowd ? std::make_unique<Crowd>(crowd) : nullptr;
    if (others)
        QCOMPARE(others->started(), crowd);
    const BusyLoops loops(busy);
    PtyPair pty(false);

    QTemporaryDir place;
    const std::string other = place.path().toStdString() + "/line";
    std::string path = pty.slavePath();
    std::function<std::string()> prepare;
    if (way == Way::BindMount) {
        path = other;
        QVERIFY(QFile(QString::fromStdString(other)).open(QIODevice::WriteOnly));
        prepare = [&] {
            if (std::string why = privateNamespace(); !why.empty())
                return "skip: " + why;
            if (mount(pty.slavePath().c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "skip: binding the pty: " + std::string(strerror(errno));
            return std::string();
        };
    } else if (way == Way::Opening) {
        prepare = [&] { return MarkOpening(path.c_str()) < 0 ? "mark: " + std::string(strerror(errno)) : std::string(); };
    }
    const Holder holder(path, prepare);
    if (holder.report.rfind("skip: ", 0) == 0)
        QSKIP(holder.report.c_str() + 6);
    QCOMPARE(holder.report, std::string("holding"));

    const std::string got = reportFromChild([&]() -> std::string {
        if (way == Way::OutsideUserNs)
            if (std::string why = ownUserNamespace(); !why.empty())
                return "skip: " + why;
        TComPort port;
        port.SetSettings(settingsFor(pty));
        if (std::string refused = refusalOf(port); !refused.empty())
            return refused;
        if (port.Unseen().unreadable == 0)
            return "opened, every process read";
        return "opened, processes unread: " + std::to_string(port.Unseen().unreadable);
    }, 60000);
    if (got.rfind("skip: ", 0) == 0)
        QSKIP(got.c_str() + 6);
    // What could not be checked, said by the row: "opened, processes unread: N".
    std::string said = got;
    if (const std::string unread = "opened, processes unread: "; got.rfind(unread, 0) == 0) {
        qInfo("%s processes could not be read from inside the user namespace", got.c_str() + unread.size());
        said = got.substr(0, unread.size() - 2);
    }
    if (verdict.startsWith("Unable"))
        verdict += ", held by " + QString::fromStdString(testProcess(holder.pid()));
    if (verdict == "opened" && said.rfind("opened", 0) == 0)
        said = "opened";
    QCOMPARE(QString::fromStdString(said), verdict);
}

// Of the processes a look cannot read, only those whose credentials could
// have opened the device's node are counted as unread: another user's
// process outside the node's group cannot, one in it can, as can any where
// the node is open to all, and root. The look runs in a PID namespace of
// its own, where the one other process holds nothing. As root: a whole
// opening, as an ordinary user (nobody's uid), the other process another
// user's. As an ordinary user, who can start no process of another user:
// the look itself, in a user namespace of its own, the other process made
// unreadable (not dumpable) and without capabilities, and the node's
// owner and group given to the look as another user's (its group that
// process's where it is "in the group").
void TestComPort::unreadOnlyWhereItCouldHold_data()
{
    QTest::addColumn<bool>("root");        // the other process is root's (with its capabilities)
    QTest::addColumn<bool>("inGroup");     // the other user is in the device's group
    QTest::addColumn<int>("mode");         // the device node's
    QTest::addColumn<QString>("verdict");  // "unread N, passed over M"
    QTest::newRow("another user, not in the device's group") << false << false << 0660 << "unread 0, passed over 1";
    QTest::newRow("another user, in the device's group") << false << true << 0660 << "unread 1, passed over 0";
    QTest::newRow("another user, the node open to all") << false << false << 0666 << "unread 1, passed over 0";
    QTest::newRow("another user, the node its group's to read") << false << true << 0640 << "unread 1, passed over 0";
    QTest::newRow("root") << true << false << 0600 << "unread 1, passed over 0";
}

namespace {

// In the other process: no capabilities at all.
bool dropCapabilities()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

void TestComPort::unreadOnlyWhereItCouldHold()
{
    QFETCH(bool, root);
    QFETCH(bool, inGroup);
    QFETCH(int, mode);
    QFETCH(QString, verdict);
    const bool privileged = geteuid() == 0;
    constexpr uid_t looker = 65534, other = 4242;
    constexpr gid_t deviceGroup = 4343;
    PtyPair pty(false);
    if (privileged) {
        QCOMPARE(chown(pty.slavePath().c_str(), looker, deviceGroup), 0);
        QCOMPARE(chmod(pty.slavePath().c_str(), static_cast<mode_t>(mode)), 0);
    }
    struct stat st {};
    QCOMPARE(stat(pty.slavePath().c_str(), &st), 0);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const std::string got = reportFromChild([&]() -> std::string {
        if (privileged && unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            return "skip: unshare(CLONE_NEWPID | CLONE_NEWNS): " + std::string(strerror(errno));
        if (!privileged) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0)
                return "skip: unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS): " + std::string(strerror(errno));
            if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return "skip: user namespace maps: " + std::string(strerror(errno));
        }
        int report[2];
        if (pipe(report) != 0)
            return "pipe";
        const pid_t first = fork(); // the namespace's first process: the one that looks
        if (first == 0) {
            std::string said;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("proc", "/proc", "proc", 0, nullptr) != 0)
                said = "skip: mounting a /proc of its own: " + std::string(strerror(errno));
            int ready[2];
            if (said.empty() && pipe(ready) == 0 && fork() == 0) {
                const gid_t groups[] = {deviceGroup};
                if (privileged && !root
                    && (setgroups(inGroup ? 1 : 0, groups) != 0 || setgid(other) != 0 || setuid(other) != 0))
                    _exit(1);
                if (!privileged && (prctl(PR_SET_DUMPABLE, 0) != 0 || (!root && !dropCapabilities())))
                    _exit(1);
                (void)!::write(ready[1], "r", 1);
                for (;;)
                    pause();
            }
            char c = 0;
            if (said.empty() && ::read(ready[0], &c, 1) != 1)
                said = "the other process did not start";
            TUnseen unseen;
            if (said.empty() && privileged) {
                if (setgroups(0, nullptr) != 0 || setgid(looker) != 0 || setuid(looker) != 0)
                    said = "dropping to nobody's uid: " + std::string(strerror(errno));
                TComPort port;
                port.SetSettings(settingsFor(pty));
                if (said.empty())
                    said = refusalOf(port);
                unseen = port.Unseen();
            } else if (said.empty()) {
                // (the other process's ids here: 0, in the groups 0 and the overflow group)
                const TNodeAccess node {other, inGroup ? 0 : deviceGroup, static_cast<mode_t>(mode)};
                unseen = LookForHolder(st.st_rdev, {}, HolderLookGuardMs, &node).unseen;
            }
            if (said.empty())
                said = "unread " + std::to_string(unseen.unreadable) + ", passed over " + std::to_string(unseen.passedOver);
            (void)!::write(report[1], said.data(), said.size());
            _exit(0); // (the other process ends with the namespace)
        }
        ::close(report[1]);
        char text[256] = {};
        (void)!::read(report[0], text, sizeof text - 1);
        waitpid(first, nullptr, 0);
        return text;
    }, 20000);
    if (got.rfind("skip: ", 0) == 0)
        QSKIP(got.c_str() + 6);
    QCOMPARE(QString::fromStdString(got), verdict);
}

// Another program holds the device through a second node of it, made with
// mknod outside /dev: found by the device's number. (A pty's slave opens
// only through its own devpts, so this is /dev/full's device, 1:7, asked
// of the look directly, which passes over every process but the holder:
// others may have /dev/full open too.) The node is made in a tmpfs of the
// holder's own, so that the file system it is on is not mounted nodev.
void TestComPort::holderThroughAnotherNodeIsFound()
{
    const dev_t full = makedev(1, 7);
    struct stat st {};
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != full)
        QSKIP("no /dev/full (1:7) here to make a second node of");
    QTemporaryDir place;
    const std::string directory = place.path().toStdString();
    const std::string node = directory + "/full";
    const Holder holder(node, [&] {
        if (std::string why = privateNamespace(); !why.empty())
            return "skip: " + why;
        if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "mode=0700") != 0)
            return "skip: mounting a tmpfs: " + std::string(strerror(errno));
        if (mknod(node.c_str(), S_IFCHR | 0600, full) != 0)
            return errno == EPERM ? std::string("skip: mknod refused (EPERM): making a device node takes "
                                                "CAP_MKNOD outside any user namespace, which an ordinary "
                                                "user (even as a user namespace's root) does not have")
                                  : "mknod: " + std::string(strerror(errno));
        return std::string();
    });
    if (holder.report.rfind("skip: ", 0) == 0)
        QSKIP(holder.report.c_str() + 6);
    QCOMPARE(holder.report, std::string("holding"));

    const pid_t holds = holder.pid();
    const THolderLook look = LookForHolder(full, [holds](pid_t pid) { return pid != holds; });
    QVERIFY(look.finished);
    QCOMPARE(look.holder, holds);
}

// A look that cannot end within its guard (here a guard of nothing, with a
// crowd of processes to look through) says it did not finish, and a port
// whose look runs out is refused with a message that says so: never
// opened unchecked. With the ordinary guard the same port opens.
void TestComPort::lookThatCannotFinishRefuses()
{
    const int crowd = UnderSanitizers ? 20 : 200;
    const Crowd others(crowd);
    QCOMPARE(others.started(), crowd);
    PtyPair pty(false);
    struct stat st {};
    QCOMPARE(stat(pty.slavePath().c_str(), &st), 0);

    const THolderLook look = LookForHolder(st.st_rdev, {}, 0);
    QVERIFY(!look.finished);
    QCOMPARE(look.holder, 0);

    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.SetHolderLookGuard(0);
    QCOMPARE(messageOf([&] { port.OpenPort(); }),
             "Unable to open com port: the check for other programs holding the device could not finish "
             "(win error code: 110)");
    QVERIFY(!port.Connected());

    // (released whole: its flock and lock file too)
    port.SetHolderLookGuard(HolderLookGuardMs);
    port.OpenPort();
    port.WriteText("S4N$#");
    QCOMPARE(pty.receive(5), std::string("S4N$#"));
}

namespace {
std::string fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}
pid_t finishedProcess()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

// A lock file found in the lock directory, and what opening makes of it.
// What the port finds at its lock file's place, as any local user can plant
// it in /run/lock (mode 1777): the message the operator sees, and whether
// the thing is left as it was. Nothing may hang, nothing that is not a
// stale lock file may go.
void TestComPort::lockFiles_data()
{
    QTest::addColumn<QString>("kind"); // file, fifo, socket, directory, symlink, or none
    QTest::addColumn<QByteArray>("found"); // a file's bytes
    QTest::addColumn<int>("ageSeconds");   // a file's age
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("holder"); // whom the refusal names: the live owner the lock file names
    const auto binary = [](std::int32_t pid) { return QByteArray::fromStdString(lockFileBinary(pid)); };
    const auto text = [](pid_t pid) { return QByteArray::fromStdString(lockFileText(pid)); };
    const struct {
        const char *name;
        const char *kind;
        QByteArray found;
        int age;
        bool opens;
        std::string holder;
    } rows[] = {
        {"none", "none", {}, 0, true, {}},
        {"a live process's", "file", text(1), 0, false, "(PID 1)"},
        {"this process's", "file", text(getpid()), 0, false, testProcess(getpid())},
        {"stale: its process is gone", "file", text(finishedProcess()), 0, true, {}},
        {"stale: garbage", "file", "garbage\n", 0, true, {}},
        {"a live process's, binary", "file", binary(1), 0, false, "(PID 1)"},
        {"stale, binary", "file", binary(finishedProcess()), 0, true, {}},
        {"empty, being written", "file", "", 0, false, {}},
        {"blank, being written", "file", "     ", 0, false, {}},
        {"empty, long ago", "file", "", 60, true, {}},
        {"a FIFO", "fifo", {}, 0, false, {}},
        {"a socket", "socket", {}, 0, false, {}},
        {"a directory", "directory", {}, 0, false, {}},
        {"a symbolic link to a stale lock", "symlink", text(finishedProcess()), 0, false, {}},
    };
    for (const auto &r : rows)
        QTest::newRow(r.name) << QString(r.kind) << r.found << r.age << r.opens << QString::fromStdString(r.holder);
}

void TestComPort::lockFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, found);
    QFETCH(int, ageSeconds);
    QFETCH(bool, opens);
    QFETCH(QString, holder);
    PtyPair pty(false); // the child opens it: nobody else may hold it
    QTemporaryDir locks;
    const QString lockPath = locks.filePath(QString::fromStdString(LockFileName(pty.slavePath())));
    QVERIFY(lockPath.endsWith("/LCK..pts_" + QString::fromStdString(pty.slavePath()).section('/', -1)));
    const std::string path = lockPath.toStdString();
    if (kind == "file" || kind == "symlink") {
        const QString file = kind == "file" ? lockPath : locks.filePath("elsewhere");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(found);
        f.close();
        const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
        QCOMPARE(utimensat(AT_FDCWD, file.toLocal8Bit().constData(), times, 0), 0);
        if (kind == "symlink")
            QCOMPARE(symlink(file.toLocal8Bit().constData(), path.c_str()), 0);
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(path.c_str(), 0666), 0);
    } else if (kind == "directory") {
        QCOMPARE(mkdir(path.c_str(), 0755), 0);
    } else if (kind == "socket") {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        QCOMPARE(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(s);
    }
    struct stat before {};
    lstat(path.c_str(), &before);

    // In a child, bounded: a port that hangs on what it finds fails here.
    const std::string verdict = reportFromChild(
        [&] {
            const Opening o = openWithLocksIn(pty, locks.path().toStdString());
            if (o.verdict == "opened" && (o.lockFile != path || o.lockText != lockFileText(getpid())))
                return std::string("opened without its own lock file");
            return o.verdict;
        },
        3000);
    if (!opens) {
        // (pid 1's name is whatever this machine runs as init)
        const std::string refused = "Unable to open com port (win error code: 16)";
        if (holder.isEmpty())
            QCOMPARE(verdict, refused);
        else
            QVERIFY2(verdict.rfind(refused + ", held by ", 0) == 0 && verdict.ends_with(holder.toStdString()),
                     verdict.c_str());
        struct stat after {};
        QCOMPARE(lstat(path.c_str(), &after), 0); // not ours to touch
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (kind == "file")
            QCOMPARE(fileText(lockPath), found.toStdString());
        return;
    }
    QCOMPARE(verdict, std::string("opened"));
}

// A device the kernel writes its messages to is refused, matched by its
// device number in the console list.
void TestComPort::kernelConsoleIsRefused()
{
    PtyPair pty;
    struct stat st {};
    QCOMPARE(stat(pty.slavePath().c_str(), &st), 0);
    QTemporaryDir dir;
    const QString consoles = dir.filePath("consoles");
    const auto list = [&](const QString &text) {
        QFile f(consoles);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toLatin1());
    };
    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.SetConsoleList(consoles.toStdString());
    const QString line = QString("%1 -W- (EC p a)    %2:%3\n").arg(QString::fromStdString(pty.slavePath()).mid(5), -20)
                             .arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    CHECKED(list("tty0                 -WU (E  p  )    4:1\n" + line));
    QCOMPARE(messageOf([&] { port.OpenPort(); }), "Unable to open com port (win error code: 16)");
    QVERIFY(!port.Connected());
    // Another console, or none listed: it opens.
    CHECKED(list("tty0                 -WU (E  p  )    4:1\n"));
    QCOMPARE(messageOf([&] { port.OpenPort(); }), QString());
    port.ClosePort();
    port.SetConsoleList(dir.filePath("missing").toStdString());
    QCOMPARE(messageOf([&] { port.OpenPort(); }), QString());
}

// A stale lock file the user may not remove (another user's in the sticky
// lock directory, or a directory not ours to write) keeps nobody out: the
// port opens without a lock file of its own, and the file stays.
void TestComPort::staleLockThatCannotBeRemoved()
{
    PtyPair pty(false); // the child opens it: nobody else may hold it
    QTemporaryDir locks;
    const QString lockPath = locks.filePath(QString::fromStdString(LockFileName(pty.slavePath())));
    {
        QFile f(lockPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lockFileText(finishedProcess()).c_str());
    }
    const passwd *nobody = getpwnam("nobody");
    const bool root = geteuid() == 0;
    if (root) {
        QVERIFY(nobody);
        QCOMPARE(chmod(locks.path().toLocal8Bit().constData(), 01777), 0); // as /run/lock
        QCOMPARE(chmod(pty.slavePath().c_str(), 0666), 0);
    } else {
        QCOMPARE(chmod(locks.path().toLocal8Bit().constData(), 0555), 0);
    }
    const std::string verdict = reportFromChild([&] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            return std::string("could not become nobody");
        const Opening o = openWithLocksIn(pty, locks.path().toStdString());
        if (o.verdict != "opened")
            return o.verdict;
        return o.lockFile.empty() ? std::string("opened without a lock file") : "opened with " + o.lockFile;
    });
    chmod(locks.path().toLocal8Bit().constData(), 0755);
    QCOMPARE(verdict, std::string("opened without a lock file"));
    QVERIFY(QFile::exists(lockPath));
}

// Two ports opening one device at the same moment: exactly one gets it,
// every time.
void TestComPort::twoPortsRacingOneGetsIt()
{
    constexpr int pairs = 100;
    for (int pair = 0; pair < pairs; ++pair) {
        PtyPair pty(false);
        QTemporaryDir locks;
        int go[2], results[2], hold[2];
        QVERIFY(pipe(go) == 0 && pipe(results) == 0 && pipe(hold) == 0);
        pid_t racers[2];
        for (pid_t &racer : racers) {
            racer = fork();
            if (racer == 0) {
                ::close(go[1]);
                ::close(results[0]);
                ::close(hold[1]);
                char c;
                (void)!::read(go[0], &c, 1); // all at once
                TComPort port;
                port.SetLockDirectory(locks.path().toStdString());
                port.SetSettings(settingsFor(pty));
                char verdict = 'x';
                try {
                    port.OpenPort();
                    verdict = 'o';
                } catch (const EComPort &e) {
                    verdict = e.Errno() == EBUSY ? 'b' : 'e';
                }
                (void)!::write(results[1], &verdict, 1);
                // The winner holds the port until both have answered.
                (void)!::read(hold[0], &c, 1);
                _exit(0);
            }
        }
        ::close(go[0]);
        ::close(results[1]);
        ::close(hold[0]);
        (void)!::write(go[1], "gg", 2);
        std::string verdicts;
        char v;
        while (verdicts.size() < 2 && ::read(results[0], &v, 1) == 1)
            verdicts += v;
        ::close(go[1]);
        ::close(hold[1]); // let go
        ::close(results[0]);
        for (pid_t racer : racers)
            waitpid(racer, nullptr, 0);
        std::sort(verdicts.begin(), verdicts.end());
        QVERIFY2(verdicts == "bo", qPrintable(QString("pair %1: %2 (o opened, b busy)").arg(pair)
                                                  .arg(QString::fromStdString(verdicts))));
    }
}

// Two panels, each in a mount namespace of its own with its own board's
// line bound over /dev/ttyS0 ("COM1"): the other's descriptor has the same
// name but is another device, and does not make ours busy.
// Root gets past the kernel's exclusive flag to the flock, and is refused
// there; letting go, it must not clear the flag the holder set, or later
// openers would get in.
void TestComPort::refusedOpenerLeavesTheHoldersExclusiveFlag()
{
    if (geteuid() != 0)
        QSKIP("only root can open a device another opener has made exclusive");
    PtyPair pty(false);
    TComPort holder, refused;
    holder.SetSettings(settingsFor(pty));
    refused.SetSettings(settingsFor(pty));
    holder.OpenPort();
    QCOMPARE(messageOf([&] { refused.OpenPort(); }), "Unable to open com port (win error code: 16)");
    const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(probe >= 0);
    int exclusive = 0;
    QCOMPARE(ioctl(probe, TIOCGEXCL, &exclusive), 0);
    ::close(probe);
    QCOMPARE(exclusive, 1);
}

// Another process holds a file on a file system that has stopped answering
// (a hung network mount): looking for the device's other holders must not
// wait on it. The file system is torn down whatever happens.
void TestComPort::stalledFileSystemElsewhereIsNotWaitedFor()
{
#ifndef PANNEAU16_STALLFS
    QSKIP("built without libfuse3 (scripts/test installs libfuse3-dev)");
#else
    if (access("/dev/fuse", F_OK) != 0)
        QSKIP("no /dev/fuse here: no FUSE file system can be mounted");
    char mountPoint[] = "/tmp/panneau16-stall.XXXXXX";
    QVERIFY(mkdtemp(mountPoint));
    int out[2];
    QVERIFY(pipe2(out, O_CLOEXEC) == 0);
    const pid_t server = fork();
    if (server == 0) {
        dup2(out[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(PANNEAU16_STALLFS, PANNEAU16_STALLFS, mountPoint, "-f", "-s", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    pid_t holder = -1, checker = -1;
    struct TearDown {
        std::function<void()> run;
        ~TearDown() { run(); }
    } tearDown {[&] {
        // The server first: whatever waits on it (a look, or a holder's
        // last flush as it ends) is let go with ENOTCONN.
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        for (pid_t child : {holder, checker})
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        if (umount2(mountPoint, MNT_DETACH) != 0) {
            const pid_t u = fork();
            if (u == 0) {
                execlp("fusermount3", "fusermount3", "-u", "-z", mountPoint, static_cast<char *>(nullptr));
                _exit(127);
            }
            waitpid(u, nullptr, 0);
        }
        rmdir(mountPoint);
    }};
    char ready[16] = {};
    pollfd p {out[0], POLLIN, 0};
    const bool started = poll(&p, 1, 5000) == 1 && ::read(out[0], ready, sizeof ready - 1) > 0;
    ::close(out[0]);
    if (!started || std::string(ready) != "ready\n")
        QSKIP("the FUSE file system could not be mounted here");

    const std::string held = std::string(mountPoint) + "/held";
    int opened[2];
    QVERIFY(pipe(opened) == 0);
    holder = fork();
    if (holder == 0) {
        const int fd = ::open(held.c_str(), O_RDONLY);
        const char c = fd >= 0 ? 'o' : 'x';
        (void)!::write(opened[1], &c, 1);
        pause();
        _exit(0);
    }
    ::close(opened[1]);
    char c = 0;
    QVERIFY(::read(opened[0], &c, 1) == 1 && c == 'o');
    ::close(opened[0]);
    struct stat st {};
    QCOMPARE(stat((std::string(mountPoint) + "/stall").c_str(), &st), -1); // from now on, "held" hangs

    // The port opened in a child: one that waits on the file system cannot
    // be ended before the file system is torn down.
    PtyPair pty(false);
    int result[2];
    QVERIFY(pipe(result) == 0);
    const auto start = Clock::now();
    checker = fork();
    if (checker == 0) {
        ::close(result[0]);
        TComPort port;
        port.SetSettings(settingsFor(pty));
        const std::string message = messageOf([&] { port.OpenPort(); }).toStdString();
        const std::string verdict = message.empty() ? "opened" : message;
        (void)!::write(result[1], verdict.data(), verdict.size());
        _exit(0);
    }
    ::close(result[1]);
    char text[128] = {};
    pollfd r {result[0], POLLIN, 0};
    const std::string verdict = poll(&r, 1, 3000) == 1 && ::read(result[0], text, sizeof text - 1) > 0
        ? std::string(text)
        : std::string("still waiting after 3 s");
    ::close(result[0]);
    QCOMPARE(verdict, std::string("opened"));
    QVERIFY(Clock::now() - start < std::chrono::seconds(2));
#endif
}

void TestComPort::sameNameInOtherNamespacesIsAnotherDevice()
{
    struct stat st {};
    if (stat("/dev/ttyS0", &st) != 0)
        QSKIP("needs /dev/ttyS0 to exist as the place to bind a pty over");
    PtyPair first(false), second(false);
    QTemporaryDir firstLocks, secondLocks;
    int held[2], done[2];
    QVERIFY(pipe(held) == 0 && pipe(done) == 0);
    const pid_t holder = fork();
    if (holder == 0) {
        ::close(held[0]);
        ::close(done[1]);
        std::string report = privateMounts(first.slavePath(), firstLocks.path().toStdString());
        TComPort port; // "COM1"
        port.SetLockDirectory(SystemLockDirectory); // the private one bound there
        if (report.empty())
            report = messageOf([&] { port.OpenPort(); }).toStdString();
        report = report.empty() ? "opened" : "first: " + report;
        (void)!::write(held[1], report.data(), report.size());
        ::close(held[1]);
        char c;
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    ::close(held[1]);
    ::close(done[0]);
    char text[256] = {};
    (void)!::read(held[0], text, sizeof text - 1);
    ::close(held[0]);
    const std::string firstVerdict = text;
    std::string secondVerdict;
    if (firstVerdict == "opened")
        secondVerdict = reportFromChild([&] {
            const std::string why = privateMounts(second.slavePath(), secondLocks.path().toStdString());
            if (!why.empty())
                return why;
            TComPort port;
            port.SetLockDirectory(SystemLockDirectory);
            const QString message = messageOf([&] { port.OpenPort(); });
            return message.isEmpty() ? std::string("opened") : message.toStdString();
        });
    ::close(done[1]);
    waitpid(holder, nullptr, 0);
    if (firstVerdict.find("unshare") != std::string::npos || firstVerdict.find("binding") != std::string::npos
        || firstVerdict.find("making") != std::string::npos || firstVerdict.find("maps") != std::string::npos)
        QSKIP(qPrintable(QString("no private mount namespace here: ") + QString::fromStdString(firstVerdict)));
    QCOMPARE(firstVerdict, std::string("opened"));
    QCOMPARE(secondVerdict, std::string("opened"));
}

void TestComPort::lockFileLifetime()
{
    PtyPair pty;
    QTemporaryDir locks;
    const QString lockPath = locks.filePath(QString::fromStdString(LockFileName(pty.slavePath())));
    TComPort port;
    port.SetLockDirectory(locks.path().toStdString());
    port.SetSettings(settingsFor(pty));

    port.OpenPort();
    QVERIFY(QFile::exists(lockPath));
    port.ClosePort();
    QVERIFY(!QFile::exists(lockPath));

    // An opening that fails after the lock was taken leaves none behind.
    TComSettings refused = settingsFor(pty);
    refused.DataBits = dbSeven;
    port.SetSettings(refused);
    QVERIFY(!messageOf([&] { port.OpenPort(); }).isEmpty());
    QVERIFY(!QFile::exists(lockPath));

    // Nor does a port that goes away open.
    {
        TComPort other;
        other.SetLockDirectory(locks.path().toStdString());
        other.SetSettings(settingsFor(pty));
        other.OpenPort();
        QVERIFY(QFile::exists(lockPath));
    }
    QVERIFY(!QFile::exists(lockPath));

    // Where no lock file can be made, the port opens without one.
    port.SetSettings(settingsFor(pty));
    port.SetLockDirectory(locks.filePath("missing").toStdString());
    port.OpenPort();
    QVERIFY(port.Connected());
    QCOMPARE(port.LockFile(), std::string());
}

void TestComPort::notASerialDevice_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("/dev/null") << "/dev/null";
    QTest::newRow("a regular file") << "regular";
}

void TestComPort::notASerialDevice()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    if (path == "regular") {
        path = dir.filePath("not-a-tty");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TComPort port;
    port.SetLockDirectory(dir.path().toStdString());
    TComSettings s;
    s.Port = path.toStdString();
    port.SetSettings(s);
    QCOMPARE(messageOf([&] { port.OpenPort(); }), "SetupComm function failed (win error code: 25)");
    QVERIFY(!port.Connected());
}

// Settings changed while the port is open take effect at the next opening;
// the write time-out in force is the one the port was opened with.
void TestComPort::writeKeepsTheSettingsItWasOpenedWith()
{
    PtyPair pty;
    TComPort port;
    TComSettings quick = settingsFor(pty);
    ApplyFlowControlPreset(quick.FlowControl, TFlowControlPreset::Software);
    quick.Timeouts.WriteTotalConstant = 5;
    quick.Timeouts.WriteTotalMultiplier = 0;
    port.SetSettings(quick);
    port.OpenPort();
    TComSettings slow = quick;
    slow.Timeouts.WriteTotalConstant = 60000;
    port.SetSettings(slow);

    QVERIFY(pty.sendFlowControl('\x13')); // XOFF
    const auto start = Clock::now();
    QCOMPARE(messageOf([&] { port.WriteText("S5N$#"); }), "WriteFile function failed (win error code: 110)");
    QVERIFY(Clock::now() - start < std::chrono::seconds(30));
}

void TestComPort::missingDevice()
{
    TComPort port;
    TComSettings s;
    s.Port = "/dev/pts/no-such-device";
    port.SetSettings(s);
    QCOMPARE(messageOf([&] { port.OpenPort(); }), "Unable to open com port (win error code: 2)");
    QVERIFY(!port.Connected());
}

void TestComPort::secondPortOnTheSameDevice()
{
    PtyPair pty;
    TComPort first, second;
    first.SetSettings(settingsFor(pty));
    second.SetSettings(settingsFor(pty));
    first.OpenPort();

    const QString refused = messageOf([&] { second.OpenPort(); });
    // flock turns away even root; one number for every kind of holder.
    QCOMPARE(refused, "Unable to open com port (win error code: 16)");
    QVERIFY(!second.Connected());

    first.WriteText("S9N$#");
    QCOMPARE(pty.receive(5), std::string("S9N$#"));
    first.ClosePort();
    second.OpenPort();
    second.WriteText("S9F$#");
    QCOMPARE(pty.receive(5), std::string("S9F$#"));
}

void TestComPort::xoffStallTimesOut()
{
    PtyPair pty;
    TComPort port;
    TComSettings s = settingsFor(pty);
    ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset::Software);
    port.SetSettings(s);
    port.OpenPort();
    QVERIFY(pty.lineSettings().c_iflag & IXON);

    QVERIFY(pty.sendFlowControl('\x13')); // XOFF
    const auto start = Clock::now();
    QCOMPARE(messageOf([&] { port.WriteText("S5N$#"); }), "WriteFile function failed (win error code: 110)");
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    QVERIFY2(elapsed.count() >= 1490, qPrintable(QString::number(elapsed.count())));
    QVERIFY(port.Connected());

    QVERIFY(pty.sendFlowControl('\x11')); // XON
    QCOMPARE(pty.receive(0, 300), std::string()); // the frame that timed out never goes out late
    port.WriteText("S5F$#");
    QCOMPARE(pty.receive(5), std::string("S5F$#"));
}

void TestComPort::peerGoneMidSession()
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(settingsFor(pty));
    port.OpenPort();
    port.WriteText("S1N$#");
    QCOMPARE(pty.receive(5), std::string("S1N$#"));

    pty.closeMaster();
    QCOMPARE(messageOf([&] { port.WriteText("S1F$#"); }), "WriteFile function failed (win error code: 5)");
    QVERIFY(port.Connected());
    port.ClosePort(); // the device is gone: nothing is pending, closing succeeds
    QVERIFY(!port.Connected());
}

void TestComPort::writeWhenClosed()
{
    TComPort port;
    QCOMPARE(messageOf([&] { port.WriteText("S1N$#"); }), "WriteFile function failed (win error code: 9)");
}

void TestComPort::destructorReleasesDevice()
{
    PtyPair pty;
    {
        TComPort port;
        port.SetSettings(settingsFor(pty));
        port.OpenPort();
    }
    TComPort again;
    again.SetSettings(settingsFor(pty));
    again.OpenPort();
    QVERIFY(again.Connected());
}

void TestComPort::noDescriptorLeak()
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(settingsFor(pty));
    const int before = openDescriptors();
    // A leak of one descriptor a cycle shows long before this.
    for (int i = 0; i < 500; ++i) {
        port.OpenPort();
        port.ClosePort();
    }
    QCOMPARE(openDescriptors(), before);
}

// The port's descriptor is not handed to programs started later, and opening
// the port never makes it the controlling terminal of a session that has none.
void TestComPort::descriptorIsCloseOnExecAndNoControllingTerminal()
{
    PtyPair pty(false); // the child opens it: nobody else may hold it
    const std::string verdict = reportFromChild([&] {
        setsid(); // a new session, with no controlling terminal yet
        TComPort port;
        port.SetSettings(settingsFor(pty));
        port.OpenPort();
        if (::open("/dev/tty", O_RDWR | O_NOCTTY) >= 0)
            return std::string("became the controlling terminal");
        const int fd = port.Descriptor();
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0)
            return "the port's descriptor " + std::to_string(fd) + " is not open";
        if ((flags & FD_CLOEXEC) == 0)
            return "descriptor " + std::to_string(fd) + " is not close-on-exec";
        return std::string("ok");
    });
    QCOMPARE(verdict, std::string("ok"));
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
