// TKeeper over Linux: a forked process on a SOCK_SEQPACKET socket pair, the
// line's descriptor passed with SCM_RIGHTS, its name set with
// PR_SET_NAME and written over its own copy of the command line.

#include "keeper.h"

#include "lockfile.h"
#include "linewrite.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace seriallink {

namespace {

enum Kind : std::uint32_t { OpenKind = 1, ArmedKind = 2, ClosingKind = 3 };

struct Header {
    std::uint32_t kind;
    std::uint32_t request; // answered with the same number; 0 for Armed
};
struct OpenMessage {
    Header header;
    std::uint32_t pauseMs;
    std::uint64_t sequence;
    TArmedSet armed; // handed over with the line, so that none is ever without
    TLineSnapshot line; // its fd travels beside it
};
struct ArmedMessage {
    Header header;
    std::uint64_t sequence;
    TArmedSet armed;
};
struct ClosingMessage {
    Header header;
};
struct AnswerMessage {
    std::uint32_t request;
    std::int32_t error; // 0, or why the message was refused
};
// Room for the largest message.
constexpr std::size_t LargestMessage = std::max({sizeof(OpenMessage), sizeof(ArmedMessage), sizeof(ClosingMessage)});

// How long the owner waits for an answer from a keeper that runs.
constexpr int AnswerBoundMs = 2000;
// How long a normal end waits for a keeper with nothing armed to leave.
constexpr int LeaveBoundMs = 1000;
// How long a keeper killed is waited for before it is left to be reaped later.
constexpr int KillBoundMs = 20;

// What the child needs, made before the fork.
struct ChildSetup {
    char name[16] = {};
    char *argStart = nullptr; // the command line's bytes, as the kernel shows them
    std::size_t argLength = 0;
    pid_t owner = 0;
};

// Where this process's command line lies (fields 48 and 49 of its stat).
void findCommandLine(ChildSetup &setup)
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start = 0, end = 0;
    for (int n = 3; n <= 49 && fields >> field; ++n) {
        if (n == 48)
            start = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 49)
            end = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (start && end > start && end - start < (1u << 20)) {
        setup.argStart = reinterpret_cast<char *>(static_cast<std::uintptr_t>(start));
        setup.argLength = static_cast<std::size_t>(end - start);
    }
}

bool ignoredByKeeper(int sig)
{
    return sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM || sig == SIGPIPE;
}

