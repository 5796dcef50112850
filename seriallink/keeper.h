#pragma once
// TKeeper: the line's keeper, a small process that outlives its owner. The
// owner hands it a duplicate of the open line's descriptor and tells it,
// after every change, what to write if the owner dies (the armed set: up to
// KeeperSlots short byte strings). When the owner is gone, however it went
// (SIGKILL, a crash, the toolkit ending the process from inside), the
// keeper writes every armed slot in slot order, a pause apart, then lets
// the device go and removes the owner's lock file. Each slot waits for the
// line to take it, however long the board holds it back (XOFF, CTS):
// blocked in the kernel, on no timer, until it has been sent or the device
// is gone (hung up, unplugged). Meanwhile another opener of the device is
// told why it is held (TComPort::OpenPort). It knows nothing of what the
// bytes mean.
//
// The keeper leaves the owner's process group and session (a kill to the
// owner's group or a terminal's hang-up does not reach it) and takes a name
// of its own, as the kernel and its command line show it, so that a kill by
// the owner's name leaves it alone. It ignores SIGINT, SIGQUIT, SIGHUP,
// SIGTERM and SIGPIPE; any other ending signal ends it (SIGKILL, SIGUSR1).
// After the fork it allocates nothing and makes only async-signal-safe
// calls, so a new one can be forked at any time, from any thread.
//
// The owner's side never blocks on the keeper: the armed set goes without
// waiting (MSG_DONTWAIT); when the socket is full, the newest set replaces
// the one not yet sent and goes when the socket takes it (WantsWrite,
// Service). One rule (ensureKeeper), looked at after everything that
// speaks to the keeper or hears of it, decides when it is replaced by a new
// one: when it is gone, refuses what it was sent or does not answer; when
// it is found stopped (frozen by a cgroup freezer included) after a new
// armed set, or while it has a duty; and, where none could be had, at the
// next armed set or opening. The new one is born
// with the open line's descriptor and the current armed set (inherited
// across the fork), and only then is the old one let go: whenever the owner
// dies, a keeper has them. A keeper let go is killed (before its socket
// closes, which it would take for its owner's end) and never waited for
// longer than a moment: one that cannot die yet is reaped later, and holds
// the device in vain meanwhile (LetGo).
// A freeze is heard of at once, from the keeper's cgroup files (FreezeWatch):
// version 2 says in cgroup.events when its cgroup is frozen, by itself or
// through a parent; version 1 tells nothing, but the write that freezes its
// cgroup or a parent (freezer.state) is seen. A keeper moved into another
// cgroup is not heard of: while something is armed, it is looked at every
// FreezeLookMs as well, wherever it is.
// Problem() says when no keeper can be had.
//
// The keeper is also its owner's dead-man watch. While something is armed
// on an open line, the owner gives a sign of life at a steady pace from its
// event loop (SignOfLife, every SignOfLifeMs), and says before each
// blocking write how long that write may take (Writing). When no sign has
// come by the deadline (WatchGraceMs after the last one, or the write's
// time-out and WatchGraceMs after a write began), the owner is stopped,
// traced, hung or starved: the keeper writes every armed frame on its copy
// of the line, as it would at its owner's end, keeping the pause after the
// owner's last write (Written) and between its own, and keeps the line.
// The owner takes that in as it runs again: SignOfLife, Writing and
// Written return false from then on until FiringSeen(). Sign and firing
// meet in one word of a page both share, so that exactly one of them wins.
// A frame is one write, which the tty layer takes whole: the keeper's
// frames and the owner's never mix within a frame.
//
// The wire: a SOCK_SEQPACKET socket pair, one message a packet.
//
//   owner -> keeper                               keeper -> owner
//   Open     request, pause, sequence number,     Answer  request, 0 or errno
//            the armed set, line; descriptor
//   Armed    sequence number, the armed set       (Answer 0, errno when refused)
//   Closing  request                              Answer  request, 0
//
// The keeper answers a message of the wrong size, a truncated one
// (MSG_TRUNC, MSG_CTRUNC) or an Open without its descriptor with an errno;
// end of file is the owner's end.

