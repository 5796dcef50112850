/*
 * Maps each desktop event to a release of the held channels and a wish for the sleep lock, while
 * two flags remember a locked session and a machine going down.
 */
#include "desktopevents.h"

namespace panel {

TDesktopResponse TInterruptions::On(TDesktopEvent event)
{
    switch (event) {
    case TDesktopEvent::WindowHidden: return {true, TSleepLock::Keep};
    case TDesktopEvent::SessionLocked:
        m_locked = true;
        return {true, TSleepLock::Keep};
    case TDesktopEvent::SessionUnlocked:
        m_locked = false;
        return {false, TSleepLock::Keep};
    case TDesktopEvent::SleepComing:
    case TDesktopEvent::ShutdownComing:
        m_goingDown = true;
        return {true, TSleepLock::Drop};
    case TDesktopEvent::Woken:
        m_goingDown = false;
        return {false, TSleepLock::Take};
    }
    return {true, TSleepLock::Keep}; // (an event unknown here lets go, the safe side)
}

TSleepLock TInterruptions::LineOpened()
{
    m_goingDown = false;
    return TSleepLock::Take;
}

TSleepLock TInterruptions::LineClosed() { return TSleepLock::Drop; }

TSleepLock TInterruptions::Settled(TSleepLock asked, bool owed) const
{
    // Waking during the release clears m_goingDown, and an owed release still needs the delay;
    // either way the lock is kept.
    if (asked == TSleepLock::Drop && (!m_goingDown || owed))
        return TSleepLock::Keep;
    return asked;
}

} // namespace panel
