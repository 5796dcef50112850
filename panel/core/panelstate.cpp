/*
 * Translates between a panel state and its controls' enabled flags by searching StateTable in both
 * directions, and gives printable names for controls and states. The table alone decides which
 * combinations count as a state.
 */
#include "panelstate.h"

#include <stdexcept>

namespace panel {

std::optional<TPanelState> StateOf(const TEnabledFlags &enabled)
{
    for (const TStateRow &row : StateTable)
        if (row.enabled == enabled)
            return row.state;
    // All seven flags must match one row: all false, for example, equals none and gives nullopt.
    return std::nullopt;
}

const TEnabledFlags &FlagsOf(TPanelState state)
{
    // The reference returned points into the table itself, which has static storage, so it stays
    // valid after the call.
    for (const TStateRow &row : StateTable)
        if (row.state == state)
            return row.enabled;
    throw std::invalid_argument("not a panel state");
}

std::string_view ControlName(TControl control)
{
    switch (control) {
    case TControl::SpeedButton68: return "SpeedButton68";
    case TControl::SpeedButton69: return "SpeedButton69";
    case TControl::SpeedButton70: return "SpeedButton70";
    case TControl::GroupBox1: return "GroupBox1";
    case TControl::GroupBox2: return "GroupBox2";
    case TControl::GroupBox3: return "GroupBox3";
    case TControl::GroupBox4: return "GroupBox4";
    }
    return "(not a control)";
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
