#pragma once
// The panel's three states, as the enabled flags of seven controls.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace panel {

enum class TPanelState { Unconfigured, Ready, Connected };

// The controls whose enabled flags make the state: the configuration, open
// and close buttons and the four groups of output buttons. "Quitter"
// (SpeedButton67) is enabled in every state and is not among them.
enum class TControl { SpeedButton68, SpeedButton69, SpeedButton70, GroupBox1, GroupBox2, GroupBox3, GroupBox4 };

// Each of them by its object name, in the enum's order, which is also the
// order of the state table's flags: the one list of the controls.
struct TControlRow {
    TControl control;
    std::string_view name;
};
inline constexpr std::array<TControlRow, 7> Controls = {{
    {TControl::SpeedButton68, "SpeedButton68"},
    {TControl::SpeedButton69, "SpeedButton69"},
    {TControl::SpeedButton70, "SpeedButton70"},
    {TControl::GroupBox1, "GroupBox1"},
    {TControl::GroupBox2, "GroupBox2"},
    {TControl::GroupBox3, "GroupBox3"},
    {TControl::GroupBox4, "GroupBox4"},
}};

// Where the control stands in Controls (and in the state table's flags).
constexpr std::size_t ControlIndex(TControl control) { return static_cast<std::size_t>(control); }

constexpr bool ControlsInEnumOrder()
{
    for (std::size_t i = 0; i < Controls.size(); ++i)
        if (ControlIndex(Controls[i].control) != i)
            return false;
    return true;
}
static_assert(ControlsInEnumOrder(), "Controls lists the enum in its order");

inline constexpr std::array<TControl, Controls.size()> StateControls = [] {
    std::array<TControl, Controls.size()> controls {};
    for (std::size_t i = 0; i < Controls.size(); ++i)
        controls[i] = Controls[i].control;
    return controls;
}();

// The control's object name ("SpeedButton68", "GroupBox1", ...).
constexpr std::string_view ControlName(TControl control) { return Controls.at(ControlIndex(control)).name; }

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

// The link button that takes the keyboard's focus when a state change greys
// out the one that had it: the one that takes its place ("Ouvrir" ->
// "Fermer", "Fermer" -> "Ouvrir", "Configuration" -> "Ouvrir"), or, for
// a group box (a button in it had the focus) and where that one is greyed
// too, the first of "Ouvrir", "Fermer", "Configuration" still enabled;
// never "Quitter" (empty when none of the three is enabled).
std::optional<TControl> FocusHeir(TControl lost, const TEnabledFlags &enabled);

} // namespace panel