void answer(int socket, std::uint32_t request, int error) noexcept
{
    const AnswerMessage a {request, error};
    while (send(socket, &a, sizeof a, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void pauseFor(std::uint32_t ms) noexcept
{
    timespec t {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// The keeper's own process: out of the owner's session, by its own name,
// with nothing of the owner's but the socket. Every signal is blocked on
// entry (see start), and let through once none can reach an owner's handler.
void becomeKeeper(int socket, const ChildSetup &setup) noexcept
{
    setsid();
    prctl(PR_SET_NAME, setup.name);
    if (setup.argStart) {
        std::memset(setup.argStart, 0, setup.argLength);
        std::memcpy(setup.argStart, setup.name, std::min(std::strlen(setup.name), setup.argLength - 1));
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        action.sa_handler = ignoredByKeeper(sig) ? SIG_IGN : SIG_DFL;
        sigaction(sig, &action, nullptr);
    }
    if (socket > 0)
        close_range(0, static_cast<unsigned>(socket) - 1, 0);
    close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
    // (blocked since the fork)
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the keeper holds between messages.
struct Kept {
    int fd = -1;
    TLineSnapshot line;
    std::uint32_t pauseMs = 0;
    std::uint64_t sequence = 0;
    TArmedSet armed {};
};

// The message in `bytes` as a T, when it has T's size exactly.
template <class T> bool as(const unsigned char *bytes, ssize_t n, T &message) noexcept
{
    if (n != static_cast<ssize_t>(sizeof message))
        return false;
    std::memcpy(static_cast<void *>(&message), bytes, sizeof message);
    return true;
}

// One message of that kind, taken into `kept`; returns 0 or why it was
// refused.
int take(std::uint32_t kind, const unsigned char *bytes, ssize_t n, int &passed, Kept &kept) noexcept
{
    switch (kind) {
    case OpenKind: {
        OpenMessage open;
        if (!as(bytes, n, open))
            return EBADMSG;
        if (passed < 0)
            return EBADF;
        if (kept.fd >= 0)
            ::close(kept.fd);
        kept.fd = passed;
        passed = -1;
        kept.line = open.line;
        kept.line.lockFile[sizeof kept.line.lockFile - 1] = 0;
        kept.pauseMs = open.pauseMs;
        kept.sequence = open.sequence;
        kept.armed = open.armed;
        return 0;
    }
    case ArmedKind: {
        ArmedMessage armed;
        if (!as(bytes, n, armed))
            return EBADMSG;
        if (armed.sequence > kept.sequence) {
            kept.sequence = armed.sequence;
            kept.armed = armed.armed;
        }
        return 0;
    }
    case ClosingKind: {
        ClosingMessage closing;
        if (!as(bytes, n, closing))
            return EBADMSG;
        // The owner closes the line itself: only our duplicate goes (its
        // flock and lock file stay the owner's until then).
        if (kept.fd >= 0)
            ::close(kept.fd);
        kept.fd = -1;
        kept.armed = {};
        return 0;
    }
    }
    return EBADMSG;
}

// The owner is gone: every armed slot, then the device and the owner's
// lock file go.
void lastWords(const Kept &kept, pid_t owner) noexcept
{
    if (kept.fd < 0)
        return;
    TComTimeouts timeouts;
    timeouts.WriteTotalConstant = kept.line.writeTotalConstant;
    timeouts.WriteTotalMultiplier = kept.line.writeTotalMultiplier;
    bool first = true;
    for (const TArmedSlot &slot : kept.armed) {
        const std::size_t length = std::min<std::size_t>(slot.length, KeeperSlotBytes);
        if (length == 0)
            continue;
        if (!first)
            pauseFor(kept.pauseMs);
        first = false;
        const long long deadline = MonotonicMicroseconds() + 1000 * timeouts.WriteTimeoutMs(length);
        std::size_t written = 0;
        WriteAndDrain(kept.fd, slot.bytes, length, deadline, kept.line.bitsPerSecond, written, kept.line.sentCheck);
    }
    // (ReleaseDevice removes the lock file while the device is still held,
    // so it cannot be a next owner's by then)
    const bool ownersLock = kept.line.lockFile[0] && LockFileNames(kept.line.lockFile, owner);
    ReleaseDevice(kept.fd, ownersLock ? kept.line.lockFile : nullptr);
}

// One message as it came: its bytes, the first descriptor passed with it
// (any others are closed), and how the receive went.
struct Received {
    alignas(std::max_align_t) unsigned char bytes[LargestMessage];
    ssize_t length = 0; // 0: the owner is gone
    int passed = -1;
    int flags = 0;
};

// Waits for the next message.
void receive(int socket, Received &r) noexcept
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io {r.bytes, sizeof r.bytes};
    msghdr m {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    do
        r.length = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
    while (r.length < 0 && errno == EINTR);
    r.length = std::max<ssize_t>(r.length, 0);
    r.flags = m.msg_flags;
    r.passed = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); r.length && c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (r.passed < 0)
                r.passed = fd;
            else
                ::close(fd);
        }
    }
}

// Takes one message into `kept` and answers it where it must be answered:
// every Open and Closing, and anything refused.
void apply(int socket, Received &r, Kept &kept) noexcept
{
    Header header {};
    const bool whole = r.length >= static_cast<ssize_t>(sizeof header);
    if (whole)
        std::memcpy(&header, r.bytes, sizeof header);
    int error = 0;
    if (r.flags & MSG_CTRUNC)
        error = EMFILE; // the descriptor could not be taken (our descriptor limit)
    else if (r.flags & MSG_TRUNC)
        error = EMSGSIZE;
    else if (!whole)
        error = EBADMSG;
    else
        error = take(header.kind, r.bytes, r.length, r.passed, kept);
    if (r.passed >= 0)
        ::close(r.passed);
    if (error || header.kind != ArmedKind)
        answer(socket, header.request, error);
}

// The keeper's whole life, in the forked child: receive and apply until
// the owner is gone, then its last words.
[[noreturn]] void runKeeper(int socket, const ChildSetup &setup) noexcept
{
    becomeKeeper(socket, setup);
    Kept kept;
    Received r;
    for (receive(socket, r); r.length > 0; receive(socket, r))
        apply(socket, r, kept);
    lastWords(kept, setup.owner);
    _exit(0);
}

// Whether a cgroup file of the process's says it is frozen: the line of
// /proc/PID/cgroup for that hierarchy ("6:freezer:/path", "0::/path"),
// then the file below the hierarchy's mount.
bool frozenBy(pid_t pid, const char *hierarchy, const char *mount, const char *file, const char *frozen)
{
    std::ifstream cgroups("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos
            || line.compare(first + 1, second - first - 1, hierarchy) != 0)
            continue;
        std::ifstream state(std::string(mount) + line.substr(second + 1) + "/" + file);
        for (std::string word; state >> word;)
            if (word == frozen)
                return true;
    }
    return false;
}

// Whether the process is stopped, traced or frozen by a cgroup freezer: an
// answer from it will not come.
bool isStopped(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    const char *close = std::strrchr(text, ')');
    if (close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't'))
        return true;
    // The freezers: version 1 (FREEZING, FROZEN), and version 2, whole
    // (cgroup.v2 mounted at /sys/fs/cgroup) or beside version 1 (unified).
    return frozenBy(pid, "freezer", "/sys/fs/cgroup/freezer", "freezer.state", "FROZEN")
        || frozenBy(pid, "freezer", "/sys/fs/cgroup/freezer", "freezer.state", "FREEZING")
        || frozenBy(pid, "", "/sys/fs/cgroup", "cgroup.freeze", "1")
        || frozenBy(pid, "", "/sys/fs/cgroup/unified", "cgroup.freeze", "1");
}

std::string failure(const char *step, int err) { return std::string(step) + ": " + std::strerror(err); }

} // namespace

