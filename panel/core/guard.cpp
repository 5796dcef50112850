#include "guard.h"

#include "frames.h"
#include "linewrite.h"
#include "panelcore.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace panel {

namespace {

enum class Kind : std::uint8_t { Open, Held, Released, Closed };

struct Header {
    Kind kind;
    std::uint8_t channel;
};

// "Open" carries the line, and its descriptor beside it.
struct OpenMessage {
    Header header;
    seriallink::TLineSnapshot line;
};

// An "Open" message and room for the descriptor beside it, ready for
// sendmsg or recvmsg.
struct Envelope {
    OpenMessage message {};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io {&message, sizeof message};
    msghdr header {};

    Envelope()
    {
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    Envelope(const Envelope &) = delete;
    Envelope &operator=(const Envelope &) = delete;
};

// How long the panel waits for the guard to let the line go; a guard that
// does not answer by then is stuck or gone, and the panel goes on.
constexpr int ClosedAnswerMs = 2000;

constexpr std::size_t LongestFrame = 8;
// The off frames, made before the fork: the guard allocates nothing.
std::array<std::array<char, LongestFrame>, protocol::LastChannel + 1> offFrames {};

void prepareOffFrames()
{
    for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch) {
        const std::string f = protocol::frame(protocol::Action::Off, ch);
        std::memcpy(offFrames[ch].data(), f.c_str(), f.size() + 1);
    }
}

// Whether the lock file holds this PID (ten digits and a newline, or
// shorter); never blocks on something that is not a plain file.
bool lockFileNames(const char *path, pid_t pid) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    long value = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n; ++i) {
        if (text[i] == ' ' && !digits)
            continue;
        if (text[i] < '0' || text[i] > '9')
            break;
        digits = true;
        value = value * 10 + (text[i] - '0');
    }
    return digits && value == pid;
}

// The guard's whole life, in the forked child.
[[noreturn]] void runGuard(int socket, pid_t panel) noexcept
{
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
        signal(sig, SIG_IGN);
    // Nothing of the panel's but the socket: no terminal, no pipe held open
    // for a reader waiting on the panel's output.
    if (socket > 0)
        close_range(0, static_cast<unsigned>(socket) - 1, 0);
    close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);

    int fd = -1;
    seriallink::TLineSnapshot line;
    std::array<bool, protocol::LastChannel + 1> held {};
    for (;;) {
        Envelope envelope;
        OpenMessage &message = envelope.message;
        msghdr &m = envelope.header;
        const ssize_t n = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the panel is gone
        int passed = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
        const int channel = message.header.channel;
        const bool validChannel = channel >= protocol::FirstChannel && channel <= protocol::LastChannel;
        switch (message.header.kind) {
        case Kind::Open:
            if (fd >= 0)
                ::close(fd);
            fd = passed;
            passed = -1;
            line = message.line;
            line.lockFile[sizeof line.lockFile - 1] = 0;
            held.fill(false);
            break;
        case Kind::Held:
            if (validChannel)
                held[channel] = true;
            break;
        case Kind::Released:
            if (validChannel)
                held[channel] = false;
            break;
        case Kind::Closed: {
            // The panel closes the line itself: only our duplicate goes
            // (its flock and lock file stay the panel's until then).
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            held.fill(false);
            const char done = 1;
            (void)!send(socket, &done, 1, MSG_NOSIGNAL);
            break;
        }
        }
        if (passed >= 0)
            ::close(passed);
    }

    if (fd >= 0) {
        seriallink::TComTimeouts timeouts;
        timeouts.WriteTotalConstant = line.writeTotalConstant;
        timeouts.WriteTotalMultiplier = line.writeTotalMultiplier;
        bool first = true;
        for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch) {
            if (!held[ch])
                continue;
            if (!first)
                SleepFor(FramePause);
            first = false;
            const char *frame = offFrames[ch].data();
            const std::size_t length = std::strlen(frame);
            const long long deadline = seriallink::MonotonicMicroseconds() + 1000 * timeouts.WriteTimeoutMs(length);
            std::size_t written = 0;
            seriallink::WriteAndDrain(fd, frame, length, deadline, line.bitsPerSecond, written, line.sentCheck);
        }
        const bool panelsLock = line.lockFile[0] && lockFileNames(line.lockFile, panel);
        seriallink::ReleaseDevice(fd, panelsLock ? line.lockFile : nullptr);
    }
    _exit(0);
}

void sendHeader(int socket, Kind kind, int channel) noexcept
{
    const Header h {kind, static_cast<std::uint8_t>(channel)};
    while (send(socket, &h, sizeof h, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

} // namespace

std::unique_ptr<TGuard> TGuard::Start()
{
    prepareOffFrames();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const pid_t panel = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    if (pid == 0)
        runGuard(pair[1], panel);
    ::close(pair[1]);
    return std::unique_ptr<TGuard>(new TGuard(pair[0], pid));
}

TGuard::~TGuard()
{
    ::close(m_socket);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void TGuard::LineOpened(const seriallink::TLineSnapshot &line)
{
    Envelope envelope;
    envelope.message.header = {Kind::Open, 0};
    envelope.message.line = line;
    msghdr &m = envelope.header;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &line.fd, sizeof(int));
    while (sendmsg(m_socket, &m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void TGuard::LineClosing() noexcept
{
    sendHeader(m_socket, Kind::Closed, 0);
    const long long deadline = seriallink::MonotonicMicroseconds() + 1000LL * ClosedAnswerMs;
    for (;;) {
        const long long left = (deadline - seriallink::MonotonicMicroseconds()) / 1000;
        pollfd p {m_socket, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0)
            return;
        char done = 0;
        const ssize_t n = recv(m_socket, &done, 1, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN))
            return;
    }
}

void TGuard::ChannelHeld(int channel) { sendHeader(m_socket, Kind::Held, channel); }

void TGuard::ChannelReleased(int channel) { sendHeader(m_socket, Kind::Released, channel); }

} // namespace panel
