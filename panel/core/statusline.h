#pragma once
// The window's status line: which port, with what is behind it where the
// system knows that, its line settings and whether it is open, in the
// window's language. Two lines:
//   "/dev/ttyUSB0 : FT232R USB UART — FTDI — A50285BI"
//   "9600 8N1, sans contrôle de flux — ouvert"

#include "comsettings.h"
#include "panelstate.h"

#include <string>

namespace panel {

// The settings as a line speaks of them: "9600 8N1", "115200 7E2", "300 5N1.5".
std::string LineSettingsText(const seriallink::TComSettings &settings);
// The flow control in words.
std::string FlowControlText(const seriallink::TComFlowControl &flow);

// `adapter`: what the port list says is behind the port (empty: nothing
// known, or not listed).
std::string StatusLine(const seriallink::TComSettings &settings, const std::string &adapter, TPanelState state);

} // namespace panel
