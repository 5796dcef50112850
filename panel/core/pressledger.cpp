/*
 * Pairs the presses and releases of one button's inputs: Press marks an input held and calls
 * Pressed, and Release clears the mark and calls Released.
 */
#include "pressledger.h"

#include <utility>

namespace panel {

void TPressLedger::Press(TInput input)
{
    if (IsHeld(input))
        Release(input, false); // its release never reached us
    // Marked before the callback runs, so that a release arriving while Pressed is still working
    // finds the input held.
    m_held |= bit(input);
    m_reporting = input;
    m_lostMeanwhile = false;
    const bool through = !Pressed || Pressed(input);
    m_reporting.reset();
    const bool lost = std::exchange(m_lostMeanwhile, false);
    if (!through) {
        m_held &= ~bit(input); // nothing went on: no release follows
        return;
    }
    if (lost)
        Release(input, false);
}

void TPressLedger::Release(TInput input, bool inside)
{
    if (!IsHeld(input))
        return;
    // Cleared before Released runs: a nested release of the same input then returns at the check
    // above and is not reported twice.
    m_held &= ~bit(input);
    if (Released)
        Released(input, inside && Clicks(input));
}

void TPressLedger::ReleaseAll()
{
    for (TInput input : AllInputs)
        Release(input, false);
}

void TPressLedger::ReleaseGoneElsewhere(unsigned stillDown)
{
    // With Left and Key held (1 + 8) and stillDown 0, Left is released and Key stays held.
    for (TInput input : AllInputs)
        if (IsMouse(input) && !(stillDown & bit(input)))
            Release(input, false);
}

void TPressLedger::Lost(TInput input)
{
    if (m_reporting == input)
        m_lostMeanwhile = true;
    else
        Release(input, false);
}

} // namespace panel
