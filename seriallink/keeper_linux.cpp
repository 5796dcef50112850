// TKeeper over Linux, the owner's side: it forks the keeper
// (keeperprocess_linux.cpp), hands it the line's descriptor with SCM_RIGHTS
// and the armed set after every change (keeperwire.h), and replaces it
// when it is lost, stopped or frozen (its cgroup files watched): one rule
// decides, ensureKeeper.

#include "keeper.h"

#include "keeperwire.h"
#include "linewrite.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace seriallink {

using namespace wire;

namespace {

// How long the owner waits for an answer from a keeper that runs.
constexpr int AnswerBoundMs = 2000;
// How long a normal end waits for a keeper with nothing armed to leave.
constexpr int LeaveBoundMs = 1000;
// How long a keeper killed is waited for before it is left to be reaped later.
constexpr int KillBoundMs = 20;

// Where this process's command line lies (fields 48 and 49 of its stat).
void findCommandLine(wire::KeeperSetup &setup)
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

// Whether a cgroup file of the process's has a line that says it is frozen:
// the line of /proc/PID/cgroup for that hierarchy ("6:freezer:/path",
// "0::/path"), then the file below the hierarchy's mount.
bool frozenBy(pid_t pid, const char *hierarchy, const char *mount, const char *file, const char *frozen)
{
    std::ifstream cgroups("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos
            || line.compare(first + 1, second - first - 1, hierarchy) != 0)
            continue;
        std::ifstream state(std::string(mount) + line.substr(second + 1) + "/" + file);
        for (std::string said; std::getline(state, said);)
            if (said == frozen)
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
    // The freezers: version 1 (its state FREEZING or FROZEN, a parent's
    // freezing included), and version 2, whole (mounted at /sys/fs/cgroup)
    // or beside version 1 (unified): frozen, by its own cgroup or a parent
    // (cgroup.events), or being frozen (cgroup.freeze).
    for (const char *mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
        if (frozenBy(pid, "", mount, "cgroup.events", "frozen 1") || frozenBy(pid, "", mount, "cgroup.freeze", "1"))
            return true;
    return frozenBy(pid, "freezer", "/sys/fs/cgroup/freezer", "freezer.state", "FROZEN")
        || frozenBy(pid, "freezer", "/sys/fs/cgroup/freezer", "freezer.state", "FREEZING");
}

// The process's cgroups, as /proc/PID/cgroup lists them (empty when it is gone).
std::string cgroupsOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The files that change when a process in these cgroups (`cgroups`, as
// cgroupsOf gives them) is frozen: version 2's cgroup.events (its own
// cgroup's, where a parent's freeze shows as well) and cgroup.freeze, and
// version 1's freezer.state of its cgroup and of every parent (written to
// freeze it). Those that do not exist here are left to fail.
std::vector<std::string> freezerFiles(const std::string &cgroups)
{
    std::vector<std::string> files;
    std::istringstream lines(cgroups);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string hierarchy = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (hierarchy.empty()) {
            for (const char *mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                for (const char *file : {"/cgroup.events", "/cgroup.freeze"})
                    files.push_back(mount + path + file);
        } else if (hierarchy == "freezer") {
            for (; path.size() > 1; path.erase(path.rfind('/')))
                files.push_back("/sys/fs/cgroup/freezer" + path + "/freezer.state");
        }
    }
    return files;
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
    KeeperSetup where;
    findCommandLine(where);
    m_commandLine = where.argStart;
    m_commandLineLength = where.argLength;
    // The watch's page, shared with every keeper forked from here on;
    // without it a keeper acts only at its owner's end.
    void *page = mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
        m_watch = new (page) WatchPage;
    // The freezer's watch: the notes of each keeper are added as it starts.
    m_freezeWatch = epoll_create1(EPOLL_CLOEXEC);
    m_freezeTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event timer {};
    timer.events = EPOLLIN;
    if (m_freezeWatch >= 0 && m_freezeTimer >= 0
        && epoll_ctl(m_freezeWatch, EPOLL_CTL_ADD, m_freezeTimer, &timer) != 0) {
        ::close(m_freezeTimer);
        m_freezeTimer = -1;
    }
    start();
}

TKeeper::~TKeeper()
{
    // (one still writing what it fired finishes that first)
    const bool leavesAlone = armed() || Sending();
    if (m_watch)
        munmap(m_watch, sizeof(WatchPage));
    m_watch = nullptr;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    for (const int fd : {m_freezeNotes, m_freezeTimer, m_freezeWatch})
        if (fd >= 0)
            ::close(fd);
    reapGone();
    if (m_pid <= 0 || leavesAlone)
        return; // one with something to write does so and leaves by itself
    for (int waited = 0; waited < LeaveBoundMs; waited += 5) {
        const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR))
            return;
        if (isStopped(m_pid))
            break;
        PauseFor(5);
    }
    abandon();
}

bool TKeeper::start()
{
    KeeperSetup setup;
    m_name.copy(setup.name, sizeof setup.name - 1);
    setup.argStart = m_commandLine;
    setup.argLength = m_commandLineLength;
    setup.owner = getpid();
    // Born with its duty: the line and the armed set, as they are now.
    setup.pauseMs = m_pauseMs;
    setup.sequence = m_sequence;
    setup.armed = m_armed;
    setup.line = m_line;
    setup.watch = m_watch;
    // (one killed while it wrote what it fired does not write any more:
    // its owner sends what it held)
    std::uint32_t sending = static_cast<std::uint32_t>(TFiring::Sending);
    if (m_watch)
        m_watch->firing.compare_exchange_strong(sending, static_cast<std::uint32_t>(TFiring::Lost));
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
        RunKeeper(pair[1], setup);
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
    watchFreezer();
    return true;
}

bool TKeeper::armed() const
{
    return std::any_of(m_armed.begin(), m_armed.end(), [](const TArmedSlot &s) { return s.length; });
}

// Whether the keeper has a duty now: the owner's death would leave
// something to do (an armed set to write, the line to let go).
bool TKeeper::hasDuty() const { return armed() || m_line.fd >= 0; }

// The running keeper's cgroup files watched (in place of the last one's).
// Without notes (none to watch here, or no inotify instance left) only the
// look while armed finds a freeze.
void TKeeper::watchFreezer()
{
    if (m_freezeNotes >= 0) {
        epoll_ctl(m_freezeWatch, EPOLL_CTL_DEL, m_freezeNotes, nullptr);
        ::close(m_freezeNotes);
    }
    m_freezeNotes = -1;
    m_watchedCgroups = m_pid > 0 ? cgroupsOf(m_pid) : std::string();
    if (m_freezeWatch < 0 || m_pid <= 0)
        return;
    const int notes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notes < 0)
        return;
    bool watched = false;
    for (const std::string &file : freezerFiles(m_watchedCgroups))
        watched = inotify_add_watch(notes, file.c_str(), IN_MODIFY) >= 0 || watched;
    epoll_event note {};
    note.events = EPOLLIN;
    if (!watched || epoll_ctl(m_freezeWatch, EPOLL_CTL_ADD, notes, &note) != 0) {
        ::close(notes);
        return;
    }
    m_freezeNotes = notes;
}

