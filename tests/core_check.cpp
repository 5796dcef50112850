// The core libraries alone, with no Qt anywhere in the program: every frame
// of the vocabulary through a port on a pseudo-terminal, and the line's
// keeper from a forked owner. scripts/test also checks that nothing of Qt
// is linked into this executable.

#include "check.h"
#include "children.h"
#include "comport.h"
#include "frames.h"
#include "keeper.h"
#include "lockfile.h"
#include "lockfiles.h"
#include "nofork.h"
#include "ports.h"
#include "privatelocks.h"
#include "ptypair.h"

#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

using checks::check;

// Any name will do for the keepers here: the panel gives its own.
constexpr const char *KeeperName = "keepercheck";

// A cgroup of the freezer `version` (1, or 2 beside it or alone) holding
// the process alone, frozen; empty when this machine or user has none.
// `throughParent`: the process is in a cgroup inside it ("inner"), frozen
// as the parent is (as a whole slice or user service is frozen).
std::string freeze(pid_t pid, int version, bool throughParent = false)
{
    const std::vector<std::string> roots = version == 1
        ? std::vector<std::string> {"/sys/fs/cgroup/freezer"}
        : std::vector<std::string> {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"};
    for (const std::string &root : roots) {
        const std::string group = root + "/panneau16-check-" + std::to_string(getpid());
        const std::string control = group + (version == 1 ? "/freezer.state" : "/cgroup.freeze");
        if (mkdir(group.c_str(), 0755) != 0 && errno != EEXIST)
            continue;
        if (::access(control.c_str(), W_OK) != 0) {
            rmdir(group.c_str());
            continue;
        }
        const std::string home = throughParent ? group + "/inner" : group;
        if (throughParent)
            mkdir(home.c_str(), 0755);
        std::ofstream(home + "/cgroup.procs") << pid << std::flush;
        std::ofstream(control) << (version == 1 ? "FROZEN" : "1") << std::flush;
        for (int i = 0; i < 300; ++i) {
            std::ifstream state(version == 1 ? home + "/freezer.state" : home + "/cgroup.events");
            const std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
            if (text.find(version == 1 ? "FROZEN" : "frozen 1") != std::string::npos)
                return group;
            usleep(10000);
        }
        return group;
    }
    return {};
}

void thaw(const std::string &group, int version)
{
    std::ofstream(group + (version == 1 ? "/freezer.state" : "/cgroup.freeze")) << (version == 1 ? "THAWED" : "0")
                                                                                  << std::flush;
    rmdir((group + "/inner").c_str());
    for (int i = 0; i < 300 && (rmdir((group + "/inner").c_str()), rmdir(group.c_str())) != 0; ++i)
        usleep(10000); // (until the killed keeper has left it)
}

// The path of this process's cgroup in that hierarchy ("" for version 2,
// "freezer"), as /proc/self/cgroup says.
std::string ownCgroup(const std::string &hierarchy)
{
    std::istringstream lines(procFile(getpid(), "cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (second != std::string::npos && line.compare(first + 1, second - first - 1, hierarchy) == 0)
            return line.substr(second + 1);
    }
    return {};
}

// The rows whose keeper is frozen while its owner runs on have a cgroup of
// the freezer `version` named after the test's process (`test`): made by
// the panel's side, thawed and removed by the test's. Its root and path;
// empty when it is not there (`make`: when this machine or user has none).
std::pair<std::string, std::string> rowGroup(int version, pid_t test, bool make)
{
    const std::vector<std::string> roots = version == 1
        ? std::vector<std::string> {"/sys/fs/cgroup/freezer"}
        : std::vector<std::string> {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"};
    for (const std::string &root : roots) {
        const std::string group = root + "/panneau16-frozen-" + std::to_string(test);
        const std::string control = group + (version == 1 ? "/freezer.state" : "/cgroup.freeze");
        if (make && mkdir(group.c_str(), 0755) != 0 && errno != EEXIST)
            continue;
        if (::access(control.c_str(), W_OK) == 0)
            return {root, group};
        if (make)
            rmdir(group.c_str());
    }
    return {};
}

// Whether the cgroup is still frozen (or being frozen).
bool stillFrozen(const std::string &group, int version)
{
    std::ifstream state(group + (version == 1 ? "/freezer.state" : "/cgroup.freeze"));
    std::string said;
    state >> said;
    return version == 1 ? said == "FROZEN" || said == "FREEZING" : said == "1";
}

// Whether SIGKILL waits for the process (frozen by version 1, it dies only
// once thawed).
bool killPending(pid_t pid)
{
    std::istringstream lines(procFile(pid, "status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGKILL - 1)))
                return true;
    return false;
}

// The process's CPU time so far, in clock ticks (utime and stime of its
// stat); -1 when it is gone.
long cpuTicks(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n == 14 || n == 15)
            ticks += std::stol(field);
    return ticks;
}

// Whether the process runs still (not gone, and no zombie).
bool stillRuns(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

using seriallink::TComPort;
using seriallink::TKeeper;

// The panel's side, after the line opened: what went wrong, or empty.
using Owner = std::function<std::string(TKeeper &, TComPort &)>;
// The test's side, once the panel's side has ended, given the keeper's
// process and the device: what went wrong, or empty.
using AfterEnd = std::function<std::string(pid_t, const std::string &)>;
// The panel's side, once the board has read what it wrote (before its end).
using LastStep = std::function<void(TKeeper &)>;
// The test's side, up to the moment it ends the panel, given the panel's
// process and the keeper's: what went wrong, or empty.
using UntilEnd = std::function<std::string(pid_t, pid_t)>;

// The board of the row that runs, for the rows' own steps.
PtyPair *rowBoard = nullptr;

// Channel 4 held: the keeper armed with its off frame, then its on frame.
std::string arm4(TKeeper &k, TComPort &port)
{
    seriallink::TArmedSet armed {};
    armed[3] = seriallink::ArmedSlot("S4F$#");
    k.Arm(armed);
    port.WriteText("S4N$#");
    return std::string();
}

// Until the keeper is another than `old`, its socket served as an event
// loop would: whether a new one came.
bool waitForPid(TKeeper &k, pid_t old)
{
    for (int i = 0; i < 300 && k.Pid() == old; ++i) {
        pollfd p {k.Socket(), POLLIN, 0};
        poll(&p, 1, 10);
        k.Service();
    }
    return k.Pid() != old && k.Pid() > 0;
}

// Until the process is stopped (SIGSTOP sent).
void untilStopped(pid_t pid)
{
    for (int i = 0; i < 300 && procFile(pid, "stat").find(") T") == std::string::npos; ++i)
        usleep(10000);
}

// A freezer's cgroup thawed (and removed) when the step that froze it
// ends, however it ends; or sooner, called.
struct ThawAtEnd {
    std::string group;
    int version;
    bool done = false;
    void operator()()
    {
        if (!group.empty() && !std::exchange(done, true))
            thaw(group, version);
    }
    ~ThawAtEnd() { (*this)(); }
};

// The keeper frozen: closing the line does not wait for it (its answer
// cannot come), and opening again finds a new one.
std::string closeWhileFrozen(TKeeper &k, TComPort &port, int version, bool throughParent)
{
    const pid_t frozen = k.Pid();
    const std::string group = freeze(frozen, version, throughParent);
    if (group.empty()) {
        std::printf("SKIP no cgroup v%d freezer for this user here\n", version);
        return arm4(k, port);
    }
    // Thawed however the row ends (before the port opens again: killed while
    // frozen by version 1, it holds the device until it can die).
    ThawAtEnd thawed {group, version};
    const auto start = std::chrono::steady_clock::now();
    port.ClosePort();
    const auto took = std::chrono::steady_clock::now() - start;
    thawed();
    port.OpenPort();
    const pid_t after = k.Pid();
    if (took > std::chrono::milliseconds(500))
        return "closing waited " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
            + " ms for a frozen keeper";
    if (after == frozen || after <= 0)
        return std::string("the frozen keeper was not replaced");
    return arm4(k, port);
}

Owner closedWhileFrozen(int version, bool throughParent = false)
{
    return [version, throughParent](TKeeper &k, TComPort &port) {
        return closeWhileFrozen(k, port, version, throughParent);
    };
}

// Fermer and Ouvrir at once after a frozen keeper, twenty runs: in each,
// the keeper of the moment frozen, the line closed and opened again at
// once while it is still frozen; the open succeeds (the panel's own frozen
// keeper, let go, holds the device in vain), a new keeper takes the line,
// and a press and its release give their frames (read by the board before
// the next close: a pty's far end loses what it has not read). Then the
// thaw, however the run ends, and the killed keeper's end heard of as the
// event loop hears of it (SIGCHLD).
std::string reopenedAtOnceWhileFrozen(TKeeper &k, TComPort &port, int version)
{
    constexpr int Runs = 20;
    for (int run = 1; run <= Runs; ++run) {
        const std::string of = " (" + std::to_string(run) + " of " + std::to_string(Runs) + ")";
        const pid_t frozen = k.Pid();
        ThawAtEnd thawed {freeze(frozen, version), version};
        const bool skipped = thawed.group.empty();
        if (skipped && run == 1)
            std::printf("SKIP no cgroup v%d freezer for this user here: closed and opened with no keeper frozen\n",
                        version);
        if (!skipped && !stillFrozen(thawed.group, version))
            return "the keeper could not be frozen" + of;
        port.ClosePort();
        try {
            port.OpenPort();
        } catch (const std::exception &e) {
            return std::string("Ouvrir refused: ") + e.what() + of;
        }
        if (k.Pid() <= 0 || (!skipped && k.Pid() == frozen))
            return "the frozen keeper was not replaced" + of;
        seriallink::TArmedSet armed {};
        armed[3] = seriallink::ArmedSlot("S4F$#");
        k.Arm(armed);
        port.WriteText("S4N$#");
        port.WriteText("S4F$#");
        k.Arm({});
        const std::string got = rowBoard->receive(10);
        if (got != "S4N$#S4F$#")
            return "a press and its release showed \"" + got + "\"" + of;
        if (!skipped && !stillFrozen(thawed.group, version))
            return "the cgroup was thawed meanwhile" + of;
        thawed();
        k.ChildChanged();
    }
    return arm4(k, port);
}

Owner reopenedWhileFrozen(int version)
{
    return [version](TKeeper &k, TComPort &port) { return reopenedAtOnceWhileFrozen(k, port, version); };
}

// Two slots armed, channels 2 and 12 (in the other order).
std::string twoSlots(TKeeper &k, TComPort &)
{
    seriallink::TArmedSet armed {};
    armed[11] = seriallink::ArmedSlot("S12F$#");
    armed[1] = seriallink::ArmedSlot("S2F$#");
    k.Arm(armed);
    return std::string();
}

std::string ownNameSessionGroup(TKeeper &k, TComPort &port)
{
    const std::string comm = procFile(k.Pid(), "comm");
    const std::string cmdline = procFile(k.Pid(), "cmdline");
    if (comm != std::string(KeeperName) + "\n")
        return "kernel name \"" + comm + "\"";
    if (cmdline.find("core_check") != std::string::npos || cmdline.rfind(KeeperName, 0) != 0)
        return "command line \"" + cmdline + "\"";
    if (getsid(k.Pid()) == getsid(0) || getpgid(k.Pid()) == getpgid(0))
        return std::string("in the owner's session or group");
    return arm4(k, port);
}

std::string killedAndReplaced(TKeeper &k, TComPort &port)
{
    arm4(k, port);
    const pid_t first = k.Pid();
    kill(first, SIGKILL);
    return waitForPid(k, first) ? std::string() : "no new keeper after the first was killed";
}

// Reopened with the keeper unable to take another descriptor: it answers
// that it could not, and a new one takes the line.
std::string descriptorRefused(TKeeper &k, TComPort &port)
{
    port.ClosePort();
    const pid_t first = k.Pid();
    const rlimit none {0, 0};
    if (prlimit(first, RLIMIT_NOFILE, &none, nullptr) != 0)
        return std::string("prlimit failed");
    port.OpenPort();
    if (k.Pid() == first || k.Pid() <= 0 || !k.Problem().empty())
        return "not replaced: " + k.Problem();
    return arm4(k, port);
}

// A hundred keepers killed and replaced, each sent SIGUSR1 at once, while
// it may still be starting.
std::string signalsNeverReachOwner(TKeeper &k, TComPort &port)
{
    // The owner's handler writes into a pipe, as the panel's does.
    static int signalled[2];
    if (pipe2(signalled, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::string("pipe");
    struct sigaction note {};
    note.sa_handler = [](int) { (void)!::write(signalled[1], "s", 1); };
    sigaction(SIGUSR1, &note, nullptr);
    for (int i = 0; i < 100; ++i) {
        const pid_t old = k.Pid();
        kill(old, SIGKILL);
        if (!waitForPid(k, old))
            return std::string("no new keeper");
        kill(k.Pid(), SIGUSR1); // at once, while it may still be starting
    }
    char c = 0;
    if (::read(signalled[0], &c, 1) == 1)
        return std::string("a keeper ran its owner's handler");
    // (the last one ended by SIGUSR1 as a keeper should: a new one)
    const pid_t last = k.Pid();
    kill(last, SIGKILL);
    if (!waitForPid(k, last))
        return std::string("no new keeper");
    return arm4(k, port);
}

std::string stoppedSetsNeverWait(TKeeper &k, TComPort &port)
{
    const pid_t stopped = k.Pid();
    kill(stopped, SIGSTOP);
    untilStopped(stopped);
    const auto start = std::chrono::steady_clock::now();
    seriallink::TArmedSet armed {};
    for (int i = 0; i < 600; ++i) {
        armed[i % 16] = i % 3 ? seriallink::ArmedSlot("x") : seriallink::TArmedSlot {};
        k.Arm(armed);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (took > std::chrono::seconds(5))
        return std::string("600 sets with a stopped keeper blocked");
    if (k.Pid() == stopped || k.Pid() <= 0)
        return std::string("the stopped keeper was not replaced");
    arm4(k, port); // the latest: channel 4 alone
    // (what the socket has not taken yet goes once it can, as the
    // window's event loop sends it)
    for (int i = 0; i < 300 && k.WantsWrite(); ++i) {
        pollfd p {k.Socket(), POLLOUT, 0};
        poll(&p, 1, 10);
        k.Service();
    }
    return k.WantsWrite() ? std::string("the latest set never went") : std::string();
}

std::string stoppedNoticedOnSigchld(TKeeper &k, TComPort &port)
{
    arm4(k, port);
    const pid_t stopped = k.Pid();
    kill(stopped, SIGSTOP);
    untilStopped(stopped);
    k.ChildChanged();
    if (k.Pid() == stopped || k.Pid() <= 0)
        return std::string("the stopped keeper was not replaced");
    return std::string();
}

std::string stoppedThenReopened(TKeeper &k, TComPort &port)
{
    const pid_t first = k.Pid();
    kill(first, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    port.ClosePort();
    const auto took = std::chrono::steady_clock::now() - start;
    if (took > std::chrono::milliseconds(1500))
        return std::string("closing waited for a stopped keeper");
    port.OpenPort(); // the device is free: the stopped keeper is gone
    if (k.Pid() == first || k.Pid() <= 0)
        return std::string("the stopped keeper was not replaced");
    return arm4(k, port);
}

// No process can be forked any more: the press that follows the keeper's
// death says why none protects the line, and the line still works.
std::string noKeeperCanStart(TKeeper &k, TComPort &port)
{
    if (!forbidNewProcesses())
        return std::string("no seccomp here");
    kill(k.Pid(), SIGKILL);
    waitForPid(k, k.Pid());
    seriallink::TArmedSet armed {};
    armed[3] = seriallink::ArmedSlot("S4F$#");
    k.Arm(armed);
    if (k.Pid() != 0 || k.Problem().find("fork") == std::string::npos)
        return "problem \"" + k.Problem() + "\"";
    port.WriteText("S4N$#");
    port.WriteText("S4F$#");
    return std::string();
}

// Channel 4 on, with the port's software flow control, then the board
// holds XOFF: it sends XOFF and a mark, and the mark read back at the
// port means the line has taken the XOFF before it.
std::string arm4ThenXoff(TKeeper &k, TComPort &port)
{
    port.ClosePort();
    seriallink::TComSettings settings = port.Settings();
    settings.FlowControl.XonXoffOut = true;
    port.SetSettings(settings);
    port.OpenPort();
    arm4(k, port);
    if (!rowBoard->send("\x13!"))
        return std::string("the board could not send XOFF");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char c = 0;
    while (c != '!' && std::chrono::steady_clock::now() < deadline) {
        pollfd p {port.Descriptor(), POLLIN, 0};
        poll(&p, 1, 100);
        if (::read(port.Descriptor(), &c, 1) != 1)
            c = 0;
    }
    return c == '!' ? std::string() : std::string("the XOFF never reached the port");
}

// The board, the panel gone, holds XOFF for `holdMs`: what went wrong
// meanwhile (something went, or the keeper gave up: let the line go,
// which the master hears as a hang-up and which ends the board's wait
// early, or ended), or empty.
std::string holdXoff(pid_t keeperPid, int holdMs)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string early = rowBoard->receive(0, holdMs);
    const long long held =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    pollfd slave {rowBoard->master(), 0, 0};
    const bool letGo = poll(&slave, 1, 0) > 0 && (slave.revents & POLLHUP);
    if (!early.empty())
        return "the line showed \"" + early + "\" under XOFF";
    if (letGo || !stillRuns(keeperPid))
        return "the keeper gave up within " + std::to_string(held) + " ms of the XOFF";
    return std::string();
}

// The panel gone, the board holds XOFF for `holdMs`: nothing goes, the
// keeper waits without using the processor, a second opener is told
// why the device is held; then XON.
AfterEnd waitsForXon(int holdMs)
{
    return [holdMs](pid_t keeperPid, const std::string &path) {
        const long before = cpuTicks(keeperPid);
        if (const std::string wrong = holdXoff(keeperPid, holdMs); !wrong.empty())
            return wrong;
        const long spent = cpuTicks(keeperPid) - before;
        if (before < 0 || spent > 2)
            return "the keeper used " + std::to_string(spent) + " ticks of CPU time while it waited";
        TComPort second;
        const std::string refused = openOn(second, path);
        if (!rowBoard->send("\x11"))
            return std::string("the board could not send XON");
        if (refused.find("Unable to open com port: a previous run's off frame is still waiting for the board "
                         "(win error code: 16)")
            == std::string::npos)
            return "a second open said \"" + refused + "\"";
        return std::string();
    };
}

// The panel gone, the board holds XOFF for `holdMs`, then goes away while
// the keeper waits (the pty's master closed: the line hung up): nothing
// went, and the keeper ends (within a bound: no hang), having used no
// processor time meanwhile (no spin), its lock file gone.
AfterEnd endsAtHangUp(int holdMs)
{
    return [holdMs](pid_t keeperPid, const std::string &) {
        // (its end heard of as it comes: the keeper is ours by now, a zombie
        // until noChildLeft reaps it, its CPU time still in its stat)
        const int ends = static_cast<int>(syscall(SYS_pidfd_open, keeperPid, 0));
        if (ends < 0)
            return std::string("pidfd_open failed");
        const long before = cpuTicks(keeperPid);
        const std::string held = holdXoff(keeperPid, holdMs);
        rowBoard->closeMaster();
        pollfd p {ends, POLLIN, 0};
        while (poll(&p, 1, 10000) < 0 && errno == EINTR) {
        }
        ::close(ends);
        const long after = cpuTicks(keeperPid), spent = after - before;
        if (!(p.revents & POLLIN))
            kill(keeperPid, SIGKILL); // (hung or spinning: not left behind)
        if (!held.empty())
            return held;
        if (!(p.revents & POLLIN))
            return std::string("the keeper still ran 10 s after the hang-up");
        if (before < 0 || after < 0 || spent > 2)
            return "the keeper used " + std::to_string(spent) + " ticks of CPU time";
        return std::string();
    };
}

// The panel's keeper stopped: the panel's side replaces it as its event
// loop does on SIGCHLD, once the board has read the on frame.
std::string stopKeeper(TKeeper &k, TComPort &port)
{
    arm4(k, port);
    kill(k.Pid(), SIGSTOP);
    untilStopped(k.Pid());
    return std::string();
}

void noticeChild(TKeeper &k) { k.ChildChanged(); }

// Until the panel's new keeper exists: a child of the panel's other
// than the stopped one.
std::string untilNewKeeper(pid_t panel, pid_t stopped)
{
    const std::string children = "task/" + std::to_string(panel) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream pids(procFile(panel, children.c_str()));
        for (pid_t pid = 0; pids >> pid;)
            if (pid != stopped)
                return std::string();
    }
    return std::string("no new keeper came");
}

// The stopped keeper, killed by hand once the panel is gone.
std::string killStopped(pid_t stopped, const std::string &)
{
    kill(stopped, SIGKILL);
    return std::string();
}

// The keeper frozen after the last change, its owner running: the
// panel's side serves the keeper as the window's event loop does (its
// socket and its freezer's watch), until it is killed.
void serveForever(TKeeper &k)
{
    for (;;) {
        pollfd p[2] = {{k.Socket(), POLLIN, 0}, {k.FreezeWatch(), POLLIN, 0}};
        poll(p, 2, 1000);
        if (p[1].revents & POLLIN)
            k.FreezeChanged();
        if (p[0].revents)
            k.Service();
    }
}

// The keeper frozen after the last change. Where: `inPlace`, in the cgroup
// it was born in (its owner was moved there for the birth, and out again),
// or the parent of it (`throughParent`); otherwise moved into a cgroup of
// its own first. `armed`: channel 4 held; otherwise the line is open,
// nothing armed.
Owner freezeAfterArming(int version, bool inPlace, bool throughParent, bool armed = true)
{
    return [version, inPlace, throughParent, armed](TKeeper &k, TComPort &port) {
        const auto [root, group] = rowGroup(version, getppid(), true);
        if (group.empty()) {
            std::printf("SKIP no cgroup v%d freezer for this user here\n", version);
            return armed ? arm4(k, port) : std::string();
        }
        const std::string home = throughParent ? group + "/inner" : group;
        if (throughParent)
            mkdir(home.c_str(), 0755);
        if (inPlace) {
            const std::string hierarchy = version == 1 ? "freezer" : "";
            const std::string back = root + ownCgroup(hierarchy) + "/cgroup.procs";
            std::ofstream(home + "/cgroup.procs") << getpid() << std::flush;
            const pid_t old = k.Pid();
            kill(old, SIGKILL);
            const bool born = waitForPid(k, old);
            std::ofstream(back) << getpid() << std::flush;
            if (!born)
                return std::string("no keeper was born in the cgroup");
            if (procFile(k.Pid(), "cgroup").find(home.substr(root.size()) + "\n") == std::string::npos)
                return std::string("the keeper was not born in the cgroup");
            if (ownCgroup(hierarchy) == home.substr(root.size()))
                return std::string("the owner could not leave the keeper's cgroup");
        }
        if (armed)
            arm4(k, port);
        if (!inPlace)
            std::ofstream(home + "/cgroup.procs") << k.Pid() << std::flush;
        std::ofstream(group + (version == 1 ? "/freezer.state" : "/cgroup.freeze"))
            << (version == 1 ? "FROZEN" : "1") << std::flush;
        return std::string();
    };
}

// Until the panel has a keeper again: a child of the panel's other than
// the frozen one, running (born with the line and the armed set), and
// the frozen one killed (gone, or SIGKILL waits for the thaw). (Killed
// between the two, the panel leaves the old one its duty: thawed, it
// would write the off frame a second time.)
UntilEnd untilReplaced(int version)
{
    return [version](pid_t panel, pid_t frozen) {
        if (rowGroup(version, getpid(), false).second.empty())
            return std::string(); // (skipped: nothing was frozen)
        const std::string children = "task/" + std::to_string(panel) + "/children";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool replaced = false;
            std::istringstream pids(procFile(panel, children.c_str()));
            for (pid_t pid = 0; pids >> pid;)
                replaced = replaced || (pid != frozen && stillRuns(pid));
            if (replaced && (!stillRuns(frozen) || killPending(frozen)))
                return std::string();
            usleep(1000);
        }
        return std::string("the frozen keeper was not replaced");
    };
}

// The panel killed: the off frame comes while the old keeper's cgroup
// is still frozen; thawed afterwards.
AfterEnd offWhileFrozen(int version)
{
    return [version](pid_t, const std::string &) {
        const std::string group = rowGroup(version, getpid(), false).second;
        const auto start = std::chrono::steady_clock::now();
        const std::string got = rowBoard->receive(5, 30, 5000);
        const auto took = std::chrono::steady_clock::now() - start;
        const bool frozenThroughout = group.empty() || stillFrozen(group, version);
        if (!group.empty())
            thaw(group, version);
        if (got != "S4F$#")
            return "the line showed \"" + got + "\" while the old keeper was frozen";
        if (!frozenThroughout)
            return std::string("the cgroup was thawed meanwhile");
        if (!group.empty())
            std::printf("  off frame %lld ms after the panel's end, its old keeper frozen\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        return std::string();
    };
}

// The panel killed with nothing armed: the lock file goes (the new
// keeper lets the line go) while the old keeper's cgroup is still
// frozen; thawed afterwards.
AfterEnd lineLetGoWhileFrozen(int version)
{
    return [version](pid_t, const std::string &path) {
        const std::string group = rowGroup(version, getpid(), false).second;
        const std::string lockFile = seriallink::DefaultLockDirectory() + "/" + seriallink::LockFileName(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::access(lockFile.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        const bool gone = ::access(lockFile.c_str(), F_OK) != 0;
        const bool frozenThroughout = group.empty() || stillFrozen(group, version);
        if (!group.empty())
            thaw(group, version);
        if (!gone)
            return std::string("the lock file stayed while the old keeper was frozen");
        return frozenThroughout ? std::string() : std::string("the cgroup was thawed meanwhile");
    };
}

// The panel's side stalled while armed, as a window thread stopped or
// traced would be (it gives signs of life from a thread of its own, as
// the window does from its event loop): the keeper's off frame is on the
// line within half a second of the stall, and only once; continued, the
// panel's side is killed and the keeper writes nothing more (what it fired
// is done with).
UntilEnd stalled(bool traced)
{
    return [traced](pid_t panel, pid_t) {
        const long long start = seriallink::MonotonicMicroseconds();
        if (traced) {
            if (ptrace(PTRACE_SEIZE, panel, nullptr, nullptr) != 0
                || ptrace(PTRACE_INTERRUPT, panel, nullptr, nullptr) != 0)
                return "ptrace: " + std::string(std::strerror(errno));
        } else {
            kill(panel, SIGSTOP);
        }
        std::string off = rowBoard->read(2000, 5);
        const long long took = (seriallink::MonotonicMicroseconds() - start) / 1000;
        off += rowBoard->read(300); // (once only)
        if (traced)
            ptrace(PTRACE_DETACH, panel, nullptr, nullptr);
        else
            kill(panel, SIGCONT);
        if (off != "S4F$#")
            return "while stalled the line showed \"" + off + "\"";
        std::printf("  %s: off frame %lld ms after the stall\n", traced ? "traced" : "stopped", took);
        if (took > 500)
            return "the off frame came " + std::to_string(took) + " ms after the stall";
        return std::string();
    };
}

// A row of the keeper's table: a forked child plays the panel, opens the
// line, does what `owner` says and ends or is treated the way the row says;
// the board then sees what the keeper wrote.
struct Row {
    const char *name;
    Owner owner;      // after the line opened; what went wrong, or empty
    bool killed;      // by `signal`, or the normal end (~TKeeper)
    bool foreignLock; // the lock file names another process by then
    std::string line; // what the board sees after the on frame
    bool lockLeft;
    std::string written = "S4N$#"; // what the panel's side wrote
    AfterEnd afterEnd = nullptr;
    LastStep lastStep = nullptr;
    UntilEnd untilEnd = nullptr;
    // What kills it; any other than SIGKILL goes to its keeper as well, as
    // the end of a session sends it to every process in it.
    int signal = SIGKILL;
};

std::vector<Row> keeperRows()
{
    return {
        {"killed while held", arm4, true, false, "S4F$#", false},
        {"killed, nothing armed", nullptr, true, false, "", false, ""},
        {"normal end", nullptr, false, false, "", false, ""},
        {"killed while held, lock file not the panel's", arm4, true, true, "S4F$#", true},
        {"two slots, in slot order", twoSlots, true, false, "S2F$#S12F$#", false, ""},
        {"its own name, session and group", ownNameSessionGroup, true, false, "S4F$#", false},
        {"killed and replaced while held", killedAndReplaced, true, false, "S4F$#", false},
        {"descriptor refused: the keeper at its descriptor limit", descriptorRefused, true, false, "S4F$#", false},
        {"signals to a keeper just started never reach its owner's handlers", signalsNeverReachOwner, true, false,
         "S4F$#", false},
        {"stopped: 600 sets never wait, a new keeper holds the latest, with no SIGCONT", stoppedSetsNeverWait, true,
         false, "S4F$#", false},
        {"stopped after the last change: noticed as the event loop is told (SIGCHLD), and replaced",
         stoppedNoticedOnSigchld, true, false, "S4F$#", false},
        {"stopped, then the line closes and opens again", stoppedThenReopened, true, false, "S4F$#", false},
        {"frozen by the cgroup v1 freezer, then the line closes and opens again", closedWhileFrozen(1), true, false,
         "S4F$#", false},
        {"frozen by the cgroup v2 freezer, then the line closes and opens again", closedWhileFrozen(2), true, false,
         "S4F$#", false},
        {"frozen through its parent cgroup (v2), then the line closes and opens again", closedWhileFrozen(2, true),
         true, false, "S4F$#", false},
        {"frozen through its parent cgroup (v1), then the line closes and opens again", closedWhileFrozen(1, true),
         true, false, "S4F$#", false},
        {"frozen by the cgroup v2 freezer, then Fermer and Ouvrir at once: opens, 20 of 20", reopenedWhileFrozen(2),
         true, false, "S4F$#", false},
        {"frozen by the cgroup v1 freezer, then Fermer and Ouvrir at once: opens, 20 of 20", reopenedWhileFrozen(1),
         true, false, "S4F$#", false},
        // The board holds XOFF long after the write time-out: the off frame
        // goes when it lets go, and only then.
        {"killed while the board holds XOFF for 5 s", arm4ThenXoff, true, false, "S4F$#", false, "S4N$#",
         waitsForXon(5000)},
        {"SIGTERM while the board holds XOFF for 5 s", arm4ThenXoff, true, false, "S4F$#", false, "S4N$#",
         waitsForXon(5000), nullptr, nullptr, SIGTERM},
        // (the one long row: the whole of core_check waits that long)
        {"SIGTERM while the board holds XOFF for 60 s", arm4ThenXoff, true, false, "S4F$#", false, "S4N$#",
         waitsForXon(60000), nullptr, nullptr, SIGTERM},
        // (the device gone: the board's end closed; nothing to open again)
        {"killed while the board holds XOFF, then the line hung up", arm4ThenXoff, true, false, "", false, "S4N$#",
         endsAtHangUp(2000)},
        // The panel killed as soon as the new keeper's process exists:
        // born with the line and the armed set, it writes the off frame
        // (the stopped one, killed by hand, never does).
        {"stopped after the last change, the panel killed as its new keeper is born", stopKeeper, true, false,
         "S4F$#", false, "S4N$#", killStopped, noticeChild, untilNewKeeper},
        // Frozen after the last press, the panel killed later: the panel's
        // event loop hears of the freeze (cgroup.events, freezer.state), or
        // finds it at its look while armed (moved into another cgroup
        // first), and the new keeper writes the off frame at once.
        {"frozen (v2) after the last change, the panel killed later", freezeAfterArming(2, true, false), true,
         false, "", false, "S4N$#", offWhileFrozen(2), serveForever, untilReplaced(2)},
        {"frozen through its parent cgroup (v2) after the last change, the panel killed later",
         freezeAfterArming(2, true, true), true, false, "", false, "S4N$#", offWhileFrozen(2), serveForever,
         untilReplaced(2)},
        {"frozen (v1) after the last change, the panel killed later", freezeAfterArming(1, true, false), true,
         false, "", false, "S4N$#", offWhileFrozen(1), serveForever, untilReplaced(1)},
        {"frozen through its parent cgroup (v1) after the last change, the panel killed later",
         freezeAfterArming(1, true, true), true, false, "", false, "S4N$#", offWhileFrozen(1), serveForever,
         untilReplaced(1)},
        // (nothing armed, the look while armed does not run: the watch alone)
        {"frozen (v2) with the line open and nothing armed, the panel killed later",
         freezeAfterArming(2, true, false, false), true, false, "", false, "", lineLetGoWhileFrozen(2),
         serveForever, untilReplaced(2)},
        {"moved into a cgroup and frozen (v2) after the last change, the panel killed later",
         freezeAfterArming(2, false, false), true, false, "", false, "S4N$#", offWhileFrozen(2), serveForever,
         untilReplaced(2)},
        {"moved into a cgroup and frozen (v1) after the last change, the panel killed later",
         freezeAfterArming(1, false, false), true, false, "", false, "S4N$#", offWhileFrozen(1), serveForever,
         untilReplaced(1)},
        {"no keeper can be started: said, and the line still works", noKeeperCanStart, false, false, "", false,
         "S4N$#S4F$#"},
        // The panel's side alive but not answering: the watch fires.
        {"the panel's side stopped (SIGSTOP) while armed", arm4, true, false, "", false, "S4N$#", nullptr, nullptr,
         stalled(false)},
        {"the panel's side traced (ptrace interrupt) while armed", arm4, true, false, "", false, "S4N$#", nullptr,
         nullptr, stalled(true)},
    };
}

// The panel's side of a row, in the forked child: it opens the line (and
// closes and opens it again: reopening after a close finds the device free,
// the keeper having let its duplicate go), does what the row says, and
// tells the test on `ready` "o" and its keeper's process, or what went
// wrong. It then waits on `go` (until what it wrote has been read: a pty's
// far end loses what it has not read when the line closes) and ends as the
// row says.
[[noreturn]] void panelSide(const Row &row, const PtyPair &board, const std::string &lockFile, int ready, int go)
{
    std::string verdict = "x";
    try {
        TKeeper k(KeeperName);
        // Signs of life, as the window gives them while something is armed:
        // the keeper here acts at the owner's end, unless the row stalls it.
        struct Answering {
            TKeeper &k;
            std::atomic<bool> done {false};
            std::thread signs {[this] {
                while (!done) {
                    k.SignOfLife();
                    usleep(1000 * seriallink::SignOfLifeMs / 2);
                }
            }};
            void stop()
            {
                if (!done.exchange(true))
                    signs.join();
            }
            ~Answering() { stop(); }
        } answering {k};
        TComPort port;
        port.SetWatcher(&k);
        port.SetSettings(settingsOn(board.slavePath()));
        for (int i = 0; i < 20; ++i) {
            port.OpenPort();
            port.ClosePort();
        }
        port.OpenPort();
        const std::string wrong = row.owner ? row.owner(k, port) : "";
        std::fflush(stdout); // (what it printed, SKIP lines: the child may end killed, or by _exit)
        if (row.foreignLock)
            writeLockFile(lockFile, 1);
        verdict = wrong.empty() ? "o" + std::to_string(k.Pid()) : wrong;
        (void)!::write(ready, verdict.data(), verdict.size());
        char byte = 0;
        if (row.lastStep) {
            (void)!::read(go, &byte, 1);
            row.lastStep(k);
        }
        if (row.killed) {
            // Until killed, the signs come from this thread, as they come
            // from the window's: stopping or tracing it stops them.
            answering.stop();
            for (;;) {
                k.SignOfLife();
                usleep(1000 * seriallink::SignOfLifeMs / 2);
            }
        } else if (!row.lastStep)
            (void)!::read(go, &byte, 1);
    } catch (const std::exception &e) {
        verdict = std::string("child: ") + e.what();
        (void)!::write(ready, verdict.data(), verdict.size());
    }
    _exit(0);
}

// The launch: the panel's side forked and ready.
struct Launched {
    pid_t panel;
    pid_t keeper; // as the panel's side said when ready
    int go[2];    // written once the board has read what the panel's side wrote
};

Launched launch(const Row &row, const PtyPair &board, const std::string &lockFile, const std::string &name)
{
    int ready[2], go[2]; // the panel's side is ready; it may end in order now
    if (pipe(ready) != 0 || pipe(go) != 0)
        throw std::runtime_error("pipe");
    std::fflush(stdout); // (not printed a second time by the child)
    const pid_t panelPid = fork();
    if (panelPid == 0) {
        ::close(ready[0]);
        panelSide(row, board, lockFile, ready[1], go[0]);
    }
    ::close(ready[1]);
    char verdict[256] = {};
    const ssize_t n = ::read(ready[0], verdict, sizeof verdict - 1);
    ::close(ready[0]);
    check(n > 0 && verdict[0] == 'o', name + ": the panel's side went as planned: " + verdict);
    return {panelPid, static_cast<pid_t>(std::atoi(verdict + 1)), {go[0], go[1]}};
}

// The ending: once the board has read what the panel's side wrote, the
// panel's side ends (killed, or in order) as the row says.
void end(const Row &row, const PtyPair &board, const Launched &panel, const std::string &name)
{
    const std::string on = board.receive(row.written.size());
    (void)!::write(panel.go[1], "g", 1);
    ::close(panel.go[0]);
    ::close(panel.go[1]);
    check(on == row.written, name + ": the panel's side wrote \"" + on + "\"");
    const std::string notEnded = row.untilEnd ? row.untilEnd(panel.panel, panel.keeper) : "";
    if (row.killed) {
        kill(panel.panel, row.signal);
        if (row.signal != SIGKILL)
            kill(panel.keeper, row.signal);
    }
    int status = 0;
    waitpid(panel.panel, &status, 0);
    check(notEnded.empty(), name + ": " + notEnded);
    check(!row.killed || (WIFSIGNALED(status) && WTERMSIG(status) == row.signal),
          name + ": the panel's side ended by its signal");
    if (row.afterEnd) {
        const std::string wrong = row.afterEnd(panel.keeper, board.slavePath());
        check(wrong.empty(), name + ": " + wrong);
    }
}

// The expectations, the panel gone: what the board sees, no process of the
// panel's left, the lock file, and the device free again.
void expectAfterEnd(const Row &row, const PtyPair &board, const std::string &lockFile, const std::string &name)
{
    const std::string got = board.receive(row.line.size(), 100);
    check(got == row.line, name + ": the line shows \"" + got + "\"");
    check(noChildLeft(), name + ": no process of the panel left");
    check((::access(lockFile.c_str(), F_OK) == 0) == row.lockLeft, name + ": lock file left or removed");
    ::unlink(lockFile.c_str());
    if (board.master() < 0)
        return; // (the board went away, and its device with it)
    TComPort again;
    const std::string refused = openOn(again, board.slavePath());
    check(refused.empty(), name + ": the device opens again " + refused);
}

// The keeper, from a forked child playing the panel: it opens the line,
// arms the keeper with channel 4's off frame, and ends or is treated the
// way the row says; the board then sees what the keeper wrote.
void keeper()
{
    // Orphaned keepers become our children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const Row &row : keeperRows()) {
        const std::string name = std::string("keeper: ") + row.name;
        PtyPair board(false);
        rowBoard = &board;
        const std::string lockFile =
            seriallink::DefaultLockDirectory() + "/" + seriallink::LockFileName(board.slavePath());
        const Launched panel = launch(row, board, lockFile, name);
        end(row, board, panel, name);
        expectAfterEnd(row, board, lockFile, name);
    }
    rowBoard = nullptr;
}

} // namespace

int main()
{
    const PrivateLockDirectory locks;
    std::vector<std::string> frames = {protocol::frame(protocol::Action::On, std::nullopt),
                                       protocol::frame(protocol::Action::Off, std::nullopt)};
    for (auto action : {protocol::Action::On, protocol::Action::Off, protocol::Action::Toggle})
        for (int channel = protocol::FirstChannel; channel <= protocol::LastChannel; ++channel)
            frames.push_back(protocol::frame(action, channel));

    check(frames.size() == 50, "the vocabulary has 50 frames");
    try {
        PtyPair board;
        seriallink::TComPort port;
        const std::string refused = openOn(port, board.slavePath());
        check(refused.empty(), "the port opens: " + refused);
        for (const std::string &frame : frames) {
            const std::size_t written = port.WriteText(frame);
            const std::string got = board.receive(frame.size(), 5);
            check(written == frame.size() && got == frame, frame + ": line shows \"" + got + "\"");
        }
        port.ClosePort();
    } catch (const std::exception &e) {
        check(false, e.what());
    }
    try {
        keeper();
    } catch (const std::exception &e) {
        check(false, e.what());
    }
    return checks::finish("core");
}
