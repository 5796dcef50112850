#pragma once
// The momentary channels that may be on at the board: a channel counts as
// held from just before its on frame is written until just after its off
// frame has gone out. An off frame sent for a channel that is already off
// is harmless; one never sent leaves an output on, so every doubt falls on
// the side of "held". The panel's logic keeps it, and arms the line's
// keeper at every change (panelcore.h).

#include "frames.h"

#include <array>
#include <vector>

namespace panel {

class THeldChannels {
public:
    // Channels outside protocol::FirstChannel ... LastChannel are ignored.
    void Hold(int channel);
    void Release(int channel);
    bool IsHeld(int channel) const;
    std::vector<int> Held() const;

private:
    static bool valid(int channel)
    {
        return channel >= protocol::FirstChannel && channel <= protocol::LastChannel;
    }

    std::array<bool, protocol::LastChannel + 1> m_held {}; // by channel number
};

} // namespace panel
