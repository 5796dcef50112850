// The panel's logic with no window and no Qt anywhere in the program: the
// states and their controls, every output event's frame on a real line (a
// pseudo-terminal), the pause after each frame, and the held momentary
// channels across on, off and failed writes. scripts/test also checks that
// nothing of Qt is linked into this executable.

#include "frames.h"
#include "guard.h"
#include "panelcore.h"
#include "privatelocks.h"
#include "ptypair.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using panel::TPanelState;

int passed = 0, failed = 0;

void check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", what.c_str());
    }
}

// The window as far as the panel sees it: seven enabled flags, a dialog
// that leaves the settings as they are (or cannot be shown), and a request
// to end.
class Host : public panel::TPanelHost {
public:
    std::map<std::string, bool, std::less<>> enabled;
    bool dialogFails = false;
    int dialogs = 0;
    bool terminated = false;

    Host()
    {
        for (std::string_view c : panel::StateControls)
            enabled[std::string(c)] = true;
    }
    void SetEnabled(std::string_view control, bool on) override { enabled.at(std::string(control)) = on; }
    bool IsEnabled(std::string_view control) const override { return enabled.find(control)->second; }
    void EditSettings(seriallink::TComPort &) override
    {
        if (dialogFails)
            throw seriallink::EComPort(seriallink::TComErrorCode::RegistryFailed, ENOENT);
        ++dialogs;
    }
    void Terminate() override { terminated = true; }
};

// A panel over a port on a pseudo-terminal, its pauses recorded.
struct Bench {
    PtyPair board;
    seriallink::TComPort port;
    Host host;
    panel::TPanel panel {host, port};
    std::vector<std::chrono::milliseconds> pauses;

    Bench()
    {
        seriallink::TComSettings s;
        s.Port = board.slavePath();
        port.SetSettings(s);
        panel.Pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        panel.FormCreate();
    }
    void connect()
    {
        panel.ConfigureClick();
        panel.OpenClick();
    }
};

std::string stateName(std::optional<TPanelState> s) { return s ? panel::StateName(*s) : "(none)"; }

