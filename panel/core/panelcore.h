#pragma once
// The panel's logic without its window: the link handlers' steps, the
// output events and their frames, the pause after every frame, the held
// momentary channels, and what the line's keeper writes if the panel dies
// (the off frame of every held channel). The window lays out the controls, reports their
// events here, and does what this asks of it through TPanelHost.

#include "comport.h"
#include "desktopevents.h"
#include "heldchannels.h"
#include "outputbuttons.h"
#include "panelstate.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seriallink {
class TKeeper;
}

namespace panel {

// The pause after every frame, on the sender's side.
inline constexpr std::chrono::milliseconds FramePause {10};

// Blocks the calling thread for about `d` (see the definition).
void SleepFor(std::chrono::milliseconds d);

// What the panel needs of the window that hosts it.
class TPanelHost {
public:
    // Enables or disables one of StateControls; a disabled group box makes
    // every button in it unreachable.
    virtual void SetEnabled(TControl control, bool enabled) = 0;
    virtual bool IsEnabled(TControl control) const = 0;
    // Shows the settings dialog for the port, modally; raises when it
    // cannot be shown.
    virtual void EditSettings(seriallink::TComPort &port) = 0;
    // Asks the application to end once the current event is done.
    virtual void Terminate() = 0;
    // The line has just opened, or closed, and what becomes of the
    // machine's sleep lock with it.
    virtual void LineChanged(bool open, TSleepLock lock)
    {
        (void)open;
        (void)lock;
    }
    // The keeper's watch fired while the panel did not answer: `channels`
    // were held; their inputs are spent, and they go off by the keeper's
    // frames or, where `owed`, by off frames of the panel's still to go.
    // Called from inside an event's handling: what the window does with it
    // may wait for the event loop.
    virtual void WatchFired(const std::vector<int> &channels, bool owed)
    {
        (void)channels;
        (void)owed;
    }
    // A state change is over (every SetEnabled of it done).
    virtual void StateChanged() {}
    // Whether signs of life are due (WantsSignsOfLife) or why a press is
    // refused (Refusing) may have changed.
    virtual void WatchChanged() {}

protected:
    ~TPanelHost() = default;
};

// Why a press is refused, while it is.
enum class TRefusal {
    None,
    Locked,        // the session is locked
    GoingDown,     // the machine is going to sleep or shutting down
    Unanswered,    // the panel did not answer, the keeper switched off what it held: inputs queued meanwhile are spent
    KeeperSending, // the keeper is still writing the off frames it fired (no frame of ours goes meanwhile)
};

class TPanel {
public:
    TPanel(TPanelHost &host, seriallink::TComPort &port);
    TPanel(const TPanel &) = delete;
    TPanel &operator=(const TPanel &) = delete;

    // The one wiring of a keeper: it is handed the line as the port opens,
    // takes it back before the port closes it, and is armed with the off
    // frame of every held channel after every change.
    void AttachKeeper(seriallink::TKeeper &keeper);

    // The pause after a frame; replaceable so that a test can record
    // pauses instead of waiting them out.
    std::function<void(std::chrono::milliseconds)> Pause = SleepFor;

    // The link handlers; each raises what its failing step raised, and the
    // steps after it do not run.
    void FormCreate();
    void ConfigureClick(); // SpeedButton68
    void OpenClick();      // SpeedButton69
    void CloseClick();     // SpeedButton70
    void QuitClick();      // SpeedButton67

    // One frame: WriteText, then the pause; a failed write skips the pause.
    void SendFrame(const std::string &frame);

    // An output event as the window reports it: a click sends its frame; a
    // momentary press holds its channel and sends the on frame; a release
    // sends the off frame and lets the channel go. A press whose on frame
    // fails lets the channel go again: nothing went on. While the session
    // is locked or the machine is going down, an event that could switch
    // an output on sends nothing and returns false (it did not go through:
    // no release follows a press refused so).
    bool Output(const OutputEventRow &event);

    // Why an event is refused now (None: it goes through).
    TRefusal Refusal(const OutputEventRow &event) const;
    // Why a press that turns an output on is refused now.
    TRefusal Refusing() const;

    // The keeper's watch (keeper.h). While WantsSignsOfLife(), the window
    // calls SignOfLife at a steady pace (seriallink::SignOfLifeMs) from its
    // event loop; a firing is taken in there, or by the next event,
    // whichever comes first. After a firing, presses are refused until the
    // window has caught up with the input queued while the panel did not
    // answer (CaughtUp).
    bool WantsSignsOfLife() const;
    void SignOfLife();
    void CaughtUp();

    // The desktop's event, and what the window is to do about it (every
    // path that lets go goes through ReleaseAll).
    TDesktopResponse Interrupted(TDesktopEvent event) { return m_interruptions.On(event); }
    // What becomes of the sleep lock once the channels were let go as
    // `asked` wants: given back only while the machine is going down and
    // no off frame is owed (the delay is held for those).
    TSleepLock SleepLock(TSleepLock asked) const { return m_interruptions.Settled(asked, OwesRelease()); }
    const TInterruptions &Interruptions() const { return m_interruptions; }

    // The one way a held momentary channel is let go: its off frame, then
    // the channel no longer counts as held. Raises when the frame fails,
    // and the channel stays held.
    void Release(int channel) { release(channel, false); }

    // Every held channel let go, in channel order, each with its pause:
    // what every path that closes the line does first. A channel whose
    // device has gone is let go without its frame (none can reach the
    // board any more); any other failure raises, and that channel and the
    // ones after it stay held. The inputs still down on the channels let
    // go here release nothing more when they come up; when a frame fails,
    // the channels still held are owed their off frame (ReleaseOwed).
    void ReleaseAll();

    // The off frames owed by an earlier ReleaseAll that failed (the board
    // held XOFF, the line was stopped): sent now, as ReleaseAll sends them,
    // each tried briefly (WriteTextBriefly: the caller tries again until
    // the line takes them, and is not held up meanwhile). Raises as
    // ReleaseAll does. A channel pressed again since is no longer owed: its
    // own release lets it go.
    void ReleaseOwed();
    bool OwesRelease() const;

    std::optional<TPanelState> State() const;
    void SetState(TPanelState state);

    const THeldChannels &Held() const { return m_held; }

private:
    void closePort();
    // A channel held (the keeper armed first: whatever ends us after this
    // still switches it off), and let go (the keeper disarmed after).
    void hold(int channel);
    void letGo(int channel);
    void arm(int alsoHeld);

    TPanelHost &m_host;
    seriallink::TComPort &m_port;
    THeldChannels m_held;
    seriallink::TKeeper *m_keeper = nullptr;
    void releaseEach(const std::vector<int> &channels, bool briefly = false);
    void release(int channel, bool briefly);
    bool writeFrame(const std::string &frame, bool briefly);
    void takeFiringIn();
    void firingTakenIn(bool afterWrite);
    void settleFiring();
    bool keeperOwes() const;
    bool m_catchingUp = false;
    // Channels held until the keeper's frames for them are out.
    std::array<bool, protocol::LastChannel + 1> m_byKeeper {};

    TInterruptions m_interruptions;
    // Channels let go by ReleaseAll whose input has not come up yet, and
    // those whose off frame is owed.
    std::array<bool, protocol::LastChannel + 1> m_letGo {};
};

} // namespace panel
