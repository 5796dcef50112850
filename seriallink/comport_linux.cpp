// TComPort over Linux's tty layer: termios, plus CMSPAR, termios2 speeds,
// TIOCOUTQ and TIOCSERGETLSR, which other systems spell differently or lack.

#include "comport.h"

#include "exclusive.h"
#include "linespeed.h"
#include "linewrite.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace seriallink {

namespace {

struct SpeedConstant {
    unsigned bitsPerSecond;
    speed_t constant;
};
constexpr std::array<SpeedConstant, 11> speedConstants = {{
    {110, B110}, {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
}};

std::optional<speed_t> speedConstantFor(unsigned bitsPerSecond)
{
    for (const auto &s : speedConstants)
        if (s.bitsPerSecond == bitsPerSecond)
            return s.constant;
    return std::nullopt;
}

std::optional<tcflag_t> characterSize(TDataBits bits)
{
    const auto *row = FindChoice(DataBitsChoices, bits);
    if (!row)
        return std::nullopt;
    switch (row->line) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    }
    return std::nullopt;
}

std::optional<tcflag_t> parityFlags(TParityBits parity)
{
    switch (parity) {
    case prNone: return 0;
    case prOdd: return PARENB | PARODD;
    case prEven: return PARENB;
    case prMark: return PARENB | CMSPAR | PARODD;
    case prSpace: return PARENB | CMSPAR;
    }
    return std::nullopt;
}

// A speed the hardware makes further off than this is refused.
constexpr long SpeedTolerancePercent = 2;

constexpr tcflag_t parityMask = PARENB | PARODD | CMSPAR;
constexpr tcflag_t softwareFlowMask = IXON | IXOFF;

bool notForThisDevice(int err) { return err == ENOTTY || err == EINVAL; }

// What the settings ask and Linux cannot do at all: EINVAL, before the
// device is touched.
int refuseUnsupported(const TComSettings &s)
{
    const TComFlowControl &flow = s.FlowControl;
    const bool hardwareFlow = flow.ControlRTS == rtsHandshake;
    if (flow.OutDSRFlow || flow.DSRSensitivity || flow.ControlDTR == dtrHandshake
        || flow.ControlRTS == rtsToggle || flow.OutCTSFlow != hardwareFlow)
        return EINVAL;
    const auto size = characterSize(s.DataBits);
    const auto *stop = FindChoice(StopBitsChoices, s.StopBits);
    if (!size || !parityFlags(s.Parity.Bits) || !stop || BaudRateValue(s.BaudRate, s.CustomBaudRate) <= 0)
        return EINVAL;
    // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with more: what it
    // cannot give is refused rather than sent with another stop length.
    if ((stop->line == OneAndAHalfStopBits) != (stop->line > OneStopBit && *size == CS5))
        return EINVAL;
    return 0;
}

// The termios for the settings, over what the device has now (raw, no
// echo, reads that never wait). The settings have passed refuseUnsupported.
termios buildTermios(termios tio, const TComSettings &s)
{
    const TComFlowControl &flow = s.FlowControl;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | parityMask | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | *characterSize(s.DataBits) | *parityFlags(s.Parity.Bits);
    if (FindChoice(StopBitsChoices, s.StopBits)->line > OneStopBit)
        tio.c_cflag |= CSTOPB;
    if (flow.ControlRTS == rtsHandshake)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | softwareFlowMask | IXANY);
    if (s.Parity.Check)
        tio.c_iflag |= INPCK;
    if (flow.XonXoffOut)
        tio.c_iflag |= IXON;
    if (flow.XonXoffIn)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(flow.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(flow.XoffChar);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tio;
}

// The termios and the speed: a standard speed through its constant, any
// other through termios2 afterwards.
int applyTermiosAndSpeed(int fd, termios tio, unsigned bitsPerSecond)
{
    const auto constant = speedConstantFor(bitsPerSecond);
    if (constant && (cfsetispeed(&tio, *constant) < 0 || cfsetospeed(&tio, *constant) < 0))
        return errno;
    if (tcsetattr(fd, TCSANOW, &tio) < 0)
        return errno;
    if (!constant)
        return posix::setArbitrarySpeed(fd, bitsPerSecond);
    return 0;
}

// Modem lines: held inactive unless asked for; RTS belongs to the driver
// under hardware flow control. A device without modem lines is fine.
int applyModemLines(int fd, const TComFlowControl &flow)
{
    int lower = 0, raise = 0;
    (flow.ControlDTR == dtrEnable ? raise : lower) |= TIOCM_DTR;
    if (flow.ControlRTS == rtsEnable)
        raise |= TIOCM_RTS;
    else if (flow.ControlRTS == rtsDisable)
        lower |= TIOCM_RTS;
    for (auto [request, lines] : {std::pair{TIOCMBIC, lower}, std::pair{TIOCMBIS, raise}}) {
        if (lines && ioctl(fd, request, &lines) < 0 && !notForThisDevice(errno))
            return errno;
    }
    return 0;
}

// tcsetattr succeeds when any part was taken: every part is checked, and
// the speed the hardware really makes. EINVAL for what the device did not
// take.
int verifyLine(int fd, const termios &asked, const TComSettings &s)
{
    termios got {};
    if (tcgetattr(fd, &got) < 0)
        return errno;
    if ((got.c_cflag & (CSIZE | parityMask | CSTOPB | CRTSCTS))
            != (asked.c_cflag & (CSIZE | parityMask | CSTOPB | CRTSCTS))
        || (got.c_iflag & softwareFlowMask) != (asked.c_iflag & softwareFlowMask))
        return EINVAL;
    unsigned actual = 0;
    bool arbitrary = false;
    if (int err = posix::readSpeed(fd, &actual, &arbitrary))
        return err;
    // A UART reads back the speed asked for even when its divisor makes
    // another (56000 is 57600 on a 16550 whose base is 115200; 110 is no
    // speed at all on an FTDI adapter, whose divisor has no room for it).
    const posix::LineHardware hardware = posix::lineHardware(fd);
    if (FindChoice(DataBitsChoices, s.DataBits)->line < hardware.fewestDataBits)
        return EINVAL;
    actual = posix::dividedSpeed(hardware, actual);
    const int baud = BaudRateValue(s.BaudRate, s.CustomBaudRate);
    const long off = std::labs(static_cast<long>(actual) - baud);
    if (off * 100 > static_cast<long>(baud) * SpeedTolerancePercent)
        return EINVAL;
    return 0;
}

// Line settings as the Linux tty layer takes them, step by step: refuse,
// build, termios and speed, modem lines, verify. Returns 0 or errno; EINVAL
// for what the settings ask and Linux cannot do, or the device did not take.
int applyLineSettings(int fd, const TComSettings &s)
{
    if (int err = refuseUnsupported(s))
        return err;
    termios current {};
    if (tcgetattr(fd, &current) < 0)
        return errno;
    const termios tio = buildTermios(current, s);
    if (int err = applyTermiosAndSpeed(fd, tio, static_cast<unsigned>(BaudRateValue(s.BaudRate, s.CustomBaudRate))))
        return err;
    if (int err = applyModemLines(fd, s.FlowControl))
        return err;
    return verifyLine(fd, tio, s);
}

std::string &defaultLockDirectory()
{
    static std::string directory = SystemLockDirectory;
    return directory;
}

} // namespace

