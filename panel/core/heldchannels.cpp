/*
 * Keeps one flag per channel, so holding twice needs one release, and an invalid channel reads as
 * not held.
 */
#include "heldchannels.h"

namespace panel {

void THeldChannels::Hold(int channel)
{
    if (valid(channel))
        m_held[channel] = true;
}

void THeldChannels::Release(int channel)
{
    if (valid(channel))
        m_held[channel] = false;
}

bool THeldChannels::IsHeld(int channel) const { return valid(channel) && m_held[channel]; }

std::vector<int> THeldChannels::Held() const
{
    std::vector<int> held;
    // Counts upwards, so callers get the channels in ascending order.
    for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch)
        if (m_held[ch])
            held.push_back(ch);
    return held;
}

} // namespace panel
