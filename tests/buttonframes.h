#pragma once
// The panel's buttons by number and what each of the output buttons sends,
// written out for the tests on their own (not taken from the code under
// test): buttons 1-16 switch channel n on, 17-32 channel n-16 off, 33-48
// toggle channel n-32, 49-64 hold channel n-48 on while pressed (on when
// pressed, off when let go), 65 and 66 switch all outputs on and off; the
// four link buttons come after them.

#include <string>

// The output buttons: SpeedButton1 ... SpeedButton66, and their bands.
inline constexpr int OutputButtonCount = 66;
inline constexpr int FirstOn = 1, FirstOff = 17, FirstToggle = 33;
inline constexpr int FirstMomentary = 49, LastMomentary = 64;
inline constexpr int AllOnButton = 65, AllOffButton = 66;
// The link buttons.
inline constexpr int QuitButton = 67, ConfigureButton = 68, OpenButton = 69, CloseButton = 70;
// Every button on the panel.
inline constexpr int ButtonCount = 70;
// A click for every output button, a press and a release for every
// momentary one.
inline constexpr int OutputEventCount = 82;
// The handlers by name: the output events, the link buttons' clicks and
// FormCreate.
inline constexpr int HandlerCount = 87;

inline std::string channelFrame(int channel, char action)
{
    return "S" + std::to_string(channel) + action + "$#";
}

inline bool momentary(int button) { return button >= FirstMomentary && button <= LastMomentary; }
// The channel a momentary button holds.
inline int momentaryChannel(int button) { return button - FirstMomentary + 1; }

// The frame of a click on the button; empty for a momentary button (whose
// frames are pressFrame and releaseFrame) and for the link buttons.
inline std::string clickFrame(int button)
{
    if (button >= FirstOn && button < FirstOff) return channelFrame(button - FirstOn + 1, 'N');
    if (button >= FirstOff && button < FirstToggle) return channelFrame(button - FirstOff + 1, 'F');
    if (button >= FirstToggle && button < FirstMomentary) return channelFrame(button - FirstToggle + 1, 'T');
    if (button == AllOnButton) return "N$#";
    if (button == AllOffButton) return "F$#";
    return {};
}

inline std::string pressFrame(int button)
{
    return momentary(button) ? channelFrame(momentaryChannel(button), 'N') : std::string();
}
inline std::string releaseFrame(int button)
{
    return momentary(button) ? channelFrame(momentaryChannel(button), 'F') : std::string();
}
