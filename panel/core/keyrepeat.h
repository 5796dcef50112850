#pragma once
// The pressing key held down, told from its repeats. An X server repeats a
// held key as release and press pairs with one timestamp, which the toolkit
// does not always mark as repeats: a release counts only once no press of
// the same time has followed it within a grace period (the caller's timer,
// GraceMs). Presses and releases the toolkit marks as repeats count for
// nothing.

#include <cstdint>

namespace panel {

class TKeyRepeat {
public:
    static constexpr int GraceMs = 30;

    enum class TStep {
        None,             // nothing to report
        Press,            // the key went down
        ReleaseThenPress, // a new press soon after a real release: that release first
        Release,          // the key came up (inside: a click)
        StartGrace,       // a release that may be a repeat: start the timer
    };

    // The key went down at `time`; `held`: the button holds the key now.
    TStep Down(std::uint64_t time, bool autoRepeat, bool held);
    // The key came up at `time`.
    TStep Up(std::uint64_t time, bool autoRepeat, bool held);
    // The grace period is over: the release was real.
    TStep GraceOver();
    // The key's release was reported another way (the focus went).
    void Forget() { m_pending = false; }
    // A release waits out its grace period.
    bool Pending() const { return m_pending; }

private:
    bool m_pending = false;
    std::uint64_t m_upTime = 0;
};

} // namespace panel
