#pragma once
// The output buttons and their events as data. Each band is a run of
// buttons side by side in one group box; everything else about a button
// (position, caption, channel, frames, handler names) follows from its band,
// and so do their numbers (OutputButtonCount, OutputEventCount).

#include "frames.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace panel {

enum class ButtonEvent { Click, MouseDown, MouseUp };

// What a button of a band does with its channel.
enum class ButtonRole { On, Off, Toggle, Momentary, AllOn, AllOff };

struct ButtonBand {
    int first, last;  // button numbers
    int group;        // GroupBox1 ... GroupBox4
    int x, y, step;   // first button's position in the group; x step
    int width, height;
    ButtonRole role;
    const char *caption;    // nullptr: "S<channel>"
    const char *accessible; // spoken after the channel, or the whole name
};

// The bands in button order, numbered on from SpeedButton1.
inline constexpr ButtonBand OutputBandTable[] = {
    {1, 16, 1, 48, 24, 32, 25, 25, ButtonRole::On, nullptr, "ON"},
    {17, 32, 1, 48, 72, 32, 25, 25, ButtonRole::Off, nullptr, "OFF"},
    {33, 48, 2, 32, 24, 32, 25, 25, ButtonRole::Toggle, nullptr, "bascule"},
    {49, 64, 3, 32, 24, 32, 25, 25, ButtonRole::Momentary, nullptr, "momentané"},
    {65, 65, 4, 96, 24, 0, 145, 25, ButtonRole::AllOn, "Mettre toutes les sorties ON", "Toutes les sorties ON"},
    {66, 66, 4, 312, 24, 0, 153, 25, ButtonRole::AllOff, "Mettre toutes les sorties OFF", "Toutes les sorties OFF"},
};
constexpr std::span<const ButtonBand> OutputBands() { return OutputBandTable; }

// A button of this role reports a click, or (momentary) a press and a release.
constexpr int EventsPerButton(ButtonRole role) { return role == ButtonRole::Momentary ? 2 : 1; }

// Whether each band starts where the one before it ends, the first at 1.
constexpr bool BandsFollowOn()
{
    int next = 1;
    for (const ButtonBand &band : OutputBands()) {
        if (band.first != next || band.last < band.first)
            return false;
        next = band.last + 1;
    }
    return true;
}
static_assert(BandsFollowOn(), "the bands number the buttons on from 1, without a gap");

// SpeedButton1 ... SpeedButton<OutputButtonCount>.
inline constexpr int OutputButtonCount = OutputBands().back().last;

// The events of every output button.
inline constexpr int OutputEventCount = [] {
    int events = 0;
    for (const ButtonBand &band : OutputBands())
        events += (band.last - band.first + 1) * EventsPerButton(band.role);
    return events;
}();

struct OutputButton {
    int number;
    int group;
    int x, y, width, height;
    std::optional<int> channel; // empty for the all-outputs buttons
    ButtonRole role;
    std::string caption;
    std::string accessibleName;
};

// SpeedButton1 ... SpeedButton<OutputButtonCount>, in button order.
std::vector<OutputButton> OutputButtons();

// The output button in the row above (`direction` -1) or below (+1) that of
// button `number`, for the arrow keys: the same channel, or, in a row
// without channels ("Mettre toutes les sorties ..."), the one nearest
// across; 0 where there is no row there.
int ButtonAcrossRows(int number, int direction);

struct OutputEventRow {
    int button;
    std::optional<int> channel;
    ButtonEvent event;
    std::string frame;
    std::string handler; // e.g. "SpeedButton49MouseDown"
    bool turnsOn;        // its frame may switch an output on (on, toggle, all on)
};

// The output events (OutputEventCount of them): one click per button, press
// and release for the momentary ones.
std::vector<OutputEventRow> OutputEvents();

} // namespace panel
