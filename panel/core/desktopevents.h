#pragma once
// What the desktop around the panel can do to a hold, and what the panel
// does about each: a momentary output is on only while the operator holds
// it, so anything that takes the window, the session or the machine away
// from the operator lets every held channel go, as closing the line does.
//
// After such an interruption nothing comes back on by itself: while the
// session is locked, or the machine is going to sleep or shutting down, no
// press turns an output on (TInterruptions::MayTurnOn), and an input held
// through the interruption is spent until it is let go (pressledger.h,
// keyrepeat.h).
//
// The sleep lock (a delay of the machine's sleep and shutdown, held while
// the line is open) gives the panel the moment to let go before the
// machine goes; it is given back once that is done, and taken again on
// waking.

namespace panel {

enum class TDesktopEvent {
    WindowHidden,    // unmapped: another desktop shown, iconified
    SessionLocked,   // the session's lock, its LockedHint, or its screen saver coming on
    SessionUnlocked, // the session's unlock, LockedHint cleared, the screen saver going off
    SleepComing,
    ShutdownComing,
    Woken,           // after sleep, or a shutdown called off
};

// The session's lock and unlock: followed while the line is closed too.
constexpr bool FollowedWhileClosed(TDesktopEvent event)
{
    return event == TDesktopEvent::SessionLocked || event == TDesktopEvent::SessionUnlocked;
}

enum class TSleepLock { Keep, Take, Drop };

struct TDesktopResponse {
    bool releaseHeld; // every held channel let go, in channel order
    TSleepLock lock;
    bool operator==(const TDesktopResponse &) const = default;
};

// The one place that decides what an interruption does, and whether a press
// may turn an output on. The session's lock is followed whether the line
// is open or not (a session locked while it was closed is still locked as
// it opens); an opened line starts from a machine that is awake (a closed
// one hears of no waking).
class TInterruptions {
public:
    TDesktopResponse On(TDesktopEvent event);
    // The line opened (the sleep lock is wanted) or closed (it is not).
    TSleepLock LineOpened();
    TSleepLock LineClosed();
    // The lock `asked` for, once the held channels were let go: a Drop
    // stands only while the machine is going down and nothing is `owed`.
    TSleepLock Settled(TSleepLock asked, bool owed) const;

    bool Locked() const { return m_locked; }
    bool GoingDown() const { return m_goingDown; }
    // Whether a press may switch an output on now.
    bool MayTurnOn() const { return !m_locked && !m_goingDown; }

private:
    bool m_locked = false;
    bool m_goingDown = false;
};

} // namespace panel
