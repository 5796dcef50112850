#pragma once
// The panel's three states, as the enabled flags of seven controls.

#include <array>
#include <optional>
#include <string_view>

namespace panel {

enum class TPanelState { Unconfigured, Ready, Connected };

// The controls whose enabled flags make the state, in the table's order:
// the configuration, open and close buttons and the four groups of output
// buttons. "Quitter" (SpeedButton67) is enabled in every state and is not
// among them.
enum class TControl { SpeedButton68, SpeedButton69, SpeedButton70, GroupBox1, GroupBox2, GroupBox3, GroupBox4 };
inline constexpr std::array<TControl, 7> StateControls = {
    TControl::SpeedButton68, TControl::SpeedButton69, TControl::SpeedButton70, TControl::GroupBox1,
    TControl::GroupBox2,     TControl::GroupBox3,     TControl::GroupBox4};

// The control's object name ("SpeedButton68", "GroupBox1", ...).
std::string_view ControlName(TControl control);

using TEnabledFlags = std::array<bool, StateControls.size()>;

struct TStateRow {
    TPanelState state;
    TEnabledFlags enabled;
};

inline constexpr std::array<TStateRow, 3> StateTable = {{
    {TPanelState::Unconfigured, {true, false, false, false, false, false, false}},
    {TPanelState::Ready, {true, true, false, false, false, false, false}},
    {TPanelState::Connected, {false, false, true, true, true, true, true}},
}};

// The state these flags show; empty when they match none.
std::optional<TPanelState> StateOf(const TEnabledFlags &enabled);

// The flags of a state.
const TEnabledFlags &FlagsOf(TPanelState state);

const char *StateName(TPanelState state);

} // namespace panel
