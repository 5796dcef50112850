#pragma once
// Which of the toolkit's window systems the panel starts on when nobody
// chose one (QT_QPA_PLATFORM unset). On GNOME under Wayland, Qt 6.4 draws
// its own frame around a native window (with a maximize button on a window
// of fixed size) and opens it in a corner, where through XWayland the
// window gets GNOME's own title bar and opens centred, like Debian's own
// Qt programs there: so there, where an X display is at hand, X first and
// Wayland if X fails. Everywhere else the toolkit's own choice (on KDE, for
// one, a native window sees the lock screen that an X one without a
// session bus would not).

#include <string>
#include <string_view>

namespace panel {

struct TDisplayEnvironment {
    std::string_view currentDesktop; // XDG_CURRENT_DESKTOP: "GNOME", "ubuntu:GNOME", "KDE", ...
    std::string_view sessionType;    // XDG_SESSION_TYPE: "wayland", "x11", ...
    std::string_view qpaPlatform;    // QT_QPA_PLATFORM, as the user set it
    bool waylandDisplay;             // WAYLAND_DISPLAY set
    bool xDisplay;                   // DISPLAY set
};

// The platform list to set ("xcb;wayland"), or empty to leave the choice
// as it is.
std::string ChosenPlatform(const TDisplayEnvironment &e);

} // namespace panel
