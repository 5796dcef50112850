#pragma once
// The 66 output buttons and their 82 events as data. Each band is a run of
// buttons side by side in one group box; everything else about a button
// (position, caption, channel, frames, handler names) follows from its band.

#include "frames.h"

#include <optional>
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

const std::vector<ButtonBand> &OutputBands();

struct OutputButton {
    int number;
    int group;
    int x, y, width, height;
    std::optional<int> channel; // empty for the all-outputs buttons
    ButtonRole role;
    std::string caption;
    std::string accessibleName;
};

// SpeedButton1 ... SpeedButton66, in button order.
std::vector<OutputButton> OutputButtons();

struct OutputEventRow {
    int button;
    std::optional<int> channel;
    ButtonEvent event;
    std::string frame;
    std::string handler; // e.g. "SpeedButton49MouseDown"
    bool turnsOn;        // its frame may switch an output on (on, toggle, all on)
};

// The 82 output events: one click per button, press and release for the
// momentary ones.
std::vector<OutputEventRow> OutputEvents();

} // namespace panel
