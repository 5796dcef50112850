#include "panelstate.h"

#include <stdexcept>

namespace panel {

std::optional<TPanelState> StateOf(const TEnabledFlags &enabled)
{
    for (const TStateRow &row : StateTable)
        if (row.enabled == enabled)
            return row.state;
    return std::nullopt;
}

const TEnabledFlags &FlagsOf(TPanelState state)
{
    for (const TStateRow &row : StateTable)
        if (row.state == state)
            return row.enabled;
    throw std::invalid_argument("not a panel state");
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