// What an action raised, as the error box would show it; empty if nothing.
std::string raised(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// The link handlers, in sequences from start, against the state table.
void states()
{
    struct Row {
        const char *name;
        std::vector<const char *> steps; // configure, open, close, quit
        bool portMissing;                // the device does not exist
        bool dialogFails;
        TPanelState state;
        bool portOpen;
        bool terminated;
        const char *error; // raised by the last step
    };
    const Row rows[] = {
        {"start", {}, false, false, TPanelState::Unconfigured, false, false, ""},
        {"configure", {"configure"}, false, false, TPanelState::Ready, false, false, ""},
        {"configure twice", {"configure", "configure"}, false, false, TPanelState::Ready, false, false, ""},
        {"open", {"configure", "open"}, false, false, TPanelState::Connected, true, false, ""},
        {"open, close", {"configure", "open", "close"}, false, false, TPanelState::Ready, false, false, ""},
        {"open, close, open", {"configure", "open", "close", "open"}, false, false, TPanelState::Connected, true,
         false, ""},
        {"open fails", {"configure", "open"}, true, false, TPanelState::Ready, false, false,
         "Unable to open com port (win error code: 2)"},
        {"dialog cannot be shown", {"configure"}, false, true, TPanelState::Unconfigured, false, false,
         "Registry error (win error code: 2)"},
        {"quit at start", {"quit"}, false, false, TPanelState::Unconfigured, false, true, ""},
        {"quit while open", {"configure", "open", "quit"}, false, false, TPanelState::Connected, false, true, ""},
    };
    for (const Row &row : rows) {
        Bench b;
        b.host.dialogFails = row.dialogFails;
        if (row.portMissing) {
            seriallink::TComSettings s = b.port.Settings();
            s.Port = "/dev/pts/no-such-device";
            b.port.SetSettings(s);
        }
        std::string error;
        for (const std::string step : row.steps)
            error = raised([&] {
                if (step == "configure")
                    b.panel.ConfigureClick();
                else if (step == "open")
                    b.panel.OpenClick();
                else if (step == "close")
                    b.panel.CloseClick();
                else
                    b.panel.QuitClick();
            });
        const std::string name = std::string("state: ") + row.name;
        check(b.panel.State() == row.state, name + ": " + stateName(b.panel.State()));
        check(b.port.Connected() == row.portOpen, name + ": port open " + std::to_string(b.port.Connected()));
        check(b.host.terminated == row.terminated, name + ": terminated");
        check(error == row.error, name + ": raised \"" + error + "\"");
        check(b.board.receive(0).empty(), name + ": nothing on the line");
    }
    // Flags that match no row are no state.
    panel::TEnabledFlags odd {};
    odd.fill(true);
    check(!panel::StateOf(odd), "state: all enabled is no state");
}

// Every output event: its frame, byte for byte, then one 10 ms pause.
void events()
{
    Bench b;
    b.connect();
    const auto rows = panel::OutputEvents();
    check(rows.size() == 82, "events: 82 output events");
    for (const panel::OutputEventRow &row : rows) {
        b.pauses.clear();
        b.panel.Output(row);
        const std::string got = b.board.receive(row.frame.size());
        check(got == row.frame, row.handler + ": \"" + got + "\", not \"" + row.frame + "\"");
        check(b.pauses == std::vector {panel::FramePause}, row.handler + ": one pause of 10 ms");
    }
    check(b.panel.Held().Held().empty(), "events: nothing held after every press was released");
}

// The held set against the line: what a process that outlives the panel
// is told, and what was on the line when it was told.
struct Recorder : panel::THeldChannels::Observer {
    const PtyPair &board;
    std::string line; // everything seen on the line so far
    std::vector<std::string> log;
    explicit Recorder(const PtyPair &b) : board(b) {}
    void ChannelHeld(int ch) override { note("held " + std::to_string(ch)); }
    void ChannelReleased(int ch) override { note("released " + std::to_string(ch)); }
    void note(const std::string &what)
    {
        line += board.available();
        log.push_back(what + " after \"" + line + "\"");
    }
};

void held()
{
    using panel::ButtonEvent;
    const auto momentary = [](int channel, ButtonEvent event) {
        for (const panel::OutputEventRow &row : panel::OutputEvents())
            if (row.channel == channel && row.event == event && row.button > 48)
                return row;
        throw std::logic_error("no such event");
    };
    const auto press = [&](int ch) { return momentary(ch, ButtonEvent::MouseDown); };
    const auto release = [&](int ch) { return momentary(ch, ButtonEvent::MouseUp); };

    {
        // Held from before the on frame to after the off frame.
        Bench b;
        b.connect();
        Recorder r(b.board);
        b.panel.Held().SetObserver(&r);
        b.panel.Output(press(3));
        check(b.panel.Held().IsHeld(3), "held: pressed channel is held");
        b.panel.Output(release(3));
        check(!b.panel.Held().IsHeld(3), "held: released channel is not");
        const std::vector<std::string> expected = {"held 3 after \"\"", "released 3 after \"S3N$#S3F$#\""};
        check(r.log == expected, "held: told before the on frame, after the off frame (" +
                                     (r.log.empty() ? std::string() : r.log.back()) + ")");
    }
    {
        // Two mouse buttons on one channel: the first release switches it off.
        Bench b;
        b.connect();
        b.panel.Output(press(5));
        b.panel.Output(press(5));
        b.panel.Output(release(5));
        check(!b.panel.Held().IsHeld(5), "held: the first off frame lets the channel go");
        check(b.board.receive(15) == "S5N$#S5N$#S5F$#", "held: on, on, off on the line");
    }
    {
        // An on frame that fails: nothing went on, nothing is held.
        Bench b;
        b.connect();
        b.board.closeMaster();
        const std::string error = raised([&] { b.panel.Output(press(7)); });
        check(error == "WriteFile function failed (win error code: 5)", "held: failed on frame raises: " + error);
        check(!b.panel.Held().IsHeld(7), "held: a failed on frame leaves the channel not held");
        check(b.pauses.empty(), "held: no pause after a failed frame");
    }
    {
        // An off frame that fails: the output may still be on, so it stays
        // held until the line goes.
        Bench b;
        seriallink::TComSettings s = b.port.Settings();
        s.Timeouts.WriteTotalConstant = 50; // a short stall is enough
        s.Timeouts.WriteTotalMultiplier = 0;
        ApplyFlowControlPreset(s.FlowControl, seriallink::TFlowControlPreset::Software);
        b.port.SetSettings(s);
        b.connect();
        b.panel.Output(press(9));
        check(b.board.receive(5) == "S9N$#", "held: on frame before the stall");
        b.board.sendFlowControl('\x13'); // XOFF
        const std::string error = raised([&] { b.panel.Output(release(9)); });
        check(error == "WriteFile function failed (win error code: 110)", "held: stalled off frame raises: " + error);
        check(b.panel.Held().IsHeld(9), "held: a failed off frame leaves the channel held");
        b.board.sendFlowControl('\x11'); // XON
        b.panel.CloseClick();
        check(b.panel.Held().Held().empty(), "held: closing the port forgets every channel");
    }
    {
        // A second press of a held channel whose on frame fails keeps it held.
        Bench b;
        b.connect();
        b.panel.Output(press(11));
        b.board.receive(6);
        b.board.closeMaster();
        raised([&] { b.panel.Output(press(11)); });
        check(b.panel.Held().IsHeld(11), "held: a failed second press keeps the first one's hold");
    }
}

// The guard, from a forked child playing the panel: it opens the line, holds
// a channel, and ends the way the row says.
void guard()
{
    // Orphaned guards become our children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Row {
        const char *name;
        bool hold;        // channel 4 held when the panel ends
        bool killed;      // SIGKILL, or the normal end (~TGuard)
        bool foreignLock; // the lock file names another process by then
        std::string line; // what the board sees after the on frame
        bool lockLeft;
    };
    const Row rows[] = {
        {"killed while held", true, true, false, "S4F$#", false},
        {"killed, nothing held", false, true, false, "", false},
        {"normal end", false, false, false, "", false},
        {"killed while held, lock file not the panel's", true, true, true, "S4F$#", true},
    };
    for (const Row &row : rows) {
        const std::string name = std::string("guard: ") + row.name;
        PtyPair board(false);
        const std::string lockDirectory = seriallink::DefaultLockDirectory();
        const std::string lockFile = lockDirectory + "/" + seriallink::LockFileName(board.slavePath());
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        const pid_t panelPid = fork();
        if (panelPid == 0) {
            ::close(ready[0]);
            char verdict = 'x';
            try {
                auto guard = panel::TGuard::Start();
                seriallink::TComPort port;
                port.SetWatcher(guard.get());
                seriallink::TComSettings s;
                s.Port = board.slavePath();
                port.SetSettings(s);
                // Reopening after a close finds the device free: the guard
                // has let its duplicate go by then.
                for (int i = 0; i < 20; ++i) {
                    port.OpenPort();
                    port.ClosePort();
                }
                port.OpenPort();
                panel::THeldChannels held;
                held.SetObserver(guard.get());
                if (row.hold) {
                    held.Hold(4);
                    port.WriteText("S4N$#");
                }
                if (row.foreignLock)
                    std::ofstream(lockFile) << "         1\n";
                verdict = 'o';
                (void)!::write(ready[1], &verdict, 1);
                if (row.killed)
                    pause();
            } catch (const std::exception &e) {
                std::printf("  (child: %s)\n", e.what());
            }
            (void)!::write(ready[1], &verdict, 1);
            _exit(0);
        }
        ::close(ready[1]);
        char verdict = 0;
        const bool opened = ::read(ready[0], &verdict, 1) == 1 && verdict == 'o';
        ::close(ready[0]);
        check(opened, name + ": the panel opened, closed and reopened the line");
        const std::string on = row.hold ? board.receive(5) : "";
        check(on == (row.hold ? "S4N$#" : ""), name + ": on frame \"" + on + "\"");
        if (row.killed)
            kill(panelPid, SIGKILL);
        waitpid(panelPid, nullptr, 0);
        const std::string got = board.receive(row.line.size(), 100);
        check(got == row.line, name + ": the line shows \"" + got + "\"");
        // The guard is gone within the write time-out.
        bool guardLeft = false;
        for (int i = 0; i < 150 && !guardLeft; ++i) {
            guardLeft = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
            if (!guardLeft)
                usleep(10000);
        }
        check(guardLeft, name + ": no process of the panel left");
        check((::access(lockFile.c_str(), F_OK) == 0) == row.lockLeft, name + ": lock file left or removed");
        ::unlink(lockFile.c_str());
        // The device is free again.
        seriallink::TComPort again;
        seriallink::TComSettings s;
        s.Port = board.slavePath();
        again.SetSettings(s);
        check(raised([&] { again.OpenPort(); }).empty(), name + ": the device opens again");
    }
}

} // namespace

int main()
{
    const PrivateLockDirectory locks;
    for (const auto &part : {states, events, held, guard}) {
        try {
            part();
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL: %s\n", e.what());
        }
    }
    std::printf("panel core: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
