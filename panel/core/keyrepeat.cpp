/*
 * Tells real key presses and releases from auto-repeat by their timestamps, running no timer and
 * leaving the caller to act on each result. TKeyRepeat parks a release until Down or GraceOver
 * settles it, while TSpentKeys keeps one entry per spent key until a press proves to be new.
 */
#include "keyrepeat.h"

namespace panel {

TKeyRepeat::TStep TKeyRepeat::Down(std::uint64_t time, bool autoRepeat, bool held)
{
    bool releaseFirst = false;
    // After Up at 500, Down at 500 drops the parked release and reports nothing, but Down at 512
    // gives ReleaseThenPress.
    if (m_pending) {
        m_pending = false;
        if (time == m_upTime)
            return TStep::None; // the release just before had this press's time: a repeat
        releaseFirst = true;    // a new press soon after: the last one ends first
        // The parked release ends the hold, so the caller's flag must not block this press.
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
    // A timer firing after Down or Forget settled the release finds nothing to report.
    if (!m_pending)
        return TStep::None;
    m_pending = false;
    return TStep::Release;
}

TSpentKeys::TSpell *TSpentKeys::find(int key)
{
    for (TSpell &spell : m_spells)
        if (spell.key == key)
            return &spell;
    return nullptr;
}

void TSpentKeys::Spend(int key)
{
    // Spending again clears the recorded release, so an old one cannot pair with the next press.
    if (TSpell *spell = find(key))
        *spell = {key, false, 0, 0};
    else
        m_spells.push_back({key, false, 0, 0});
}

bool TSpentKeys::Swallow(int key, std::uint64_t time, std::uint64_t now, bool autoRepeat)
{
    TSpell *spell = find(key);
    if (!spell)
        return false;
    if (autoRepeat || (spell->upSeen && spell->upTime == time && now - spell->upCame <= PairMs))
        return true;
    std::erase_if(m_spells, [key](const TSpell &s) { return s.key == key; });
    return false;
}

void TSpentKeys::Up(int key, std::uint64_t time, std::uint64_t now)
{
    if (TSpell *spell = find(key)) {
        spell->upSeen = true;
        spell->upTime = time;
        spell->upCame = now;
    }
}

bool TSpentKeys::Spent(int key) const
{
    for (const TSpell &spell : m_spells)
        if (spell.key == key)
            return true;
    return false;
}

} // namespace panel
