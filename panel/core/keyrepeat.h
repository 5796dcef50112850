#pragma once
// The pressing key held down, told from its repeats. An X server repeats a
// held key as release and press pairs with one timestamp, which the toolkit
// does not always mark as repeats: a release counts only once no press of
// the same time has followed it within a grace period (the caller's timer,
// GraceMs). Presses and releases the toolkit marks as repeats count for
// nothing.

#include <cstdint>
#include <vector>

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

// Pressing keys that held a button when something else let it go (an
// interruption, the focus taken away) while the key stayed down: each is
// spent until it is let go, so that its repeats press nothing. An X server
// repeats a held key as release and press pairs of one time, the press
// right behind the release; a press counts again once it is not such a
// repeat: a press of another time than the release before it (the key came
// up meanwhile, seen or not), one that comes long after it (a virtual
// keyboard may give every event the same time), or a press with no release
// before it since the key was spent (the key went up where the window
// could not see it). Presses the toolkit marks as repeats count for
// nothing. One table for the whole window: the focus may move while the
// key is down. Times are the events' own (`time`) and the moment they came
// in (`now`), both in milliseconds.
class TSpentKeys {
public:
    // How soon the press of a repeat follows its release, at the most.
    static constexpr std::uint64_t PairMs = 100;

    void Spend(int key);
    // A press of `key`: whether it is a spent key's repeat, to be
    // swallowed; any other press ends the key's spell.
    bool Swallow(int key, std::uint64_t time, std::uint64_t now, bool autoRepeat);
    // A release of `key`.
    void Up(int key, std::uint64_t time, std::uint64_t now);
    bool Spent(int key) const;

private:
    struct TSpell {
        int key;
        bool upSeen;
        std::uint64_t upTime, upCame;
    };
    TSpell *find(int key);
    std::vector<TSpell> m_spells;
};

} // namespace panel