TArmedSlot ArmedSlot(std::string_view bytes)
{
    TArmedSlot slot;
    slot.length = static_cast<std::uint8_t>(std::min(bytes.size(), KeeperSlotBytes));
    std::memcpy(slot.bytes, bytes.data(), slot.length);
    return slot;
}

// Tells the owner, once an operation is over, whether it changed anything
// the owner watches.
class TKeeper::Notice {
public:
    explicit Notice(TKeeper &keeper) : m_keeper(keeper), m_before(keeper.seen()) {}
    ~Notice()
    {
        if (m_keeper.Changed && !(m_keeper.seen() == m_before))
            m_keeper.Changed();
    }

private:
    TKeeper &m_keeper;
    const Seen m_before;
};

TKeeper::TKeeper(std::string processName) : m_name(std::move(processName))
{
    m_name.resize(std::min<std::size_t>(m_name.size(), 15));
    ChildSetup where;
    findCommandLine(where);
    m_commandLine = where.argStart;
    m_commandLineLength = where.argLength;
    start();
}

TKeeper::~TKeeper()
{
    const bool armed = std::any_of(m_armed.begin(), m_armed.end(), [](const TArmedSlot &s) { return s.length; });
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    reapGone();
    if (m_pid <= 0 || armed)
        return; // one with something to write does so and leaves by itself
    for (int waited = 0; waited < LeaveBoundMs; waited += 5) {
        const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR))
            return;
        if (isStopped(m_pid))
            break;
        pauseFor(5);
    }
    abandon();
}

bool TKeeper::start()
{
    ChildSetup setup;
    m_name.copy(setup.name, sizeof setup.name - 1);
    setup.argStart = m_commandLine;
    setup.argLength = m_commandLineLength;
    setup.owner = getpid();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        setProblem(failure("socketpair", errno));
        return false;
    }
    // Every signal held back across the fork: the child runs the owner's
    // handlers, on the owner's descriptors, until it has reset them.
    sigset_t all, mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    const pid_t pid = fork();
    if (pid == 0)
        runKeeper(pair[1], setup);
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        setProblem(failure("fork", err));
        return false;
    }
    ::close(pair[1]);
    m_socket = pair[0];
    m_pid = pid;
    m_unsent = false;
    setProblem({});
    return true;
}

// The keeper goes: SIGKILL, and reaped if it goes at once; one that does
// not (frozen by a cgroup freezer, it dies only once thawed) is reaped
// later (reapGone), never waited for.
void TKeeper::abandon() noexcept
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        bool reaped = false;
        for (int waited = 0; !reaped && waited < KillBoundMs; ++waited) {
            const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
            reaped = r == m_pid || (r < 0 && errno != EINTR);
            if (!reaped)
                pauseFor(1);
        }
        if (!reaped && m_unreapedCount < m_unreaped.size())
            m_unreaped[m_unreapedCount++] = m_pid;
    }
    m_pid = 0;
    m_unsent = false;
}

void TKeeper::reapGone() noexcept
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_unreapedCount; ++i) {
        const pid_t r = waitpid(m_unreaped[i], nullptr, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            m_unreaped[kept++] = m_unreaped[i];
    }
    m_unreapedCount = kept;
}

void TKeeper::ChildChanged()
{
    const Notice notice(*this);
    reapGone();
    if (m_pid <= 0)
        return;
    const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
    if (r == m_pid) {
        m_pid = 0; // reaped: abandon() must not signal what may be another process by now
        replace("the keeper ended");
        return;
    }
    const bool armed = std::any_of(m_armed.begin(), m_armed.end(), [](const TArmedSlot &s) { return s.length; });
    if ((armed || m_line.fd >= 0) && isStopped(m_pid))
        // Stopped, it would neither write the armed set nor let the line
        // go if we ended now.
        replace("the keeper was stopped");
}

