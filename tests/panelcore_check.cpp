// The panel's logic with no window and no Qt anywhere in the program: the
// states and their controls, every output event's frame on a real line (a
// pseudo-terminal), the pause after each frame, the held momentary
// channels across on, off and failed writes and the keeper armed around
// them, each button's press ledger, the fingers and the held key's repeats.
// scripts/test also checks that nothing of Qt is linked into this
// executable.

#include "buttonframes.h"
#include "check.h"
#include "children.h"
#include "errorhelp.h"
#include "fingers.h"
#include "frames.h"
#include "keeper.h"
#include "keepername.h"
#include "keyrepeat.h"
#include "panelcore.h"
#include "platformchoice.h"
#include "pressledger.h"
#include "statusline.h"
#include "ports.h"
#include "privatelocks.h"
#include "ptypair.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using panel::TPanelState;

using checks::check;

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
        for (panel::TControl c : panel::StateControls)
            enabled[std::string(panel::ControlName(c))] = true;
    }
    void SetEnabled(panel::TControl c, bool on) override { enabled.at(std::string(panel::ControlName(c))) = on; }
    bool IsEnabled(panel::TControl c) const override { return enabled.find(panel::ControlName(c))->second; }
    void EditSettings(seriallink::TComPort &) override
    {
        if (dialogFails)
            throw seriallink::EComPort(seriallink::TComErrorCode::RegistryFailed, ENOENT);
        ++dialogs;
    }
    void Terminate() override { terminated = true; }
    // The sleep lock as the line opened and closed: T taken, D given back.
    std::string lineLocks;
    void LineChanged(bool, panel::TSleepLock lock) override
    {
        lineLocks += lineLocks.empty() ? "" : " ";
        lineLocks += lock == panel::TSleepLock::Take ? "T" : lock == panel::TSleepLock::Drop ? "D" : "K";
    }
    // What the keeper's watch let go, at each firing taken in.
    std::vector<std::vector<int>> fired;
    bool firedOwed = false;
    void WatchFired(const std::vector<int> &channels, bool owed) override
    {
        fired.push_back(channels);
        firedOwed = owed;
    }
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
    // XON/XOFF on the line, and a write time-out short enough that a stall
    // is over soon.
    void stallable()
    {
        seriallink::TComSettings s = port.Settings();
        s.Timeouts.WriteTotalConstant = 50;
        s.Timeouts.WriteTotalMultiplier = 0;
        ApplyFlowControlPreset(s.FlowControl, seriallink::TFlowControlPreset::Software);
        port.SetSettings(s);
    }
};

std::string stateName(std::optional<TPanelState> s) { return s ? panel::StateName(*s) : "(none)"; }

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
    check(rows.size() == OutputEventCount, "events: " + std::to_string(OutputEventCount) + " output events");
    for (const panel::OutputEventRow &row : rows) {
        b.pauses.clear();
        b.panel.Output(row);
        const std::string got = b.board.receive(row.frame.size());
        check(got == row.frame, row.handler + ": \"" + got + "\", not \"" + row.frame + "\"");
        check(b.pauses == std::vector {panel::FramePause}, row.handler + ": one pause of 10 ms");
    }
    check(b.panel.Held().Held().empty(), "events: nothing held after every press was released");
}

// The momentary group's event for that channel.
panel::OutputEventRow momentary(int channel, panel::ButtonEvent event)
{
    for (const panel::OutputEventRow &row : panel::OutputEvents())
        if (row.channel == channel && row.event == event && row.button >= FirstMomentary)
            return row;
    throw std::logic_error("no such event");
}

