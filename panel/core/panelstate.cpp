/*
 * Maps panel states to control flags and back by scanning StateTable, and picks a focus target
 * from the same kind of flags.
 */
#include "panelstate.h"

#include <stdexcept>

namespace panel {

std::optional<TPanelState> StateOf(const TEnabledFlags &enabled)
{
    // The whole array must match: all seven flags true, for one, fits no row and gives nullopt.
    for (const TStateRow &row : StateTable)
        if (row.enabled == enabled)
            return row.state;
    return std::nullopt;
}

const TEnabledFlags &FlagsOf(TPanelState state)
{
    // The reference points into the static table, so it stays valid after the return.
    for (const TStateRow &row : StateTable)
        if (row.state == state)
            return row.enabled;
    throw std::invalid_argument("not a panel state");
}

std::optional<TControl> FocusHeir(TControl lost, const TEnabledFlags &enabled)
{
    struct Heir {
        TControl lost, heir;
    };
    constexpr Heir heirs[] = {
        {TControl::SpeedButton69, TControl::SpeedButton70},
        {TControl::SpeedButton70, TControl::SpeedButton69},
        {TControl::SpeedButton68, TControl::SpeedButton69},
    };
    const auto on = [&](TControl c) { return enabled.at(ControlIndex(c)); };
    // With SpeedButton69 lost and Connected's flags, SpeedButton70 is on and wins; a group box has
    // no row here and falls through.
    for (const Heir &h : heirs)
        if (h.lost == lost && on(h.heir))
            return h.heir;
    for (TControl c : {TControl::SpeedButton69, TControl::SpeedButton70, TControl::SpeedButton68})
        if (on(c))
            return c;
    return std::nullopt;
}

const char *StateName(TPanelState state)
{
    switch (state) {
    case TPanelState::Unconfigured: return "Unconfigured";
    case TPanelState::Ready: return "Ready";
    case TPanelState::Connected: return "Connected";
    }
    return "(not a state)";
}

} // namespace panel
