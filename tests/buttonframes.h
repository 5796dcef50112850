#pragma once
// What each of the 66 output buttons sends, written out for the tests on
// their own (not taken from the code under test): buttons 1-16 switch
// channel n on, 17-32 channel n-16 off, 33-48 toggle channel n-32, 49-64
// hold channel n-48 on while pressed (on when pressed, off when let go),
// 65 and 66 switch all outputs on and off.

#include <string>

inline std::string channelFrame(int channel, char action)
{
    return "S" + std::to_string(channel) + action + "$#";
}

inline bool momentary(int button) { return button >= 49 && button <= 64; }

// The frame of a click on the button; empty for a momentary button (whose
// frames are pressFrame and releaseFrame) and for the link buttons.
inline std::string clickFrame(int button)
{
    if (button >= 1 && button <= 16) return channelFrame(button, 'N');
    if (button >= 17 && button <= 32) return channelFrame(button - 16, 'F');
    if (button >= 33 && button <= 48) return channelFrame(button - 32, 'T');
    if (button == 65) return "N$#";
    if (button == 66) return "F$#";
    return {};
}

inline std::string pressFrame(int button) { return momentary(button) ? channelFrame(button - 48, 'N') : std::string(); }
inline std::string releaseFrame(int button) { return momentary(button) ? channelFrame(button - 48, 'F') : std::string(); }
