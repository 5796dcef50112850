// TComPort over Linux's tty layer: termios, plus CMSPAR, termios2 speeds,
// TIOCOUTQ and TIOCSERGETLSR, which other systems spell differently or lack.

#include "comport.h"

#include "linespeed.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace seriallink {

namespace {

using Clock = std::chrono::steady_clock;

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

constexpr tcflag_t parityMask = PARENB | PARODD | CMSPAR;
constexpr tcflag_t softwareFlowMask = IXON | IXOFF;

bool notForThisDevice(int err) { return err == ENOTTY || err == EINVAL; }
bool deviceIsGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// Line settings as the Linux tty layer takes them. Returns 0 or errno; EINVAL
// for what the settings ask and Linux cannot do, or the device did not take.
int applyLineSettings(int fd, const TComSettings &s)
{
    const TComFlowControl &flow = s.FlowControl;
    const bool hardwareFlow = flow.ControlRTS == rtsHandshake;
    if (flow.OutDSRFlow || flow.DSRSensitivity || flow.ControlDTR == dtrHandshake
        || flow.ControlRTS == rtsToggle || flow.OutCTSFlow != hardwareFlow)
        return EINVAL;
    const auto size = characterSize(s.DataBits);
    const auto parity = parityFlags(s.Parity.Bits);
    const auto *stop = FindChoice(StopBitsChoices, s.StopBits);
    const int baud = BaudRateValue(s.BaudRate, s.CustomBaudRate);
    if (!size || !parity || !stop || baud <= 0)
        return EINVAL;
    // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with more: what it
    // cannot give is refused rather than sent with another stop length.
    if ((stop->line == 15) != (stop->line > 10 && *size == CS5))
        return EINVAL;

    termios tio {};
    if (tcgetattr(fd, &tio) < 0)
        return errno;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | parityMask | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | *size | *parity;
    if (stop->line > 10)
        tio.c_cflag |= CSTOPB;
    if (hardwareFlow)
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

    const auto constant = speedConstantFor(static_cast<unsigned>(baud));
    if (constant && (cfsetispeed(&tio, *constant) < 0 || cfsetospeed(&tio, *constant) < 0))
        return errno;
    if (tcsetattr(fd, TCSANOW, &tio) < 0)
        return errno;
    if (!constant) {
        if (int err = posix::setArbitrarySpeed(fd, static_cast<unsigned>(baud)))
            return err;
    }

    // Modem lines: held inactive unless asked for; RTS belongs to the driver
    // under hardware flow control.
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

    // tcsetattr succeeds when any part was taken: check every part.
    termios got {};
    if (tcgetattr(fd, &got) < 0)
        return errno;
    if ((got.c_cflag & (CSIZE | parityMask | CSTOPB | CRTSCTS))
            != (tio.c_cflag & (CSIZE | parityMask | CSTOPB | CRTSCTS))
        || (got.c_iflag & softwareFlowMask) != (tio.c_iflag & softwareFlowMask))
        return EINVAL;
    unsigned actual = 0;
    bool arbitrary = false;
    if (int err = posix::readSpeed(fd, &actual, &arbitrary))
        return err;
    const long off = std::labs(static_cast<long>(actual) - baud);
    if (off * 50 > baud) // more than 2 %
        return EINVAL;
    return 0;
}

// Milliseconds left until the deadline, rounded up, 0 when past.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

} // namespace

std::string DevicePathFor(const std::string &port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0
        && std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long n = std::strtol(port.c_str() + 3, nullptr, 10);
        if (n >= 1 && n <= 4096)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + port;
}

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

    const std::string path = DevicePathFor(m_settings.Port);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EComPort(TComErrorCode::OpenFailed, errno);
    // flock keeps out every other opener, root included; TIOCEXCL keeps out
    // other users' programs before they even get a descriptor.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0
        || (ioctl(fd, TIOCEXCL) < 0 && !notForThisDevice(errno))) {
        const int err = errno;
        ::close(fd);
        throw EComPort(TComErrorCode::OpenFailed, err);
    }
    m_fd = fd;

    // There is no driver queue to size here, only nonsense to refuse.
    if (m_settings.Buffer.InputSize <= 0 || m_settings.Buffer.OutputSize <= 0) {
        release();
        throw EComPort(TComErrorCode::SetupComFailed, EINVAL);
    }
    if (int err = applyLineSettings(m_fd, m_settings)) {
        release();
        throw EComPort(TComErrorCode::SetStateFailed, err);
    }
    if (m_settings.Timeouts.WriteTotalConstant < 0 || m_settings.Timeouts.WriteTotalMultiplier < 0) {
        release();
        throw EComPort(TComErrorCode::TimeoutsFailed, EINVAL);
    }
}

void TComPort::ClosePort()
{
    if (!Connected())
        return;
    if (tcflush(m_fd, TCIOFLUSH) < 0 && !deviceIsGone(errno))
        throw EComPort(TComErrorCode::PurgeFailed, errno);
    release();
}

void TComPort::release() noexcept
{
    if (m_fd < 0)
        return;
    ioctl(m_fd, TIOCNXCL);
    flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

std::size_t TComPort::WriteText(std::string_view text)
{
    if (!Connected())
        throw EComPort(TComErrorCode::WriteFailed, EBADF);

    const auto &t = m_settings.Timeouts;
    const auto deadline = Clock::now()
        + std::chrono::milliseconds(t.WriteTotalConstant
                                    + static_cast<long long>(t.WriteTotalMultiplier) * text.size());
    const auto timedOut = [this] {
        tcflush(m_fd, TCOFLUSH); // whatever did not go out in time never goes out
        return EComPort(TComErrorCode::WriteFailed, ETIMEDOUT);
    };

    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw EComPort(TComErrorCode::WriteFailed, errno);
        // The device takes nothing now (full, or stopped by XOFF or CTS).
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            throw timedOut();
        pollfd p {m_fd, POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR)
            throw EComPort(TComErrorCode::WriteFailed, errno);
    }

    // Wait until the last bit is on the line: the driver's queue empty, then
    // the transmitter itself, where the driver can tell.
    const int baud = std::max(1, BaudRateValue(m_settings.BaudRate, m_settings.CustomBaudRate));
    for (;;) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) < 0 && !notForThisDevice(errno))
            throw EComPort(TComErrorCode::WriteFailed, errno);
        if (queued <= 0) {
            unsigned lineStatus = 0;
            if (ioctl(m_fd, TIOCSERGETLSR, &lineStatus) < 0 || (lineStatus & TIOCSER_TEMT))
                break;
            queued = 1; // the last character is still leaving the shift register
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            throw timedOut();
        // Sleep about as long as the queue takes at this speed (12 bits a
        // character at most), at least 1 ms.
        const int expected = static_cast<int>(std::min<long long>(
            INT_MAX, (static_cast<long long>(queued) * 12 * 1000 + baud - 1) / baud));
        poll(nullptr, 0, std::clamp(expected, 1, left));
    }
    return written;
}

} // namespace seriallink
