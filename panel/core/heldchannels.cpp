#include "heldchannels.h"

namespace panel {

void THeldChannels::Hold(int channel)
{
    if (!valid(channel))
        return;
    // The observer first: whatever ends us after this still knows.
    if (m_observer)
        m_observer->ChannelHeld(channel);
    m_held[channel] = true;
}

void THeldChannels::Release(int channel)
{
    if (!valid(channel))
        return;
    m_held[channel] = false;
    if (m_observer)
        m_observer->ChannelReleased(channel);
}

bool THeldChannels::IsHeld(int channel) const { return valid(channel) && m_held[channel]; }

std::vector<int> THeldChannels::Held() const
{
    std::vector<int> held;
    for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch)
        if (m_held[ch])
            held.push_back(ch);
    return held;
}

} // namespace panel