bool IsDeviceGone(int osError) { return osError == EIO || osError == ENODEV || osError == ENXIO; }

const std::string &DefaultLockDirectory() { return defaultLockDirectory(); }
void SetDefaultLockDirectory(const std::string &directory) { defaultLockDirectory() = directory; }

std::string DevicePathFor(const std::string &port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0
        && std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long n = std::strtol(port.c_str() + 3, nullptr, 10);
        if (n >= 1 && n <= MaxComNumber)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + port;
}

namespace {

// A device being opened: released again unless the opening gets through.
// Its mark (MarkOpening) is held until then, from before the device is
// opened: another opener that has its flock does not take this one for a
// holder.
struct Claim {
    int mark = -1;
    int fd = -1;
    std::string lockFile;
    bool exclusive = false; // the kernel's exclusive flag set by us
    ~Claim()
    {
        ReleaseDevice(fd, lockFile.c_str(), exclusive);
        if (mark >= 0)
            ::close(mark);
    }
};

// Why an opening was refused: the errno, and for EBUSY the process found
// holding the device, or owning its lock file (0: none known), and whether
// every process was looked through already.
struct Refusal {
    int err = 0;
    pid_t holder = 0;
    bool looked = false;
};

// What an open refused with EBUSY says when the device's holder is a line's
// keeper of an earlier run whose panel has gone (it waits for the board to
// take the off frame): this executable under another name (a keeper names
// itself), whose parent does not hold the device (a running panel's keeper
// is its child, and the panel holds the device too; this process, opening,
// is no such panel).
constexpr const char *KeeperWaits = "a previous run's off frame is still waiting for the board";

bool isOrphanedKeeper(pid_t holder, dev_t device)
{
    if (holder <= 0)
        return false;
    const std::string proc = "/proc/" + std::to_string(holder);
    struct stat ours {}, theirs {};
    if (stat("/proc/self/exe", &ours) != 0 || stat((proc + "/exe").c_str(), &theirs) != 0
        || ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino)
        return false;
    const auto firstLine = [](const std::string &path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    if (firstLine(proc + "/comm") == firstLine("/proc/self/comm"))
        return false; // another run of this program, not a keeper
    // "pid (comm) state ppid ...": the parent after the last ')'.
    const std::string stat = firstLine(proc + "/stat");
    const auto close = stat.rfind(')');
    const pid_t parent = close == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    return parent > 0 && (parent == getpid() || !HoldsDevice(parent, device));
}

// The open refused, naming the holder where one is known: for EBUSY
// without one (the device made exclusive, or its flock taken, by another)
// it is looked for, unless the look has been made. Plainly, where it is a
// keeper of an earlier run.
EComPort openRefused(Refusal refusal, dev_t device)
{
    const int err = refusal.err;
    if (err == EBUSY && device != 0 && refusal.holder == 0 && !refusal.looked)
        refusal.holder = LookForHolder(device).holder;
    const std::string holder = err == EBUSY ? ProcessName(refusal.holder) : std::string();
    if (err == EBUSY && device != 0 && isOrphanedKeeper(refusal.holder, device))
        return EComPort(TComErrorCode::OpenFailed, err, KeeperWaits, holder);
    return EComPort(TComErrorCode::OpenFailed, err, std::string(), holder);
}

// What an open refused because the look for other holders could not end
// says (a /proc that stopped answering).
constexpr const char *LookUnfinished = "the check for other programs holding the device could not finish";

// Makes the device this port's alone. Returns 0 or errno; EBUSY whichever
// way another holder was found (with the holder, where it is known),
// ETIMEDOUT when the look for one could not end within `guardMs`.
// `unseen`: what the look could not see.
Refusal claimExclusively(Claim &claim, const std::string &path, const std::string &lockDirectory,
                         const std::string &consoleList, const TComPort::Watcher *watcher, int guardMs,
                         TUnseen &unseen)
{
    struct stat st {};
    if (fstat(claim.fd, &st) < 0)
        return {errno};
    // flock first: of two panels opening the device at the same moment,
    // exactly one gets it, and the other lets go at once. Each is marked
    // as opening meanwhile, so the one with the flock does not take the
    // other for a holder, however long it takes to let go.
    if (flock(claim.fd, LOCK_EX | LOCK_NB) < 0)
        return {errno == EWOULDBLOCK ? EBUSY : errno};
    bool looked = false;
    // Only a terminal is anybody's alone: a device that is not one (which
    // the queue-size step refuses next) may be open everywhere.
    if (S_ISCHR(st.st_mode) && isatty(claim.fd)) {
        // The kernel writes its messages to a console between our frames.
        if (IsKernelConsole(st.st_rdev, consoleList))
            return {EBUSY};
        // Any other holder refuses the device at once. The watcher's own
        // processes let go (a keeper killed that has not gone yet) do not
        // count. A look that cannot end refuses the device: it is never
        // opened unlooked.
        std::function<bool(pid_t)> letGo;
        if (watcher)
            letGo = [watcher](pid_t pid) { return watcher->LetGo(pid); };
        const std::optional<TNodeAccess> node = NodeAccessOf(claim.fd);
        const THolderLook look = LookForHolder(st.st_rdev, letGo, guardMs, node ? &*node : nullptr);
        if (!look.finished)
            return {ETIMEDOUT};
        if (look.holder != 0)
            return {EBUSY, look.holder, true};
        unseen = look.unseen;
        looked = true;
    }
    pid_t lockOwner = 0;
    if (int err = TakeLockFile(lockDirectory, path, claim.lockFile, &lockOwner))
        return {err, lockOwner, looked};
    // The kernel turns away every later open() but root's.
    if (ioctl(claim.fd, TIOCEXCL) < 0) {
        if (!notForThisDevice(errno))
            return {errno};
    } else {
        claim.exclusive = true;
    }
    return {};
}

} // namespace

TComPort::~TComPort()
{
    try {
        ClosePort();
    } catch (...) {
    }
    release();
}

void TComPort::OpenPort()
{
    if (Connected())
        return;

    const TComSettings settings = m_settings;
    const std::string path = DevicePathFor(settings.Port);
    Claim claim;
    claim.mark = MarkOpening(path.c_str());
    claim.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (claim.fd < 0) {
        const int err = errno;
        struct stat st {};
        throw openRefused({err}, stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0);
    }
    TUnseen unseen;
    if (const Refusal refusal = claimExclusively(claim, path, m_lockDirectory, m_consoleList, m_watcher,
                                                 m_holderLookGuardMs, unseen);
        refusal.err) {
        if (refusal.err == ETIMEDOUT)
            throw EComPort(TComErrorCode::OpenFailed, refusal.err, LookUnfinished);
        struct stat st {};
        throw openRefused(refusal, fstat(claim.fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0);
    }

    // Queue sizes: the first step that needs a serial device. The driver
    // sizes its own queues, so there is only nonsense to refuse.
    termios current {};
    if (tcgetattr(claim.fd, &current) < 0)
        throw EComPort(TComErrorCode::SetupComFailed, errno);
    if (settings.Buffer.InputSize <= 0 || settings.Buffer.OutputSize <= 0)
        throw EComPort(TComErrorCode::SetupComFailed, EINVAL);
    if (int err = applyLineSettings(claim.fd, settings))
        throw EComPort(TComErrorCode::SetStateFailed, err);
    if (settings.Timeouts.WriteTotalConstant < 0 || settings.Timeouts.WriteTotalMultiplier < 0)
        throw EComPort(TComErrorCode::TimeoutsFailed, EINVAL);

    if (claim.lockFile.size() >= sizeof TLineSnapshot::lockFile)
        throw EComPort(TComErrorCode::OpenFailed, ENAMETOOLONG);
    m_applied = settings;
    m_lockFile = std::move(claim.lockFile);
    m_sentCheck = posix::isUsbSerialAdapter(claim.fd) ? TSentCheck::DriverDrain : TSentCheck::LineStatus;
    m_fd = std::exchange(claim.fd, -1);
    m_unseen = unseen;
    if (claim.mark >= 0)
        ::close(std::exchange(claim.mark, -1)); // the flock says it from now on
    if (m_watcher)
        m_watcher->LineOpened(Snapshot());
}

TLineSnapshot TComPort::Snapshot() const
{
    TLineSnapshot line;
    if (!Connected())
        return line;
    line.fd = m_fd;
    line.writeTotalConstant = m_applied.Timeouts.WriteTotalConstant;
    line.writeTotalMultiplier = m_applied.Timeouts.WriteTotalMultiplier;
    line.bitsPerSecond = BaudRateValue(m_applied.BaudRate, m_applied.CustomBaudRate);
    line.sentCheck = m_sentCheck;
    m_lockFile.copy(line.lockFile, sizeof line.lockFile - 1);
    return line;
}

void TComPort::ClosePort()
{
    if (!Connected())
        return;
    // (what the keeper still has to send stays queued: an off frame)
    const int queues = m_watcher && m_watcher->OwnsOutput() ? TCIFLUSH : TCIOFLUSH;
    if (tcflush(m_fd, queues) < 0 && !IsDeviceGone(errno))
        throw EComPort(TComErrorCode::PurgeFailed, errno);
    release();
}

void TComPort::release() noexcept
{
    if (m_fd >= 0 && m_watcher)
        m_watcher->LineClosing();
    ReleaseDevice(std::exchange(m_fd, -1), m_lockFile.c_str());
    m_lockFile.clear();
}

std::size_t TComPort::WriteText(std::string_view text)
{
    return writeWithin(text, m_applied.Timeouts.WriteTimeoutMs(text.size()));
}

std::size_t TComPort::WriteTextBriefly(std::string_view text)
{
    // (12 bits a character: a start bit, 8 data bits, parity and 2 stop
    // bits at the most)
    const long long bits = 12LL * static_cast<long long>(text.size());
    const long long bitsPerSecond = std::max(1, BaudRateValue(m_applied.BaudRate, m_applied.CustomBaudRate));
    const long long onTheLine = (bits * 1000 + bitsPerSecond - 1) / bitsPerSecond;
    return writeWithin(text, std::min(2 * onTheLine + 20, m_applied.Timeouts.WriteTimeoutMs(text.size())));
}

std::size_t TComPort::writeWithin(std::string_view text, long long milliseconds)
{
    if (!Connected())
        throw EComPort(TComErrorCode::WriteFailed, EBADF);
    const long long deadline = MonotonicMicroseconds() + 1000 * milliseconds;
    std::size_t written = 0;
    const int err = WriteAndDrain(m_fd, text.data(), text.size(), deadline,
                                  BaudRateValue(m_applied.BaudRate, m_applied.CustomBaudRate), written, m_sentCheck);
    if (err == ETIMEDOUT)
        tcflush(m_fd, TCOFLUSH); // whatever did not go out in time never goes out
    if (err)
        throw EComPort(TComErrorCode::WriteFailed, err);
    return written;
}

} // namespace seriallink