#include "comport.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace seriallink {

namespace wire {
struct WatchPage;
}

inline constexpr std::size_t KeeperSlots = 16;
inline constexpr std::size_t KeeperSlotBytes = 15;
// How often a keeper is looked at while something is armed (see FreezeWatch).
inline constexpr int FreezeLookMs = 250;
// The dead-man watch: the owner's pace of signs of life while something is
// armed, and how long the keeper waits past the last one before it fires.
// A frame is on the wire about WatchGraceMs and one frame's time after the
// owner's last sign of life (within 0.5 s on a line of 9600 bit/s), or
// that much after the time-out of a write that was going on.
inline constexpr int SignOfLifeMs = 100;
inline constexpr int WatchGraceMs = 400;

// What became of the watch's last firing, as its owner sees it.
enum class TFiring : std::uint32_t {
    None,    // none, or taken in already
    Sending, // the keeper is writing the frames it fired (the board may hold them back)
    Written, // they went (or the device is gone: nothing more reaches the board)
    Lost,    // the keeper was replaced before they all went: its owner sends them
};

// One armed slot: bytes to write if the owner dies; empty when disarmed.
struct TArmedSlot {
    std::uint8_t length = 0;
    char bytes[KeeperSlotBytes] = {};
};
using TArmedSet = std::array<TArmedSlot, KeeperSlots>;

// A slot with these bytes (cut at KeeperSlotBytes).
TArmedSlot ArmedSlot(std::string_view bytes);

class TKeeper final : public TComPort::Watcher {
public:
    // `processName` is the keeper's name (at most 15 characters are kept),
    // which must not contain the owner's. Forks the first keeper.
    explicit TKeeper(std::string processName);
    // The owner ends in order: the keeper leaves (at once when nothing is
    // armed; when something is, it writes that first).
    ~TKeeper();
    TKeeper(const TKeeper &) = delete;
    TKeeper &operator=(const TKeeper &) = delete;

    // The pause between two slots' writes in the keeper's last words.
    void SetPause(std::chrono::milliseconds pause) { m_pauseMs = static_cast<std::uint32_t>(pause.count()); }

    // The whole armed set, after every change; never blocks.
    void Arm(const TArmedSet &armed);

    // TComPort::Watcher: the line is handed over (answered, or the keeper
    // replaced), and taken back before the port closes it.
    void LineOpened(const TLineSnapshot &line) override;
    void LineClosing() noexcept override;
    // While something is armed or the keeper writes what it fired, the
    // line's output is the keeper's to finish: closing the port must not
    // discard it.
    bool OwnsOutput() const noexcept override;
    // A keeper killed that has not gone yet (frozen, it goes once thawed)
    // no longer counts as holding the device when it opens again: killed,
    // it can do nothing more with it, and its owner has let the flock and
    // the exclusive flag go. Nor does the keeper while the line is not
    // handed to it: what it holds of the device came with the fork, and
    // goes as it starts.
    bool LetGo(pid_t holder) const noexcept override;

    // For the owner's event loop: the socket to watch for reading, and for
    // writing while WantsWrite(); Service() when either is ready. Changed
    // is called whenever any of these, Pid() or Problem() changes.
    int Socket() const { return m_socket; }
    bool WantsWrite() const { return m_unsent; }
    void Service();
    // For the owner's event loop, on SIGCHLD: a keeper that ended is
    // replaced, and so is one found stopped or frozen while it holds the
    // line or an armed set; keepers killed earlier are reaped.
    void ChildChanged();
    // For the owner's event loop: a descriptor to watch for reading (-1 when
    // none), ready when the keeper's freezer may have changed, and
    // FreezeChanged() then. A keeper found frozen or stopped while it holds
    // the line or an armed set is replaced.
    int FreezeWatch() const { return m_freezeWatch; }
    void FreezeChanged();
    std::function<void()> Changed;