void held()
{
    using panel::ButtonEvent;
    const auto press = [&](int ch) { return momentary(ch, ButtonEvent::MouseDown); };
    const auto release = [&](int ch) { return momentary(ch, ButtonEvent::MouseUp); };

    {
        Bench b;
        b.connect();
        b.panel.Output(press(3));
        check(b.panel.Held().IsHeld(3), "held: pressed channel is held");
        b.panel.Output(release(3));
        check(!b.panel.Held().IsHeld(3), "held: released channel is not");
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
        b.stallable();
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

// Closing or quitting while inputs still hold momentary channels: every
// held channel's off frame first, in channel order with its pause, then
// the line closes; the inputs that come up later send nothing and raise
// nothing.
void closeWhileHeld()
{
    using panel::ButtonEvent;
    struct Row {
        const char *name;
        bool quit;
        enum { Fine, Stalled, Unplugged } line;
        std::string wire;   // after the on frames
        std::string error;  // raised by the close
        bool open;          // the port afterwards
    };
    const Row rows[] = {
        {"close", false, Row::Fine, "S3F$#S12F$#", "", false},
        {"quit", true, Row::Fine, "S3F$#S12F$#", "", false},
        {"close, the off frame stalled", false, Row::Stalled, "", "WriteFile function failed (win error code: 110)", true},
        {"quit, the off frame stalled", true, Row::Stalled, "", "WriteFile function failed (win error code: 110)", true},
        {"close, the device gone", false, Row::Unplugged, "", "", false},
    };
    for (const Row &row : rows) {
        const std::string name = std::string("close while held: ") + row.name;
        Bench b;
        b.stallable();
        b.connect();
        // Held in the reverse order: released in channel order all the same.
        b.panel.Output(momentary(12, ButtonEvent::MouseDown));
        b.panel.Output(momentary(3, ButtonEvent::MouseDown));
        b.panel.Output(momentary(3, ButtonEvent::MouseDown)); // a second input on 3
        check(b.board.receive(16) == "S12N$#S3N$#S3N$#", name + ": on frames");
        if (row.line == Row::Stalled)
            b.board.sendFlowControl('\x13'); // XOFF
        if (row.line == Row::Unplugged)
            b.board.closeMaster();
        // Each frame is taken from the far end in its pause: closing a pty
        // discards what its far end has not read yet.
        std::string wire;
        b.pauses.clear();
        b.panel.Pause = [&](std::chrono::milliseconds d) {
            std::string frame;
            for (std::string got = "-"; !got.empty() && (frame.size() < 2 || frame.compare(frame.size() - 2, 2, "$#"));)
                frame += got = b.board.read(1000, 1);
            wire += frame;
            b.pauses.push_back(d);
        };
        const std::string error = raised([&] { row.quit ? b.panel.QuitClick() : b.panel.CloseClick(); });
        check(error == row.error, name + ": raised \"" + error + "\"");
        check(b.port.Connected() == row.open, name + ": port open " + std::to_string(b.port.Connected()));
        check(b.host.terminated == (row.quit && !row.open), name + ": terminated");
        if (row.line == Row::Unplugged)
            continue;
        wire += b.board.receive(0);
        check(wire == row.wire, name + ": off frames in channel order: \"" + wire + "\"");
        if (row.open) {
            // Nothing went off: both stay held, the keeper's to switch off.
            check(b.panel.Held().Held() == std::vector {3, 12}, name + ": both still held");
            continue;
        }
        check(b.pauses.size() == 2, name + ": a pause after each off frame");
        check(b.panel.Held().Held().empty(), name + ": nothing held");
        // The inputs come up: nothing more, no error.
        for (int input = 0; input < 2; ++input)
            check(raised([&] { b.panel.Output(momentary(3, ButtonEvent::MouseUp)); }).empty(),
                  name + ": a later release raises nothing");
        check(raised([&] { b.panel.Output(momentary(12, ButtonEvent::MouseUp)); }).empty(),
              name + ": a later release raises nothing");
        check(b.board.receive(0).empty(), name + ": and sends nothing");
        // Opened again, the channels are the buttons' as before.
        if (!row.quit) {
            b.panel.Pause = [&b](std::chrono::milliseconds d) { b.pauses.push_back(d); };
            b.panel.OpenClick();
            b.panel.Output(momentary(3, ButtonEvent::MouseUp));
            check(b.board.receive(5) == "S3F$#", name + ": after reopening, a release sends its off frame");
        }
    }
}

// The output event of button n (its click, or its press when momentary).
panel::OutputEventRow buttonEvent(int button)
{
    for (const panel::OutputEventRow &row : panel::OutputEvents())
        if (row.button == button && row.event != panel::ButtonEvent::MouseUp)
            return row;
    throw std::logic_error("no such button");
}

// The desktop's events by their letters in the tables below: L locked, U
// unlocked, S sleep coming, D shutdown coming, W woken, H window hidden.
const std::map<char, panel::TDesktopEvent> &desktopEvents()
{
    using panel::TDesktopEvent;
    static const std::map<char, TDesktopEvent> events = {
        {'L', TDesktopEvent::SessionLocked}, {'U', TDesktopEvent::SessionUnlocked},
        {'S', TDesktopEvent::SleepComing},   {'D', TDesktopEvent::ShutdownComing},
        {'W', TDesktopEvent::Woken},         {'H', TDesktopEvent::WindowHidden}};
    return events;
}

// The desktop's events in sequence, and after them every kind of output
// event that can switch something on (S5 on, S7 toggled, all on, S3 held)
// and two that switch off (S12 off, all off): refused while the session is
// locked or the machine is going down, as they are until the unlock or the
// waking; the off frames always go. Events: L locked, U unlocked, S sleep
// coming, D shutdown coming, W woken, H window hidden, C/O line closed and
// opened again; what each asks: R (let go) and T/D (sleep lock taken,
// given back).
void interruptions()
{
    struct Row {
        const char *name;
        const char *events;
        const char *asked;
        bool mayTurnOn;
    };
    const Row rows[] = {
        {"nothing", "", "", true},
        {"window hidden", "H", "R", true},
        {"locked", "L", "R", false},
        {"locked, unlocked", "LU", "R -", true},
        {"unlocked with no lock before", "U", "-", true},
        {"sleep coming", "S", "RD", false},
        {"sleep coming, woken", "SW", "RD T", true},
        {"shutdown coming, called off", "DW", "RD T", true},
        {"locked, then sleep and waking: still locked", "LSW", "R RD T", false},
        {"sleep coming, then unlocked: still going down", "SU", "RD -", false},
        {"locked twice, unlocked once", "LLU", "R R -", true},
        {"locked, the line closed and opened again: still locked", "LCO", "R", false},
        {"locked, the line closed, unlocked meanwhile, opened", "LCUO", "R -", true},
        {"sleep coming, the line closed and opened again: awake", "SCO", "RD", true},
    };
    const std::map<char, panel::TDesktopEvent> &events = desktopEvents();
    for (const Row &row : rows) {
        const std::string name = std::string("interruptions: ") + row.name;
        Bench b;
        b.connect();
        std::string asked;
        for (const char *e = row.events; *e; ++e) {
            if (*e == 'C' || *e == 'O') {
                *e == 'C' ? b.panel.CloseClick() : b.panel.OpenClick();
                continue;
            }
            const panel::TDesktopResponse r = b.panel.Interrupted(events.at(*e));
            const char *lock[] = {"", "T", "D"};
            std::string said = std::string(r.releaseHeld ? "R" : "") + lock[static_cast<int>(r.lock)];
            if (!asked.empty())
                asked += ' ';
            asked += said.empty() ? "-" : said;
        }
        check(asked == row.asked, name + ": asked \"" + asked + "\"");
        check(b.panel.Interruptions().MayTurnOn() == row.mayTurnOn, name + ": may turn on");
        std::string refused;
        for (int button : {5, 39, 65, 51, 28, 66})
            if (!b.panel.Output(buttonEvent(button)))
                refused += std::to_string(button) + " ";
        const std::string wire = b.board.receive(row.mayTurnOn ? 27 : 9);
        check(wire == (row.mayTurnOn ? "S5N$#S7T$#N$#S3N$#S12F$#F$#" : "S12F$#F$#"), name + ": \"" + wire + "\"");
        check(refused == (row.mayTurnOn ? "" : "5 39 65 51 "), name + ": refused " + refused);
        check(b.panel.Held().Held() == (row.mayTurnOn ? std::vector {3} : std::vector<int> {}),
              name + ": S3 held only when its press went through");
    }
}

// What becomes of the sleep lock once the held channels were let go: given
// back only while the machine is going down and no off frame is owed (its
// delay is held for them); the line takes it as it opens and gives it back
// as it closes. S3 is held throughout; with `owed`, the board holds XOFF as
// the events come, so their release fails and the off frame is owed. Events
// as in interruptions(), and x: XON, the owed frames sent, and the lock
// asked for again as after them (D). Each event's settled lock: T taken, D
// given back, K kept.
void sleepLock()
{
    struct Row {
        const char *name;
        const char *events;
        bool owed;
        const char *settled;
    };
    const Row rows[] = {
        {"sleep coming", "S", false, "D"},
        {"shutdown coming", "D", false, "D"},
        {"locked", "L", false, "K"},
        {"sleep coming, woken", "SW", false, "D T"},
        {"sleep coming under XOFF: kept while owed, given back once sent", "Sx", true, "K D"},
        {"sleep coming under XOFF, woken before XON", "SWx", true, "K T K"},
    };
    using panel::TSleepLock;
    const std::map<char, panel::TDesktopEvent> &events = desktopEvents();
    for (const Row &row : rows) {
        const std::string name = std::string("sleep lock: ") + row.name;
        Bench b;
        b.stallable();
        b.connect();
        check(b.host.lineLocks == "T", name + ": taken as the line opens: " + b.host.lineLocks);
        b.panel.Output(momentary(3, panel::ButtonEvent::MouseDown));
        check(b.board.receive(5) == "S3N$#", name + ": on frame");
        if (row.owed)
            b.board.sendFlowControl('\x13');
        std::string settled;
        for (const char *e = row.events; *e; ++e) {
            TSleepLock asked = TSleepLock::Drop;
            if (*e == 'x') {
                b.board.sendFlowControl('\x11');
                check(raised([&] { b.panel.ReleaseOwed(); }).empty(), name + ": the owed frame goes after XON");
            } else {
                const panel::TDesktopResponse r = b.panel.Interrupted(events.at(*e));
                asked = r.lock;
                if (r.releaseHeld)
                    check(raised([&] { b.panel.ReleaseAll(); }).empty() != row.owed,
                          name + ": letting go raises only under XOFF");
            }
            const TSleepLock lock = b.panel.SleepLock(asked);
            settled += settled.empty() ? "" : " ";
            settled += lock == TSleepLock::Take ? "T" : lock == TSleepLock::Drop ? "D" : "K";
        }
        check(settled == row.settled, name + ": \"" + settled + "\"");
        check(b.board.receive(5) == "S3F$#", name + ": the off frame went");
        b.panel.CloseClick();
        check(b.host.lineLocks == "T D", name + ": given back as the line closes: " + b.host.lineLocks);
    }
}

// Off frames that could not go when everything was let go (the board held
// XOFF) are owed: no input's release sends them any more, each try sends
// them while the line is stopped (and raises), and the first try after XON
// sends them all. A channel pressed again meanwhile is its input's again.
void owedRelease()
{
    struct Row {
        const char *name;
        bool pressedAgain; // S3 pressed again after XON, before the owed frames are tried
        std::string owed;  // what the try after XON sends
        std::vector<int> held;
        bool byTheirInputs = false; // let go by their own inputs coming up, not by ReleaseAll
    };
    const Row rows[] = {
        {"both owed", false, "S3F$#S12F$#", {}},
        {"S3 pressed again", true, "S12F$#", {3}},
        {"let go by their inputs under XOFF", false, "S3F$#S12F$#", {}, true},
        {"let go by their inputs under XOFF, S3 pressed again", true, "S12F$#", {3}, true},
    };
    using panel::ButtonEvent;
    for (const Row &row : rows) {
        const std::string name = std::string("owed off frames: ") + row.name;
        Bench b;
        b.stallable();
        b.connect();
        b.panel.Output(momentary(12, ButtonEvent::MouseDown));
        b.panel.Output(momentary(3, ButtonEvent::MouseDown));
        check(b.board.receive(11) == "S12N$#S3N$#", name + ": on frames");
        b.board.sendFlowControl('\x13');
        if (row.byTheirInputs) {
            // Each let-go raises once, and leaves its channel owed.
            check(!raised([&] { b.panel.Output(momentary(12, ButtonEvent::MouseUp)); }).empty()
                      && !raised([&] { b.panel.Output(momentary(3, ButtonEvent::MouseUp)); }).empty(),
                  name + ": each let-go under XOFF raises");
        } else {
            check(!raised([&] { b.panel.ReleaseAll(); }).empty(), name + ": letting go under XOFF raises");
        }
        check(b.panel.OwesRelease(), name + ": owed");
        check(raised([&] { b.panel.Output(momentary(3, ButtonEvent::MouseUp)); }).empty()
                  && raised([&] { b.panel.Output(momentary(12, ButtonEvent::MouseUp)); }).empty(),
              name + ": the inputs coming up (again) raise nothing");
        check(!raised([&] { b.panel.ReleaseOwed(); }).empty(), name + ": a try while stopped raises");
        check(b.panel.Held().Held() == (std::vector {3, 12}), name + ": both still held (armed)");
        b.board.sendFlowControl('\x11');
        check(b.board.receive(0).empty(), name + ": nothing stale after XON");
        if (row.pressedAgain) {
            b.panel.Output(momentary(3, ButtonEvent::MouseDown));
            check(b.board.receive(5) == "S3N$#", name + ": pressed again");
        }
        check(raised([&] { b.panel.ReleaseOwed(); }).empty(), name + ": the try after XON goes");
        const std::string wire = b.board.receive(row.owed.size());
        check(wire == row.owed, name + ": \"" + wire + "\"");
        check(!b.panel.OwesRelease() && b.panel.Held().Held() == row.held, name + ": nothing owed");
    }
}

// A try of the owed off frames holds its caller up only briefly, however
// long the write time-out: the window tries again until the line takes
// them, and answers meanwhile. (A bound far from both: the try takes tens
// of milliseconds, the time-out 3 s.)
void owedTryIsBrief()
{
    const std::string name = "owed off frames: a try under XOFF is brief";
    Bench b;
    b.stallable();
    seriallink::TComSettings s = b.port.Settings();
    s.Timeouts.WriteTotalConstant = 3000;
    b.port.SetSettings(s);
    b.connect();
    b.panel.Output(momentary(3, panel::ButtonEvent::MouseDown));
    check(b.board.receive(5) == "S3N$#", name + ": on frame");
    b.board.sendFlowControl('\x13');
    check(!raised([&] { b.panel.ReleaseAll(); }).empty(), name + ": letting go under XOFF raises");
    const auto started = std::chrono::steady_clock::now();
    check(!raised([&] { b.panel.ReleaseOwed(); }).empty(), name + ": the try raises");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    check(took.count() < 1500, name + ": took " + std::to_string(took.count()) + " ms");
    b.board.sendFlowControl('\x11');
    check(raised([&] { b.panel.ReleaseOwed(); }).empty() && b.board.receive(5) == "S3F$#",
          name + ": and after XON the frame goes");
}

// One button's press ledger, without any widget: a script of inputs and
// what it must report. Steps: "pL" press (L, R, M, K: left, right, middle,
// key), "pL!" a press whose handler fails, "pK~" a press during whose
// report the key is lost, "rL+" release inside, "rL" outside, "xK" lost,
// "gR" everything let go elsewhere but R (the key never), "a" all let go.
void ledger()
{
    const auto inputOf = [](char c) {
        switch (c) {
        case 'L': return panel::TInput::Left;
        case 'R': return panel::TInput::Right;
        case 'M': return panel::TInput::Middle;
        default: return panel::TInput::Key;
        }
    };
    const auto letterOf = [](panel::TInput i) {
        return i == panel::TInput::Left ? 'L' : i == panel::TInput::Right ? 'R' : i == panel::TInput::Middle ? 'M' : 'K';
    };
    struct Row {
        const char *name;
        std::vector<std::string> steps;
        std::string reports; // "+L" pressed, "-L" released, "-L*" released with a click
        std::string held;    // inputs held at the end
    };
    const Row rows[] = {
        {"a click", {"pL", "rL+"}, "+L -L*", ""},
        {"let go outside: no click", {"pL", "rL"}, "+L -L", ""},
        {"the right button never clicks", {"pR", "rR+"}, "+R -R", ""},
        {"the key clicks", {"pK", "rK+"}, "+K -K*", ""},
        {"key and mouse: two presses, two releases", {"pK", "pL", "rL+", "rK+"}, "+K +L -L* -K*", ""},
        {"a release of what is not held: nothing", {"rL+", "rK"}, "", ""},
        {"pressed again while held: its release first", {"pL", "pL", "rL+"}, "+L -L +L -L*", ""},
        {"a failed press: no release follows", {"pL!", "rL+", "a"}, "+L", ""},
        {"a failed press beside a held one", {"pR", "pL!", "a"}, "+R +L -R", ""},
        {"the key lost while its press is reported: released right after", {"pK~"}, "+K -K", ""},
        {"the key lost while its failed press is reported: nothing", {"pK~!"}, "+K", ""},
        {"the key lost: released at once", {"pK", "xK", "rK+"}, "+K -K", ""},
        {"let go elsewhere: the mouse buttons not down, never the key", {"pL", "pR", "pK", "gR"}, "+L +R +K -L", "RK"},
        {"everything let go: none clicks", {"pL", "pM", "pK", "a"}, "+L +M +K -L -M -K", ""},
    };
    for (const Row &row : rows) {
        panel::TPressLedger ledger;
        std::string reports;
        bool failNext = false, loseDuring = false;
        ledger.Pressed = [&](panel::TInput i) {
            reports += std::string(" +") + letterOf(i);
            if (loseDuring)
                ledger.Lost(panel::TInput::Key);
            return !failNext;
        };
        ledger.Released = [&](panel::TInput i, bool click) {
            reports += std::string(" -") + letterOf(i) + (click ? "*" : "");
        };
        for (const std::string &step : row.steps) {
            const panel::TInput input = inputOf(step.size() > 1 ? step[1] : 'L');
            failNext = step.find('!') != std::string::npos;
            loseDuring = step.find('~') != std::string::npos;
            switch (step[0]) {
            case 'p': ledger.Press(input); break;
            case 'r': ledger.Release(input, step.back() == '+'); break;
            case 'x': ledger.Lost(input); break;
            case 'g': ledger.ReleaseGoneElsewhere(static_cast<unsigned>(input)); break;
            case 'a': ledger.ReleaseAll(); break;
            }
        }
        std::string held;
        for (panel::TInput i : panel::AllInputs)
            if (ledger.IsHeld(i))
                held += letterOf(i);
        const std::string name = std::string("ledger: ") + row.name;
        check(reports == (row.reports.empty() ? "" : " " + row.reports), name + ": reported \"" + reports + "\"");
        check(held == row.held, name + ": still held \"" + held + "\"");
        check(ledger.Down() == (held.find_first_of("LK") != std::string::npos), name + ": the face");
    }
}

// The keeper is armed before a momentary channel's on frame is written, and
// disarmed only once its off frame has gone: a panel killed while either
// frame waits on the line (XOFF) leaves its keeper to write the off frame.
void armedAround()
{
    using panel::ButtonEvent;
    prctl(PR_SET_CHILD_SUBREAPER, 1); // orphaned keepers become ours
    struct Row {
        const char *name;
        bool stallOn;     // the on frame waits; else the off frame does
        std::string line; // once the board lets the line go
    };
    // (a pseudo-terminal stopped by XOFF takes no byte: the frame that
    // waited never reaches the line; only the keeper's does)
    const Row rows[] = {
        {"killed while the on frame waits", true, "S3F$#"},
        {"killed while the off frame waits", false, "S3F$#"},
    };
    for (const Row &row : rows) {
        const std::string name = std::string("armed: ") + row.name;
        PtyPair board(false);
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            throw std::runtime_error("pipe");
        const pid_t child = fork();
        if (child == 0) {
            seriallink::TKeeper keeper(KeeperProcessName);
            seriallink::TComPort port;
            Host host;
            panel::TPanel p(host, port);
            p.AttachKeeper(keeper);
            seriallink::TComSettings s;
            s.Port = board.slavePath();
            ApplyFlowControlPreset(s.FlowControl, seriallink::TFlowControlPreset::Software);
            port.SetSettings(s);
            p.FormCreate();
            p.ConfigureClick();
            p.OpenClick();
            if (!row.stallOn)
                p.Output(momentary(3, ButtonEvent::MouseDown));
            char c = 0;
            if (::write(ready[1], "r", 1) == 1 && ::read(go[0], &c, 1) == 1)
                p.Output(momentary(3, row.stallOn ? ButtonEvent::MouseDown : ButtonEvent::MouseUp));
            _exit(0);
        }
        char c = 0;
        const bool ready1 = ::read(ready[0], &c, 1) == 1;
        const std::string before = row.stallOn ? "" : board.receive(5);
        board.send("\x13"); // XOFF
        const std::string meanwhile = board.read(50);
        (void)!::write(go[1], "g", 1);
        // Killed once it waits for the frame to leave (the drain's poll).
        bool waiting = false;
        for (int i = 0; i < 300 && !waiting; ++i) {
            waiting = procFile(child, "syscall").rfind("7 ", 0) == 0;
            if (!waiting)
                usleep(5000);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        board.send("\x11"); // XON
        const std::string line = board.receive(row.line.size(), 100, 3000);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        check(ready1 && before == (row.stallOn ? "" : "S3N$#") && meanwhile.empty(), name + ": set up");
        check(waiting, name + ": the frame waited on the line");
        check(line == row.line, name + ": the line shows \"" + line + "\"");
        check(noChildLeft(), name + ": no process of the panel left");
    }
}

// A panel with a real keeper, as the window has it: the keeper's watch
// runs while something is held, and goes off when the panel gives no sign
// of life (here: the test simply does not call SignOfLife, as a window
// stopped, traced or starved would not).
struct Watched {
    PtyPair board;
    // (the keeper outlives the port it watches, as the program's does)
    seriallink::TKeeper keeper {KeeperProcessName};
    seriallink::TComPort port;
    Host host;
    panel::TPanel panel {host, port};

    explicit Watched(bool software = false)
    {
        seriallink::TComSettings s;
        s.Port = board.slavePath();
        if (software)
            ApplyFlowControlPreset(s.FlowControl, seriallink::TFlowControlPreset::Software);
        port.SetSettings(s);
        panel.AttachKeeper(keeper);
        panel.FormCreate();
        panel.ConfigureClick();
        panel.OpenClick();
    }
    // The frames that arrive within `boundMs`, each with the time it came
    // (a frame ends with "$#").
    std::vector<std::pair<std::string, long long>> frames(std::size_t count, int boundMs) const
    {
        std::vector<std::pair<std::string, long long>> got;
        std::string partial;
        const long long deadline = seriallink::MonotonicMicroseconds() + 1000LL * boundMs;
        while (got.size() < count && seriallink::MonotonicMicroseconds() < deadline) {
            for (char c : board.read(5, 1)) {
                partial += c;
                if (partial.size() >= 2 && partial.compare(partial.size() - 2, 2, "$#") == 0)
                    got.emplace_back(std::exchange(partial, {}), seriallink::MonotonicMicroseconds());
            }
        }
        if (!partial.empty())
            got.emplace_back(partial, seriallink::MonotonicMicroseconds());
        return got;
    }
};

long long msSince(long long micros) { return (seriallink::MonotonicMicroseconds() - micros) / 1000; }

// S3 held, the board holding XOFF as the panel goes silent: the keeper
// fires, its frame waiting for XON; then it is killed or stopped, as the
// window's event loop hears of it (SIGCHLD), and replaced by one born with
// S3 still armed. The panel's own tries send the off frame at XON, once.
std::string keeperLostWhileSending(Watched &w, int sig)
{
    using panel::ButtonEvent;
    w.panel.Output(momentary(3, ButtonEvent::MouseDown));
    if (w.board.receive(5) != "S3N$#")
        return "no on frame";
    w.board.sendFlowControl('\x13');
    while (!w.keeper.Fired())
        usleep(1000);
    const pid_t old = w.keeper.Pid();
    w.panel.Output(momentary(3, ButtonEvent::MouseUp)); // (taken in: S3 still the keeper's)
    kill(old, sig);
    while (procFile(old, "stat").find(sig == SIGSTOP ? ") T" : ") Z") == std::string::npos
           && !procFile(old, "stat").empty())
        usleep(1000);
    w.keeper.ChildChanged();
    if (w.keeper.Pid() == old || w.keeper.Pid() <= 0)
        return "the keeper was not replaced";
    if (!w.panel.Held().IsHeld(3) || !w.panel.OwesRelease())
        return "S3 was let go with its frame lost";
    if (sig == SIGSTOP)
        kill(old, SIGKILL);
    w.board.sendFlowControl('\x11');
    std::string wire;
    for (int i = 0; i < 200 && wire.empty(); ++i) {
        w.panel.SignOfLife();
        raised([&] { w.panel.ReleaseOwed(); });
        wire = w.board.read(10);
    }
    wire += w.board.receive(0, 200);
    if (wire != "S3F$#")
        return "after XON the line shows \"" + wire + "\"";
    return w.panel.Held().Held().empty() && !w.panel.OwesRelease() ? "" : "S3 still held after its frame";
}

void watch()
{
    using panel::ButtonEvent;
    using panel::TRefusal;
    const auto press = [](int ch) { return momentary(ch, ButtonEvent::MouseDown); };
    const auto release = [](int ch) { return momentary(ch, ButtonEvent::MouseUp); };
    struct Row {
        const char *name;
        std::function<std::string(Watched &)> run; // what went wrong, or empty
    };
    const Row rows[] = {
        {"held, then silent: the keeper's off frame within 0.5 s, taken in by the next event",
         [&](Watched &w) -> std::string {
             w.panel.Output(press(3));
             const long long lastSign = seriallink::MonotonicMicroseconds(); // (the write's end gave the last)
             if (w.board.receive(5) != "S3N$#")
                 return "no on frame";
             const auto off = w.frames(1, 2000);
             if (off.size() != 1 || off[0].first != "S3F$#")
                 return "the keeper wrote no off frame";
             const long long took = (off[0].second - lastSign) / 1000;
             std::printf("  watch: off frame %lld ms after the last sign of life\n", took);
             if (took > 500)
                 return "the off frame came " + std::to_string(took) + " ms after the last sign";
             // The queued let-go takes the firing in: nothing more on the line.
             if (!w.panel.Output(release(3)) || !w.board.receive(0).empty())
                 return "the let-go after the firing wrote";
             if (w.host.fired != std::vector<std::vector<int>> {{3}} || w.host.firedOwed)
                 return "the firing was not told once, S3 let go by the keeper";
             if (!w.panel.Held().Held().empty())
                 return "still held";
             // Queued presses are spent until the window caught up; then one works.
             if (w.panel.Output(press(5)) || w.panel.Refusing() != TRefusal::Unanswered)
                 return "a press queued meanwhile went through";
             w.panel.CaughtUp();
             w.panel.Output(press(5));
             w.panel.Output(release(5));
             const std::string wire = w.board.receive(10);
             return wire == "S5N$#S5F$#" ? "" : "after catching up the line shows " + wire;
         }},
        {"a press first after the silence: taken in, refused, nothing on",
         [&](Watched &w) -> std::string {
             w.panel.Output(press(3));
             if (w.frames(2, 2000).size() != 2)
                 return "no on and off frame";
             if (w.panel.Output(press(3)) || w.panel.Output(buttonEvent(5)))
                 return "a press after the firing went through";
             return w.board.receive(0).empty() && w.host.fired.size() == 1 ? "" : "it wrote, or told twice";
         }},
        {"signs of life at the pace: nothing fires in 2 s of holding",
         [&](Watched &w) -> std::string {
             w.panel.Output(press(3));
             const long long start = seriallink::MonotonicMicroseconds();
             while (msSince(start) < 2000) {
                 w.panel.SignOfLife();
                 const std::string got = w.board.read(seriallink::SignOfLifeMs);
                 if (got != "" && got != "S3N$#")
                     return "the keeper wrote " + got;
             }
             w.panel.Output(release(3));
             return w.board.receive(5) == "S3F$#" && w.host.fired.empty() ? "" : "the let-go did not go";
         }},
        {"nothing held, silent: no firing, and the keeper does not wake",
         [&](Watched &w) -> std::string {
             w.panel.Output(buttonEvent(2));
             w.panel.Output(press(4));
             w.panel.Output(release(4));
             if (w.board.receive(15) != "S2N$#S4N$#S4F$#")
                 return "frames";
             const auto switches = [&] { return procFile(w.keeper.Pid(), "status"); };
             const std::string before = switches();
             const std::string got = w.board.read(1000);
             const std::string after = switches();
             const auto woken = [](const std::string &status) {
                 const auto at = status.find("voluntary_ctxt_switches:");
                 return status.substr(at, status.find('\n', at) - at);
             };
             if (!got.empty())
                 return "the keeper wrote " + got;
             return woken(before) == woken(after) && !w.panel.WantsSignsOfLife() ? "" : "the keeper woke while idle";
         }},
        {"a write held up by XOFF for its whole time-out: no firing before the write's deadline",
         [&](Watched &w) -> std::string {
             w.panel.Output(press(3));
             if (w.board.receive(5) != "S3N$#")
                 return "no on frame";
             w.board.sendFlowControl('\x13');
             const long long start = seriallink::MonotonicMicroseconds();
             const std::string error = raised([&] { w.panel.Output(buttonEvent(7)); });
             const long long took = msSince(start);
             if (error != "WriteFile function failed (win error code: 110)" || took < 1400)
                 return "the write did not wait out its time-out: " + error;
             if (!w.host.fired.empty() || w.keeper.Fired())
                 return "the keeper fired during the write (" + std::to_string(took) + " ms)";
             // Silent from here: the keeper's frame waits for XON, and only it.
             const long long silent = seriallink::MonotonicMicroseconds();
             while (!w.keeper.Fired() && msSince(silent) < 2000)
                 usleep(1000);
             w.board.sendFlowControl('\x11');
             const std::string wire = w.board.receive(5);
             return wire == "S3F$#" ? "" : "after XON the line shows " + wire;
         }},
        {"two writers: the panel comes back while the keeper writes; whole frames 10 ms apart",
         [&](Watched &w) -> std::string {
             for (int ch = 1; ch <= 16; ++ch)
                 w.panel.Output(press(ch));
             w.board.read(300, 16 * 5 + 7); // the on frames
             // (read as they come, while the panel acts)
             std::vector<std::pair<std::string, long long>> off;
             std::thread reader([&] { off = w.frames(16, 3000); });
             while (!w.keeper.Sending() && !w.keeper.Fired())
                 usleep(100);
             // Back while it writes: the firing taken in, every press refused.
             const bool refused = !w.panel.Output(buttonEvent(5)) && !w.panel.Output(press(5));
             const bool sendingSaid = w.panel.Refusing() == TRefusal::KeeperSending || !w.keeper.Sending();
             w.panel.Output(release(7));
             reader.join();
             if (!refused || !sendingSaid)
                 return "a press went through while the keeper wrote";
             if (off.size() != 16)
                 return std::to_string(off.size()) + " frames";
             for (std::size_t i = 0; i < off.size(); ++i) {
                 if (off[i].first != protocol::frame(protocol::Action::Off, static_cast<int>(i) + 1))
                     return "frame " + std::to_string(i) + " is " + off[i].first;
                 if (i && off[i].second - off[i - 1].second < 9000)
                     return "frames " + std::to_string(i) + " and before " + std::to_string(i - 1) + " "
                         + std::to_string(off[i].second - off[i - 1].second) + " us apart";
             }
             while (w.keeper.Sending())
                 usleep(100);
             // The first frame of ours keeps the pause after the keeper's last.
             w.panel.CaughtUp();
             std::vector<std::pair<std::string, long long>> after;
             std::thread ours([&] { after = w.frames(1, 2000); }); // (as it comes: the pause after it follows)
             w.panel.Output(buttonEvent(5));
             ours.join();
             if (after.size() != 1 || after[0].first != "S5N$#")
                 return "after the keeper's frames the line shows " + (after.empty() ? "nothing" : after[0].first);
             const long long gap = after[0].second - off.back().second;
             return gap >= 9000 ? "" : "our frame came " + std::to_string(gap) + " us after the keeper's last";
         }},
        {"the keeper still writing under XOFF: Fermer waits for it, the frame goes at XON",
         [&](Watched &w) -> std::string {
             w.panel.Output(press(3));
             if (w.board.receive(5) != "S3N$#")
                 return "no on frame";
             w.board.sendFlowControl('\x13');
             while (!w.keeper.Fired())
                 usleep(1000);
             if (!w.keeper.Sending())
                 return "the keeper is not waiting for the board";
             if (w.panel.Output(buttonEvent(5)))
                 return "a click went through while the keeper waits";
             // Closing now would drop the keeper's frame (and a reopening
             // would replace the keeper that holds it): refused, said.
             const std::string error = raised([&] { w.panel.CloseClick(); });
             if (error != "WriteFile function failed: the line's keeper is still sending its off frames (win error "
                          "code: 16)"
                 || !w.port.Connected() || !w.panel.Held().IsHeld(3))
                 return "Fermer while the keeper waits: \"" + error + "\"";
             w.board.sendFlowControl('\x11');
             const std::string wire = w.board.receive(5);
             if (wire != "S3F$#")
                 return "after XON the line shows " + wire;
             while (w.keeper.Sending())
                 usleep(1000);
             const std::string closing = raised([&] { w.panel.CloseClick(); });
             return closing.empty() && !w.port.Connected() && w.board.receive(0).empty()
                 ? ""
                 : "Fermer after the keeper's frame: \"" + closing + "\"";
         }},
        {"the keeper killed while its frame waits out XOFF: ours goes in its place",
         [&](Watched &w) -> std::string { return keeperLostWhileSending(w, SIGKILL); }},
        {"the keeper stopped while its frame waits out XOFF: ours goes in its place",
         [&](Watched &w) -> std::string { return keeperLostWhileSending(w, SIGSTOP); }},
    };
    for (const Row &row : rows) {
        const std::string name = std::string("watch: ") + row.name;
        try {
            const bool software = std::string(row.name).find("XOFF") != std::string::npos;
            Watched w(software);
            const std::string wrong = row.run(w);
            check(wrong.empty(), name + ": " + wrong);
        } catch (const std::exception &e) {
            check(false, name + ": " + e.what());
        }
    }
}

// The pressing key told from its repeats: steps "dT" (down at time T),
// "DT" (down, marked a repeat), "uT", "UT" (up, marked a repeat), "g" (the
// grace period over); what the button is told: "+" press, "-" release,
// "-+" release then press, "~" start the grace timer.
void keyRepeat()
{
    struct Row {
        const char *name;
        std::vector<std::string> steps;
        std::string told;
    };
    const Row rows[] = {
        {"a press and a release", {"d1", "u2", "g"}, "+ ~ -"},
        {"X's repeats: a release and a press of one time", {"d1", "u5", "d5", "u9", "d9", "u12", "g"}, "+ ~ ~ ~ -"},
        {"repeats the toolkit marks", {"d1", "D4", "U4", "D7", "u9", "g"}, "+ ~ -"},
        {"a new press soon after a release: the release first", {"d1", "u2", "d3", "u4", "g"}, "+ ~ -+ ~ -"},
        {"a marked repeat soon after a release: the release alone", {"d1", "u2", "D3"}, "+ ~ -"},
        {"an up with nothing held: nothing", {"u1", "g"}, ""},
        {"the grace over twice: one release", {"d1", "u2", "g", "g"}, "+ ~ -"},
    };
    using Step = panel::TKeyRepeat::TStep;
    for (const Row &row : rows) {
        panel::TKeyRepeat key;
        bool held = false;
        std::string told;
        const auto tell = [&](Step step) {
            const char *said[] = {"", "+", "-+", "-", "~"};
            if (step == Step::Release || step == Step::ReleaseThenPress)
                held = false;
            if (step == Step::Press || step == Step::ReleaseThenPress)
                held = true;
            if (step != Step::None)
                told += std::string(told.empty() ? "" : " ") + said[static_cast<int>(step)];
        };
        for (const std::string &step : row.steps) {
            const std::uint64_t time = step.size() > 1 ? std::stoull(step.substr(1)) : 0;
            switch (step[0]) {
            case 'd':
            case 'D': tell(key.Down(time, step[0] == 'D', held)); break;
            case 'u':
            case 'U': tell(key.Up(time, step[0] == 'U', held)); break;
            default: tell(key.GraceOver()); break;
            }
        }
        check(told == row.told, std::string("key repeat: ") + row.name + ": \"" + told + "\"");
    }
}

// Spent keys: steps "s" (key 1 spent), "dT"/"DT" (key 1 pressed at time T;
// D: marked as a repeat), "uT" (key 1 up at T), "eT" (key 2 pressed), "wM"
// (M ms pass; each step else comes 1 ms after the one before); what each
// press was: "x" swallowed, "+" a press.
void spentKeys()
{
    struct Row {
        const char *name;
        std::vector<std::string> steps;
        std::string told;
    };
    const Row rows[] = {
        {"not spent: a press", {"d1"}, "+"},
        {"X's repeats: a release and a press of one time", {"s", "u5", "d5", "u9", "d9"}, "x x"},
        {"repeats the toolkit marks", {"s", "D3", "D4"}, "x x"},
        {"let go, then pressed anew", {"s", "u5", "d5", "u9", "d12"}, "x +"},
        {"let go where unseen: the next press counts", {"s", "d7"}, "+"},
        {"after a new press, not spent any more", {"s", "u5", "d6", "u7", "d7"}, "+ +"},
        {"spent again", {"s", "u5", "d6", "s", "u8", "d8"}, "+ x"},
        {"another key is not spent", {"s", "u4", "e4"}, "+"},
        {"every event of one time (a virtual keyboard): a press long after the release counts",
         {"s", "u0", "d0", "u0", "w500", "d0"}, "x +"},
        {"a repeat's press a little late still is one", {"s", "u5", "w90", "d5"}, "x"},
    };
    for (const Row &row : rows) {
        panel::TSpentKeys keys;
        std::string told;
        std::uint64_t now = 1000;
        for (const std::string &step : row.steps) {
            const std::uint64_t time = step.size() > 1 ? std::stoull(step.substr(1)) : 0;
            const auto say = [&](bool swallowed) { told += std::string(told.empty() ? "" : " ") + (swallowed ? "x" : "+"); };
            ++now;
            switch (step[0]) {
            case 's': keys.Spend(1); break;
            case 'w': now += time; break;
            case 'u': keys.Up(1, time, now); break;
            case 'e': say(keys.Swallow(2, time, now, false)); break;
            default: say(keys.Swallow(1, time, now, step[0] == 'D')); break;
            }
        }
        check(told == row.told, std::string("spent keys: ") + row.name + ": \"" + told + "\"");
    }
}

// The window system chosen where nobody chose one: X first only on GNOME
// under Wayland with an X display at hand.
// The status line: the port as chosen (with its device where the name is
// not one), what is behind it, the line settings in the usual short form,
// the flow control in words, the state.
void statusLine()
{
    using namespace seriallink;
    struct Row {
        const char *name;
        std::function<void(TComSettings &)> set;
        std::string adapter;
        TPanelState state;
        std::string line;
    };
    const Row rows[] = {
        {"start", [](TComSettings &) {}, "", TPanelState::Unconfigured,
         "COM1 (/dev/ttyS0)\n9600 8N1, sans contrôle de flux — non configuré"},
        {"a USB adapter, open", [](TComSettings &s) { s.Port = "/dev/ttyFAKEUSB0"; },
         "FT232R USB UART — FTDI — A50285BI", TPanelState::Connected,
         "/dev/ttyFAKEUSB0 : FT232R USB UART — FTDI — A50285BI\n9600 8N1, sans contrôle de flux — ouvert"},
        {"closed again, other settings",
         [](TComSettings &s) {
             s.Port = "COM2";
             s.BaudRate = br115200;
             s.DataBits = dbSeven;
             s.Parity.Bits = prEven;
             s.StopBits = sbTwoStopBits;
             ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset::Hardware);
         },
         "", TPanelState::Ready, "COM2 (/dev/ttyS1)\n115200 7E2, contrôle de flux matériel (RTS/CTS) — fermé"},
        {"XON/XOFF, 1.5 stop bits",
         [](TComSettings &s) {
             s.DataBits = dbFive;
             s.StopBits = sbOne5StopBits;
             s.Parity.Bits = prMark;
             ApplyFlowControlPreset(s.FlowControl, TFlowControlPreset::Software);
         },
         "", TPanelState::Connected, "COM1 (/dev/ttyS0)\n9600 5M1.5, contrôle de flux logiciel (XON/XOFF) — ouvert"},
        {"a speed of its own, flow control by hand",
         [](TComSettings &s) {
             s.BaudRate = brCustom;
             s.CustomBaudRate = 31250;
             s.Parity.Bits = prOdd;
             s.FlowControl.XonXoffOut = true;
         },
         "", TPanelState::Ready, "COM1 (/dev/ttyS0)\n31250 8O1, contrôle de flux personnalisé — fermé"},
    };
    for (const Row &row : rows) {
        TComSettings s;
        row.set(s);
        const std::string got = panel::StatusLine(s, row.adapter, row.state);
        check(got == row.line, std::string("status line: ") + row.name + ": \"" + got + "\"");
    }
}

// Which link button takes the focus from one a state change greys out.
void focusHeir()
{
    using panel::TControl;
    struct Row {
        const char *name;
        TControl lost;
        TPanelState now;
        std::optional<TControl> heir;
    };
    const Row rows[] = {
        {"Ouvrir pressed: Fermer", TControl::SpeedButton69, TPanelState::Connected, TControl::SpeedButton70},
        {"Fermer pressed: Ouvrir", TControl::SpeedButton70, TPanelState::Ready, TControl::SpeedButton69},
        {"Configuration greyed by Ouvrir: Fermer, Ouvrir being greyed too", TControl::SpeedButton68,
         TPanelState::Connected, TControl::SpeedButton70},
        {"Configuration greyed, Ouvrir there: Ouvrir", TControl::SpeedButton68, TPanelState::Ready,
         TControl::SpeedButton69},
        {"an output button greyed by Fermer: Ouvrir", TControl::GroupBox3, TPanelState::Ready,
         TControl::SpeedButton69},
        {"an output button greyed, only Configuration left", TControl::GroupBox1, TPanelState::Unconfigured,
         TControl::SpeedButton68},
    };
    for (const Row &row : rows)
        check(panel::FocusHeir(row.lost, panel::FlagsOf(row.now)) == row.heir, std::string("focus heir: ") + row.name);
}

void platformChoice()
{
    struct Row {
        const char *name;
        panel::TDisplayEnvironment e;
        const char *chosen;
    };
    const Row rows[] = {
        {"GNOME on Wayland, XWayland there", {"GNOME", "wayland", "", true, true}, "xcb;wayland"},
        {"Ubuntu's GNOME on Wayland", {"ubuntu:GNOME", "wayland", "", true, true}, "xcb;wayland"},
        {"GNOME, no session type, a Wayland display", {"GNOME", "", "", true, true}, "xcb;wayland"},
        {"GNOME on Wayland, no X display", {"GNOME", "wayland", "", true, false}, ""},
        {"GNOME on Wayland, the user chose", {"GNOME", "wayland", "wayland", true, true}, ""},
        {"GNOME on Wayland, the user chose X", {"GNOME", "wayland", "xcb", true, true}, ""},
        {"GNOME on X11", {"GNOME", "x11", "", false, true}, ""},
        {"KDE on Wayland", {"KDE", "wayland", "", true, true}, ""},
        {"sway", {"sway", "wayland", "", true, true}, ""},
        {"no desktop named", {"", "", "", false, true}, ""},
    };
    for (const Row &row : rows)
        check(panel::ChosenPlatform(row.e) == row.chosen,
              std::string("platform: ") + row.name + ": \"" + panel::ChosenPlatform(row.e) + "\"");
}

// The fingers on the window: steps "dIB" (finger I down on button B), "uI"
// (finger I up), "fB" (button B let go another way), "c" (the touch
// cancelled); what the buttons are told: "+B" first finger on B, "-B" its
// last one gone (up, or an earlier finger of that id that never came up).
void fingerTable()
{
    struct Row {
        const char *name;
        std::vector<std::string> steps;
        std::string told;
    };
    const Row rows[] = {
        {"a tap", {"d1a", "u1"}, "+a -a"},
        {"two fingers on one button: held to the last", {"d1a", "d2a", "u1", "u2"}, "+a -a"},
        {"two buttons, each with its finger", {"d1a", "d2b", "u2", "u1"}, "+a +b -b -a"},
        {"an id again before its up: the first button goes", {"d1a", "d1b", "u1"}, "+a -a +b -b"},
        {"the up of a finger that is no more: nothing", {"d1a", "fa", "u1"}, "+a"},
        {"cancelled: every button once", {"d1a", "d2a", "d3b", "c", "u1", "u3"}, "+a +b -a -b"},
    };
    for (const Row &row : rows) {
        panel::TFingers<char> fingers;
        char buttons[] = "ab";
        std::string told;
        const auto say = [&](char sign, char b) { told += std::string(told.empty() ? "" : " ") + sign + b; };
        for (const std::string &step : row.steps) {
            const int id = step.size() > 1 && std::isdigit(static_cast<unsigned char>(step[1])) ? step[1] - '0' : 0;
            if (step[0] == 'd') {
                char *button = &buttons[step[2] - 'a'];
                bool first = false;
                if (char *before = fingers.Down(id, button, first); before && !fingers.Holds(before))
                    say('-', *before);
                if (first)
                    say('+', *button);
            } else if (step[0] == 'u') {
                bool last = false;
                if (char *button = fingers.Up(id, last); button && last)
                    say('-', *button);
            } else if (step[0] == 'f') {
                fingers.Forget(&buttons[step[1] - 'a']);
            } else {
                for (char *button : fingers.Cancel())
                    say('-', *button);
            }
        }
        check(told == row.told, std::string("fingers: ") + row.name + ": \"" + told + "\"");
    }
}

// What each error means, from the explanations' table: every row is what
// its own message finds (no row hides another), a message without words of
// its own met at another step finds its number's row, one with words of
// its own only its own; each is one or two sentences.
void errorHelp()
{
    using panel::ExplainError;
    const auto sentences = [](const std::string &text) {
        int n = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '.' && (i + 1 == text.size() || (text[i + 1] == ' ' && i + 2 < text.size()
                                                            && std::isupper(static_cast<unsigned char>(text[i + 2])))))
                ++n;
        return n;
    };
    for (const panel::TErrorHelp &row : panel::ErrorHelpTable()) {
        const int number = row.osError == panel::AnyErrorNumber ? 2 : row.osError;
        std::string message = row.Message();
        if (row.osError == panel::AnyErrorNumber)
            message.replace(message.rfind('N'), 1, std::to_string(number));
        check(panel::ErrorNumberIn(message) == number, "error help: the number of \"" + message + "\"");
        check(ExplainError(message, number) == row.explanation, "error help: \"" + message + "\" finds its row");
        const int n = sentences(row.explanation);
        check(n >= 1 && n <= 2 && row.explanation[std::strlen(row.explanation) - 1] == '.',
              "error help: one or two sentences for \"" + message + "\"");
    }

    struct Row {
        const char *name;
        std::string message;
        int osError;
        std::string holder;
        std::string explainedAs; // the row whose explanation it gets ("" none)
    };
    const std::string open = "Unable to open com port";
    const Row rows[] = {
        {"a number met at another step", "SetCommState function failed (win error code: 5)", 5, "",
         "WriteFile function failed (win error code: 5)"},
        {"the port list unreadable, whatever its number", "Registry error (win error code: 13)", 13, "",
         "Registry error (win error code: N)"},
        {"words of their own, unknown", open + ": something else (win error code: 16)", 16, "", ""},
        {"a number nobody explains", open + " (win error code: 36)", 36, "", ""},
        {"busy, its holder unknown", open + " (win error code: 16)", 16, "", open + " (win error code: 16)"},
    };
    const auto explanationOf = [](const std::string &message) -> std::string {
        for (const panel::TErrorHelp &row : panel::ErrorHelpTable())
            if (row.Message() == message)
                return row.explanation;
        return "(no such row)";
    };
    for (const Row &row : rows) {
        const std::string expected = row.explainedAs.empty() ? "" : explanationOf(row.explainedAs);
        check(ExplainError(row.message, row.osError, row.holder) == expected, std::string("error help: ") + row.name);
    }
    // A known holder is named; an earlier run's keeper keeps its own words.
    const std::string held = ExplainError(open + " (win error code: 16)", 16, "cutecom (PID 1234)");
    check(held.find("cutecom (PID 1234)") != std::string::npos && held.find("{holder}") == std::string::npos,
          "error help: the holder named: " + held);
    const std::string keeper = open + ": a previous run's off frame is still waiting for the board (win error code: 16)";
    check(ExplainError(keeper, 16, "panneau16-keeper (PID 99)") == explanationOf(keeper),
          "error help: the earlier run's keeper");
    check(panel::ErrorNumberIn("Unexpected error") == -1 && panel::ErrorNumberIn("x (win error code: )") == -1,
          "error help: no number");
}

// The README's Troubleshooting lists every message the table explains.
void readmeAgrees()
{
    std::ifstream in(PANNEAU16_README);
    std::stringstream all;
    all << in.rdbuf();
    const std::string readme = all.str();
    const auto start = readme.find("\n## Troubleshooting\n");
    check(start != std::string::npos, "README: a Troubleshooting section in " PANNEAU16_README);
    if (start == std::string::npos)
        return;
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    for (const panel::TErrorHelp &row : panel::ErrorHelpTable())
        check(section.find('"' + row.Message() + '"') != std::string::npos,
              "README: Troubleshooting has \"" + row.Message() + "\"");
}

} // namespace

int main()
{
    const PrivateLockDirectory locks;
    for (const auto &part : {states, events, held, armedAround, closeWhileHeld, interruptions, sleepLock, owedRelease,
                             owedTryIsBrief, watch, ledger, keyRepeat, spentKeys, platformChoice, fingerTable, errorHelp,
                             readmeAgrees, statusLine, focusHeir}) {
        try {
            part();
        } catch (const std::exception &e) {
            check(false, e.what());
        }
    }
    return checks::finish("panel core");
}
