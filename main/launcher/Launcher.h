// The installed command: it finds out which desktop the session runs and
// starts the bridge built for that desktop, saying which on standard error.
// Standard input and output go to the bridge untouched.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace bridge::launcher {

// What the session's environment says about its desktop.
struct Session {
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> display;         // DISPLAY
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
};

// The bridge to start: its file name among the installed bridges, and the
// line that says why.
struct Choice {
    std::string executable;
    std::string message;
};

// The bridge of the session's desktop: a Wayland session gets the Wayland
// bridge where one is installed, else the X11 bridge through Xwayland; an X11
// session the X11 bridge; a session without either still the X11 bridge,
// which then finds no desktop and says so in its answers. `installed` tells
// whether a bridge of that file name is there.
Choice chooseBridge(const Session& session, const std::function<bool(const std::string&)>& installed);

}  // namespace bridge::launcher