    // The dead-man watch, for the owner's event loop and its writes (see
    // above). Watching(): something armed on an open line, and signs of
    // life are due. Each of the three returns false when the keeper fired
    // and the owner has not taken it in yet (FiringSeen).
    bool Watching() const;
    bool SignOfLife();
    bool Writing(std::size_t bytes);
    bool Written();
    // The keeper fired (the owner did not answer); FiredCovers(): what it
    // wrote was the newest armed set, every channel the owner held;
    // Sending(): its frames are not all out yet (the board holds XOFF).
    // TakeFiring(): Written or Lost once (None after), else Sending or None.
    bool Fired() const;
    bool FiredCovers() const;
    bool Sending() const;
    TFiring TakeFiring();
    // What is left of `pause` after the keeper's own last frame (zero
    // when it is over): the owner's next frame waits that long.
    std::chrono::milliseconds PauseAfterKeeper(std::chrono::milliseconds pause) const;
    // The firing taken in: the watch runs again from now.
    void FiringSeen();

    // The running keeper's process (0 when none).
    pid_t Pid() const { return m_pid; }
    // Why no keeper protects the line now ("fork: Resource temporarily
    // unavailable", ...); empty while one does.
    const std::string &Problem() const { return m_problem; }

private:
    enum class Answer { Done, Refused, Gone, NotComing };
    struct Seen {
        int socket;
        bool unsent;
        pid_t pid;
        std::string problem;
        int freezeWatch;
        bool operator==(const Seen &) const = default;
    };
    Seen seen() const { return {m_socket, m_unsent, m_pid, m_problem, m_freezeWatch}; }
    class Notice;

    // Why the keeper's health is looked at (ensureKeeper): the path that
    // spoke to it or heard of it.
    enum class Reason {
        NewSet,        // Arm: a new armed set, sent to it (or not)
        LineOpened,    // LineOpened: the line handed over (or not)
        LineClosing,   // LineClosing: the line taken back (or not)
        ChildChanged,  // ChildChanged: SIGCHLD
        FreezeChanged, // FreezeChanged: its cgroup files, or the look while armed
        Served,        // Service: its answers read, then a set not sent yet
    };

    bool start();
    bool ensureKeeper(Reason reason, bool lost);
    void replace();
    void abandon() noexcept;
    void reapGone() noexcept;
    bool handOver();
    bool readAnswers();
    bool sendArmed();
    Answer askOpen();
    Answer askClosing();
    Answer ask(std::uint32_t number, const void *message, std::size_t size, int fd);
    Answer await(std::uint32_t request);
    void setProblem(std::string problem);
    bool armed() const;
    bool hasDuty() const;
    void watchFreezer();
    void lookWhileArmed();

    std::string m_name;
    // Where this process's command line lies, which a keeper writes its
    // name over (none when it cannot be found).
    char *m_commandLine = nullptr;
    std::size_t m_commandLineLength = 0;
    std::uint32_t m_pauseMs = 0;
    int m_socket = -1;
    pid_t m_pid = 0;
    TLineSnapshot m_line; // fd -1: no line open
    TArmedSet m_armed {};
    std::uint64_t m_sequence = 0;
    std::uint32_t m_lastRequest = 0;
    bool m_unsent = false;
    std::string m_problem;
    // Keepers killed that had not gone yet (a frozen one goes once thawed).
    std::array<pid_t, 8> m_unreaped {};
    std::size_t m_unreapedCount = 0;
    // The freezer's watch: an epoll descriptor over an inotify descriptor
    // (the running keeper's cgroup files) and a timer (the look while armed).
    int m_freezeWatch = -1;
    int m_freezeNotes = -1;
    int m_freezeTimer = -1;
    // The keeper's cgroups as its notes were set up for (/proc/PID/cgroup).
    std::string m_watchedCgroups;
    // The dead-man watch's page, shared with every keeper (keeperwire.h).
    wire::WatchPage *m_watch = nullptr;
    bool stretchDeadline(long long microseconds);
};

} // namespace seriallink