// A new keeper with the open line and the armed set, in place of one that
// is gone, refused what it was sent or cannot answer; two tries.
void TKeeper::replace(const std::string &why)
{
    std::string problem = why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        abandon();
        if (!start())
            return; // start() says why
        if (handOver())
            return;
        problem = "the keeper could not take the line (" + why + ")";
    }
    abandon();
    setProblem(problem);
}

bool TKeeper::handOver()
{
    if (m_line.fd < 0)
        return sendArmed();
    if (request(OpenKind, true) != Answer::Done)
        return false;
    m_unsent = false; // the armed set went with the line
    return true;
}

bool TKeeper::sendArmed()
{
    ArmedMessage message {};
    message.header = Header {ArmedKind, 0};
    message.sequence = m_sequence;
    message.armed = m_armed;
    for (;;) {
        if (send(m_socket, &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof message) {
            m_unsent = false;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            m_unsent = true; // goes once the socket takes it: Service()
            return true;
        }
        return false;
    }
}

TKeeper::Answer TKeeper::request(std::uint32_t kind, bool withLine)
{
    const std::uint32_t number = ++m_lastRequest;
    OpenMessage open {};
    open.header = {kind, number};
    open.pauseMs = m_pauseMs;
    open.sequence = m_sequence;
    open.armed = m_armed;
    open.line = m_line;
    ClosingMessage closing {};
    closing.header = {kind, number};
    iovec io {};
    if (withLine)
        io = {&open, sizeof open};
    else
        io = {&closing, sizeof closing};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (withLine) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &m_line.fd, sizeof(int));
    }
    while (sendmsg(m_socket, &m, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        if (errno == EINTR)
            continue;
        // Full: the keeper is stopped or far behind; its answer is not sure to come.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Answer::NotComing : Answer::Gone;
    }
    return await(number);
}

// The answer to `number`, for as long as it is sure to come: while the
// keeper runs, within AnswerBoundMs.
TKeeper::Answer TKeeper::await(std::uint32_t number)
{
    const long long deadline = MonotonicMicroseconds() + 1000LL * AnswerBoundMs;
    for (;;) {
        AnswerMessage a {};
        const ssize_t n = recv(m_socket, &a, sizeof a, MSG_DONTWAIT);
        if (n == 0)
            return Answer::Gone;
        if (n == sizeof a && a.request == number)
            return a.error ? Answer::Refused : Answer::Done;
        if (n == sizeof a && a.error)
            return Answer::Refused; // something earlier was refused
        if (n > 0)
            continue; // an answer nobody waits for any more
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Answer::Gone;
        const long long left = deadline - MonotonicMicroseconds();
        if (left <= 0 || isStopped(m_pid))
            return Answer::NotComing;
        pollfd p {m_socket, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(10, (left + 999) / 1000)));
    }
}

void TKeeper::setProblem(std::string problem) { m_problem = std::move(problem); }

void TKeeper::Arm(const TArmedSet &armed)
{
    const Notice notice(*this);
    m_armed = armed;
    ++m_sequence;
    if (m_pid <= 0)
        replace(m_problem.empty() ? "no keeper" : m_problem);
    else if (!sendArmed())
        replace("the keeper was lost");
    else if (isStopped(m_pid))
        // It would act on what it read last, and only once continued.
        replace("the keeper was stopped");
}

void TKeeper::LineOpened(const TLineSnapshot &line)
{
    const Notice notice(*this);
    m_line = line;
    if (m_pid <= 0)
        replace(m_problem.empty() ? "no keeper" : m_problem);
    else if (!handOver())
        replace("the keeper did not take the line");
}

void TKeeper::LineClosing() noexcept
{
    try {
        const Notice notice(*this);
        m_line = TLineSnapshot {};
        if (m_pid > 0 && request(ClosingKind, false) != Answer::Done) {
            // It still holds the device, or may: it goes, a new one comes.
            abandon();
            start();
        }
    } catch (...) {
        // Nothing to tell the owner with: the device is free all the same.
    }
}

void TKeeper::Service()
{
    const Notice notice(*this);
    if (m_pid <= 0)
        return;
    for (;;) {
        AnswerMessage a {};
        const ssize_t n = recv(m_socket, &a, sizeof a, MSG_DONTWAIT);
        if (n == 0) {
            replace("the keeper ended");
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            replace("the keeper was lost");
            return;
        }
        if (n < 0)
            break;
        if (n == sizeof a && a.error) {
            replace("the keeper refused a message");
            return;
        }
    }
    if (m_unsent && !sendArmed())
        replace("the keeper was lost");
}

} // namespace seriallink
