#pragma once
// What the desktop around the panel can do to a hold, and what the panel
// does about each: a momentary output is on only while the operator holds
// it, so anything that takes the window, the session or the machine away
// from the operator lets every held channel go, as closing the line does.
// The sleep lock (a delay of the machine's sleep and shutdown, held while
// the line is open) gives the panel the moment to do so before the machine
// goes; it is given back once done, and taken again on waking.

namespace panel {

enum class TDesktopEvent {
    WindowHidden,   // unmapped: another desktop shown, iconified
    SessionLocked,  // the session's lock, or its screen saver coming on
    SleepComing,
    ShutdownComing,
    Woken,          // after sleep, or a shutdown called off
    LineOpened,
    LineClosed,
};

enum class TSleepLock { Keep, Take, Drop };

struct TDesktopResponse {
    bool releaseHeld; // every held channel let go, in channel order
    TSleepLock lock;
};

constexpr TDesktopResponse ResponseTo(TDesktopEvent event)
{
    switch (event) {
    case TDesktopEvent::WindowHidden:
    case TDesktopEvent::SessionLocked: return {true, TSleepLock::Keep};
    case TDesktopEvent::SleepComing:
    case TDesktopEvent::ShutdownComing: return {true, TSleepLock::Drop};
    case TDesktopEvent::Woken:
    case TDesktopEvent::LineOpened: return {false, TSleepLock::Take};
    case TDesktopEvent::LineClosed: return {false, TSleepLock::Drop};
    }
    return {true, TSleepLock::Keep};
}

} // namespace panel
