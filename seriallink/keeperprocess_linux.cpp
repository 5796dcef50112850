// The line's keeper, in its own forked process: it receives the owner's
// messages and, once the owner is gone, writes the armed set and lets the
// device go. Everything here runs after the fork, in a copy of a process
// that may have had other threads: it allocates nothing, throws nothing
// and makes only async-signal-safe calls.

#include "keeperwire.h"

#include "linewrite.h"
#include "lockfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace seriallink::wire {

namespace {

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

// The keeper's own process: out of the owner's session, by its own name,
// with nothing of the owner's but the socket. Every signal is blocked on
// entry (see start), and let through once none can reach an owner's handler.
void becomeKeeper(int socket, const KeeperSetup &setup) noexcept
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
    // Nothing of the owner's but the socket and the line (inherited).
    const int kept[2] = {std::min(socket, setup.line.fd), std::max(socket, setup.line.fd)};
    unsigned from = 0;
    for (int fd : kept) {
        if (fd < 0)
            continue;
        if (static_cast<unsigned>(fd) > from)
            close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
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

// Writes all of `bytes` and waits until the driver has sent them, however
// long the board holds the line back (XOFF, CTS): blocked in poll and
// tcdrain, never on a timer. False once the device is gone (hung up,
// unplugged, the far end of a pseudo-terminal closed).
bool writeWhenTaken(int fd, const char *bytes, std::size_t length) noexcept
{
    std::size_t written = 0;
    if (WriteAll(fd, bytes, length, NoDeadline, written) != 0)
        return false;
    while (tcdrain(fd) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The owner is gone: every armed slot, then the device and the owner's
// lock file go. Each slot waits for the line to take it, however long
// that is: the off frame is the keeper's only duty.
// Every armed slot in slot order, a pause apart, each written when the
// line takes it; stops where the device is gone (nothing more reaches the
// board).
void writeArmed(const Kept &kept) noexcept
{
    bool first = true;
    for (const TArmedSlot &slot : kept.armed) {
        const std::size_t length = std::min<std::size_t>(slot.length, KeeperSlotBytes);
        if (length == 0)
            continue;
        if (!first)
            PauseFor(kept.pauseMs);
        first = false;
        if (!writeWhenTaken(kept.fd, slot.bytes, length))
            break;
    }
}

void lastWords(const Kept &kept, pid_t owner) noexcept
{
    if (kept.fd < 0)
        return;
    writeArmed(kept);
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

bool anyArmed(const TArmedSet &armed) noexcept
{
    return std::any_of(armed.begin(), armed.end(), [](const TArmedSlot &slot) { return slot.length != 0; });
}

// How long the keeper may wait for its next message before the watch is
// due, in milliseconds: -1 while it watches nothing (no line, nothing
// armed, or a firing its owner has not taken in yet).
int watchWait(const Kept &kept, const WatchPage *watch) noexcept
{
    if (!watch || kept.fd < 0 || !anyArmed(kept.armed))
        return -1;
    const std::uint64_t word = watch->word.load();
    if (word & FiredBit)
        return -1;
    const long long left = static_cast<long long>(word >> 1) - MonotonicMicroseconds();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, 1 << 30));
}

// Whether a message waits on the socket, within `ms` (-1: for as long as
// it takes).
bool messageWithin(int socket, int ms) noexcept
{
    pollfd p {socket, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, ms);
        if (r >= 0)
            return r > 0;
        if (errno != EINTR)
            return true; // (the receive tells what is wrong)
    }
}

// The watch is due: the owner gave no sign of life by its deadline. Every
// message sent before it is taken first (the newest armed set); then the
// firing is claimed, unless a sign of life came meanwhile, and every armed
// frame written, the pause after the owner's last write and between its
// own. The line stays the keeper's copy; its owner takes the firing in
// when it runs again. False when the owner turned out to be gone.
bool fireWhenDue(int socket, Received &r, Kept &kept, WatchPage &watch) noexcept
{
    while (messageWithin(socket, 0)) {
        receive(socket, r);
        if (r.length == 0)
            return false;
        apply(socket, r, kept);
    }
    if (watchWait(kept, &watch) != 0)
        return true;
    const std::uint32_t before = watch.firing.exchange(static_cast<std::uint32_t>(TFiring::Sending));
    std::uint64_t word = watch.word.load();
    const long long now = MonotonicMicroseconds();
    if ((word & FiredBit) || static_cast<long long>(word >> 1) > now
        || !watch.word.compare_exchange_strong(word, word | FiredBit)) {
        watch.firing.store(before);
        return true;
    }
    watch.firedSequence.store(kept.sequence);
    const long long quiet = watch.lastWrite.load() + 1000LL * kept.pauseMs - now;
    if (quiet > 0)
        PauseFor(static_cast<std::uint32_t>((quiet + 999) / 1000));
    writeArmed(kept);
    watch.lastWrite.store(MonotonicMicroseconds());
    watch.keeperWrote.store(MonotonicMicroseconds());
    kept.armed = {};
    watch.firing.store(static_cast<std::uint32_t>(TFiring::Written));
    return true;
}

} // namespace

void PauseFor(std::uint32_t ms) noexcept
{
    timespec t {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// The keeper's whole life, in the forked child: receive and apply until
// the owner is gone, firing the watch whenever its deadline passes with
// something armed, then its last words.
[[noreturn]] void RunKeeper(int socket, const KeeperSetup &setup) noexcept
{
    becomeKeeper(socket, setup);
    Kept kept;
    kept.fd = setup.line.fd;
    kept.line = setup.line;
    kept.line.lockFile[sizeof kept.line.lockFile - 1] = 0;
    kept.pauseMs = setup.pauseMs;
    kept.sequence = setup.sequence;
    kept.armed = setup.armed;
    Received r;
    for (;;) {
        if (!messageWithin(socket, watchWait(kept, setup.watch))) {
            if (!fireWhenDue(socket, r, kept, *setup.watch))
                break;
            continue;
        }
        receive(socket, r);
        if (r.length == 0)
            break;
        apply(socket, r, kept);
    }
    lastWords(kept, setup.owner);
    _exit(0);
}

} // namespace seriallink::wire
