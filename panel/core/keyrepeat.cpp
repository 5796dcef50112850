#include "keyrepeat.h"

namespace panel {

TKeyRepeat::TStep TKeyRepeat::Down(std::uint64_t time, bool autoRepeat, bool held)
{
    bool releaseFirst = false;
    if (m_pending) {
        m_pending = false;
        if (time == m_upTime)
            return TStep::None; // the release just before had this press's time: a repeat
        releaseFirst = true;    // a new press soon after: the last one ends first
        held = false;
    }
    if (autoRepeat || held)
        return releaseFirst ? TStep::Release : TStep::None;
    return releaseFirst ? TStep::ReleaseThenPress : TStep::Press;
}

TKeyRepeat::TStep TKeyRepeat::Up(std::uint64_t time, bool autoRepeat, bool held)
{
    if (autoRepeat || !held)
        return TStep::None;
    m_upTime = time;
    m_pending = true;
    return TStep::StartGrace;
}

TKeyRepeat::TStep TKeyRepeat::GraceOver()
{
    if (!m_pending)
        return TStep::None;
    m_pending = false;
    return TStep::Release;
}

} // namespace panel