// The timer runs while something is armed.
void TKeeper::lookWhileArmed()
{
    if (m_freezeTimer < 0)
        return;
    itimerspec every {};
    if (armed()) {
        every.it_interval.tv_sec = FreezeLookMs / 1000;
        every.it_interval.tv_nsec = FreezeLookMs % 1000 * 1000000L;
        every.it_value = every.it_interval;
    }
    timerfd_settime(m_freezeTimer, 0, &every, nullptr);
}

void TKeeper::FreezeChanged()
{
    const Notice notice(*this);
    alignas(inotify_event) char notes[4096];
    while (m_freezeNotes >= 0 && ::read(m_freezeNotes, notes, sizeof notes) > 0) {
    }
    std::uint64_t ticks = 0;
    while (m_freezeTimer >= 0 && ::read(m_freezeTimer, &ticks, sizeof ticks) > 0) {
    }
    // (a new one's cgroups are watched from its birth)
    if (!ensureKeeper(Reason::FreezeChanged, false) && m_pid > 0 && cgroupsOf(m_pid) != m_watchedCgroups)
        watchFreezer(); // moved: its new cgroups watched from now on
}

// The keeper goes: SIGKILL, and reaped if it goes at once; one that does
// not (frozen by a cgroup freezer, it dies only once thawed) is reaped
// later (reapGone), never waited for.
void TKeeper::abandon() noexcept
{
    // Killed before its socket closes: the end of the socket would be its
    // owner's end to it, and it would write its armed set.
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
        bool reaped = false;
        for (int waited = 0; !reaped && waited < KillBoundMs; ++waited) {
            const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
            reaped = r == m_pid || (r < 0 && errno != EINTR);
            if (!reaped)
                PauseFor(1);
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

bool TKeeper::LetGo(pid_t holder) const noexcept
{
    // (the keeper started while the line is not handed over holds only what
    // the fork gave it of the device, and closes that first thing)
    if (holder > 0 && holder == m_pid && m_line.fd < 0)
        return true;
    return holder > 0 && std::find(m_unreaped.begin(), m_unreaped.begin() + m_unreapedCount, holder)
        != m_unreaped.begin() + m_unreapedCount;
}

void TKeeper::ChildChanged()
{
    const Notice notice(*this);
    reapGone();
    const bool ended = m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid;
    if (ended)
        m_pid = 0; // reaped: abandon() must not signal what may be another process by now
    ensureKeeper(Reason::ChildChanged, ended);
}

// The one rule for the keeper's health: every path that speaks to the
// keeper or hears of it ends here, saying why (`reason`) and whether what
// it sent or heard showed the keeper lost (`lost`: it ended, refused a
// message, did not answer, or its socket is gone). A new keeper is needed
// - in place of one lost;
// - where none could be had, after a new armed set or an opened line: a
//   press and an opening try again (the window's sign says meanwhile);
// - in place of one stopped or frozen, which would act only once
//   continued, on what it read last: after a new armed set (it has not
//   read that one), and, heard of by SIGCHLD or the freezer's watch,
//   while it has a duty (an armed set to write, the line to let go). The
//   line's hand-over and its taking back find it by their unanswered
//   request (lost); serving its socket does not look.
// The replacement goes one way (replace). Whether there was one.
bool TKeeper::ensureKeeper(Reason reason, bool lost)
{
    bool needed = lost;
    switch (reason) {
    case Reason::NewSet:
        needed = needed || m_pid <= 0 || isStopped(m_pid);
        break;
    case Reason::LineOpened:
        needed = needed || m_pid <= 0;
        break;
    case Reason::ChildChanged:
    case Reason::FreezeChanged:
        needed = needed || (m_pid > 0 && hasDuty() && isStopped(m_pid));
        break;
    case Reason::LineClosing:
    case Reason::Served:
        break;
    }
    if (needed)
        replace();
    return needed;
}

// A new keeper with the open line and the armed set, in place of the one
// there is (if any); for ensureKeeper alone. The new one is born with them
// (start), so the owner's death at any moment leaves one that has them;
// only then does the old one go (abandon: killed, never waited for longer
// than a moment). Where none can be started, the old one goes all the same
// and Problem() says why; so it does when the start throws (out of memory):
// the device is let go whatever happens.
void TKeeper::replace()
{
    struct OldGoes {
        TKeeper &keeper;
        pid_t pid;
        int socket;
        ~OldGoes()
        {
            std::swap(keeper.m_pid, pid);
            std::swap(keeper.m_socket, socket);
            keeper.abandon();
            std::swap(keeper.m_pid, pid);
            std::swap(keeper.m_socket, socket);
        }
    } old {*this, std::exchange(m_pid, 0), std::exchange(m_socket, -1)};
    start(); // (it says why not)
}

bool TKeeper::handOver()
{
    if (m_line.fd < 0)
        return sendArmed();
    if (askOpen() != Answer::Done)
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

// Open: the line (its descriptor beside the message), the pause and the
// armed set; answered.
TKeeper::Answer TKeeper::askOpen()
{
    OpenMessage open {};
    open.header = {OpenKind, ++m_lastRequest};
    open.pauseMs = m_pauseMs;
    open.sequence = m_sequence;
    open.armed = m_armed;
    open.line = m_line;
    return ask(open.header.request, &open, sizeof open, m_line.fd);
}

// Closing: the keeper lets its duplicate of the line go; answered. One
// still writing what it fired reads it only once its frames are out (the
// board may hold them back for minutes): it is not waited for, and holds
// the device until then.
TKeeper::Answer TKeeper::askClosing()
{
    const ClosingMessage closing {{ClosingKind, ++m_lastRequest}};
    if (Sending())
        return send(m_socket, &closing, sizeof closing, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof closing
            ? Answer::Done
            : Answer::NotComing;
    return ask(closing.header.request, &closing, sizeof closing, -1);
}

// Sends one message (with the descriptor `fd`, unless -1) without waiting
// for room, then its answer.
TKeeper::Answer TKeeper::ask(std::uint32_t number, const void *message, std::size_t size, int fd)
{
    iovec io {const_cast<void *>(message), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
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

bool TKeeper::Watching() const { return m_watch && m_line.fd >= 0 && armed(); }

// The deadline moved to `microseconds` from now, unless the keeper fired.
bool TKeeper::stretchDeadline(long long microseconds)
{
    if (!m_watch)
        return true;
    const std::uint64_t deadline = static_cast<std::uint64_t>(MonotonicMicroseconds() + microseconds) << 1;
    std::uint64_t word = m_watch->word.load();
    while (!(word & FiredBit))
        if (m_watch->word.compare_exchange_weak(word, deadline))
            return true;
    return false;
}

bool TKeeper::SignOfLife() { return stretchDeadline(1000LL * WatchGraceMs); }

bool TKeeper::Writing(std::size_t bytes)
{
    const long long timeout = 1LL * m_line.writeTotalConstant
        + 1LL * m_line.writeTotalMultiplier * static_cast<long long>(bytes);
    return stretchDeadline(1000LL * (std::max(timeout, 0LL) + WatchGraceMs));
}

bool TKeeper::Written()
{
    if (m_watch)
        m_watch->lastWrite.store(MonotonicMicroseconds());
    return SignOfLife();
}

bool TKeeper::Fired() const { return m_watch && (m_watch->word.load() & FiredBit); }

bool TKeeper::FiredCovers() const { return Fired() && m_watch->firedSequence.load() == m_sequence; }

bool TKeeper::Sending() const
{
    return m_watch && m_watch->firing.load() == static_cast<std::uint32_t>(TFiring::Sending);
}

TFiring TKeeper::TakeFiring()
{
    if (!m_watch)
        return TFiring::None;
    std::uint32_t now = m_watch->firing.load();
    while (now == static_cast<std::uint32_t>(TFiring::Written) || now == static_cast<std::uint32_t>(TFiring::Lost))
        if (m_watch->firing.compare_exchange_weak(now, static_cast<std::uint32_t>(TFiring::None)))
            return static_cast<TFiring>(now);
    return static_cast<TFiring>(now);
}

std::chrono::milliseconds TKeeper::PauseAfterKeeper(std::chrono::milliseconds pause) const
{
    if (!m_watch)
        return std::chrono::milliseconds(0);
    const long long left = m_watch->keeperWrote.load() + 1000LL * pause.count() - MonotonicMicroseconds();
    return std::chrono::milliseconds(left > 0 ? (left + 999) / 1000 : 0);
}

bool TKeeper::OwnsOutput() const noexcept { return armed() || Sending(); }

void TKeeper::FiringSeen()
{
    if (m_watch)
        m_watch->word.store(static_cast<std::uint64_t>(MonotonicMicroseconds() + 1000LL * WatchGraceMs) << 1);
}

void TKeeper::setProblem(std::string problem) { m_problem = std::move(problem); }

void TKeeper::Arm(const TArmedSet &armed)
{
    const Notice notice(*this);
    m_armed = armed;
    ++m_sequence;
    // (a keeper that reads this set watches from now, not from the last
    // sign, which may be long ago)
    if (Watching())
        SignOfLife();
    lookWhileArmed();
    // (none, lost or stopped: a new one, born with this set)
    ensureKeeper(Reason::NewSet, m_pid > 0 && !sendArmed());
}

void TKeeper::LineOpened(const TLineSnapshot &line)
{
    const Notice notice(*this);
    m_line = line;
    if (Watching())
        SignOfLife();
    // (none, or it did not take the line: a new one, born with it)
    ensureKeeper(Reason::LineOpened, m_pid > 0 && !handOver());
}

void TKeeper::LineClosing() noexcept
{
    try {
        const Notice notice(*this);
        m_line = TLineSnapshot {};
        // Closed with something still armed (the program ends while the
        // board holds an off frame back): the keeper keeps its copy of the
        // line and the armed set, and writes them at our end.
        if (armed())
            return;
        // Not answered: it still holds the device, or may; it goes, once a
        // new one (born without the line) holds the armed set.
        ensureKeeper(Reason::LineClosing, m_pid > 0 && askClosing() != Answer::Done);
    } catch (...) {
        // Nothing to tell the owner with: the device is free all the same.
    }
}

// The answers waiting on the socket read: false when the keeper ended, is
// lost, or refused a message.
bool TKeeper::readAnswers()
{
    for (;;) {
        AnswerMessage a {};
        const ssize_t n = recv(m_socket, &a, sizeof a, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0 || (n == sizeof a && a.error))
            return false;
    }
}

void TKeeper::Service()
{
    const Notice notice(*this);
    // (then the set the socket did not take yet)
    ensureKeeper(Reason::Served, m_pid > 0 && (!readAnswers() || (m_unsent && !sendArmed())));
}

} // namespace seriallink
