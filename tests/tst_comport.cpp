// The serial port against a real tty: a pseudo-terminal whose master end
// plays the board.

#include "comport.h"
#include "frames.h"
#include "inchild.h"
#include "linespeed.h"
#include "otherprogram.h"
#include "privatelocks.h"
#include "ptypair.h"
#include "qtestsupport.h"

#include <QtTest>

#include <chrono>
#include <dirent.h>
#include <sys/wait.h>
#include <thread>

using namespace seriallink;
using Clock = std::chrono::steady_clock;

namespace {

TComSettings settingsFor(const PtyPair &pty)
{
    TComSettings s;
    s.Port = pty.slavePath();
    return s;
}

int openDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

QString messageOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const EComPort &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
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
    void lockFiles_data();
    void lockFiles();
    void lockFileLifetime();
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
    QCOMPARE(e.WinCode(), 22);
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
std::string fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}
std::string lockText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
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
void TestComPort::lockFiles_data()
{
    QTest::addColumn<QByteArray>("found"); // empty: none
    QTest::addColumn<bool>("opens");
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("a live process's") << QByteArray(lockText(1).c_str()) << false;
    QTest::newRow("this process's") << QByteArray(lockText(getpid()).c_str()) << false;
    QTest::newRow("stale: its process is gone") << QByteArray(lockText(finishedProcess()).c_str()) << true;
    QTest::newRow("stale: names no process") << QByteArray("garbage\n") << true;
}

void TestComPort::lockFiles()
{
    QFETCH(QByteArray, found);
    QFETCH(bool, opens);
    PtyPair pty;
    QTemporaryDir locks;
    const QString lockPath = locks.filePath(QString::fromStdString(LockFileName(pty.slavePath())));
    QVERIFY(lockPath.endsWith("/LCK..pts_" + QString::fromStdString(pty.slavePath()).section('/', -1)));
    if (!found.isEmpty()) {
        QFile f(lockPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(found);
    }
    TComPort port;
    port.SetLockDirectory(locks.path().toStdString());
    port.SetSettings(settingsFor(pty));
    const QString message = messageOf([&] { port.OpenPort(); });
    if (!opens) {
        QCOMPARE(message, "Unable to open com port (win error code: 16)");
        QVERIFY(!port.Connected());
        QCOMPARE(fileText(lockPath), found.toStdString()); // not ours to touch
        return;
    }
    QCOMPARE(message, QString());
    QCOMPARE(fileText(lockPath), lockText(getpid()));
    QCOMPARE(port.LockFile(), lockPath.toStdString());
    port.WriteText("S8N$#");
    QCOMPARE(pty.receive(5), std::string("S8N$#"));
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
