/*
 * Picks a platform list from the desktop's environment values.
 */
#include "platformchoice.h"

namespace panel {

std::string ChosenPlatform(const TDisplayEnvironment &e)
{
    const bool gnome = e.currentDesktop.find("GNOME") != std::string_view::npos;
    // The Wayland display counts only when the session type is empty.
    const bool wayland = e.sessionType == "wayland" || (e.sessionType.empty() && e.waylandDisplay);
    if (!e.qpaPlatform.empty() || !gnome || !wayland || !e.xDisplay)
        return {};
    return "xcb;wayland";
}

} // namespace panel
