#pragma once
// One button's presses and releases, by input: the left, right and middle
// mouse buttons, the pressing key (Space, Enter, Return) and the fingers on
// a touchscreen. The key counts as an input of its own, and so do the
// fingers (held from the first one down on the button to the last one up),
// so that a key, a finger and the left mouse button held together are three
// presses, each with its own release.
//
// Every press that went through is followed by exactly one release,
// whatever comes between: a second press of an input already held (its
// release first), an input let go where the button could not see it, the
// key losing the button (at once, or, while its own press is being
// reported, right after), or everything let go at once (hidden, disabled,
// destroyed). A press whose handler fails did not go through: nothing went
// on, and no release follows it.

#include <functional>
#include <optional>

namespace panel {

enum class TInput : unsigned { Left = 1, Right = 2, Middle = 4, Key = 8, Touch = 16 };
inline constexpr TInput AllInputs[] = {TInput::Left, TInput::Right, TInput::Middle, TInput::Key,
                                       TInput::Touch};

// Inputs that push the face down and click when let go inside: a tap is a click.
constexpr bool Clicks(TInput input)
{
    return input == TInput::Left || input == TInput::Key || input == TInput::Touch;
}
constexpr bool IsMouse(TInput input)
{
    return input == TInput::Left || input == TInput::Right || input == TInput::Middle;
}

class TPressLedger {
public:
    // A press to report; returns whether it went through (its handler ran
    // to the end). Unset: every press goes through.
    std::function<bool(TInput)> Pressed;
    // A release to report; `click` when a clicking input came up inside.
    std::function<void(TInput, bool click)> Released;

    void Press(TInput input);
    // Nothing when the input is not held.
    void Release(TInput input, bool inside);
    // Every held input let go, none inside.
    void ReleaseAll();
    // The held mouse inputs that are not among `stillDown` (a mask of
    // TInput) were let go elsewhere.
    void ReleaseGoneElsewhere(unsigned stillDown);
    // The input can no longer come up here (the key, when the focus goes):
    // let go now, or right after its press if that is being reported.
    void Lost(TInput input);

    bool IsHeld(TInput input) const { return m_held & bit(input); }
    bool AnyHeld() const { return m_held != 0; }
    // Whether the face is down: a clicking input held.
    bool Down() const
    {
        for (TInput input : AllInputs)
            if (Clicks(input) && IsHeld(input))
                return true;
        return false;
    }
    bool Reporting(TInput input) const { return m_reporting == input; }
    unsigned Held() const { return m_held; }

private:
    static constexpr unsigned bit(TInput input) { return static_cast<unsigned>(input); }

    unsigned m_held = 0;
    std::optional<TInput> m_reporting;
    bool m_lostMeanwhile = false;
};

} // namespace panel
