#include "Launcher.h"

namespace bridge::launcher {

namespace {

constexpr const char* x11Bridge = "bridge-linux";
constexpr const char* waylandBridge = "bridge-wayland";

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

Choice chooseBridge(const Session& session, const std::function<bool(const std::string&)>& installed) {
    const bool wayland = given(session.waylandDisplay) || session.sessionType == "wayland";
    if (wayland && installed(waylandBridge))
        return {waylandBridge, "a Wayland session (WAYLAND_DISPLAY=" + session.waylandDisplay.value_or("") +
                                   "): the Wayland bridge"};
    if (wayland && given(session.display))
        return {x11Bridge, "a Wayland session without a Wayland bridge: the X11 bridge through Xwayland (DISPLAY=" +
                               *session.display + "), which reaches the applications that run on Xwayland"};
    if (given(session.display))
        return {x11Bridge, "an X11 session (DISPLAY=" + *session.display + "): the X11 bridge"};
    if (wayland)
        return {x11Bridge, "a Wayland session without a Wayland bridge or Xwayland: the X11 bridge, "
                           "which finds no desktop there"};
    return {x11Bridge, "no desktop session (neither WAYLAND_DISPLAY nor DISPLAY is set): the X11 bridge, "
                       "which finds no desktop"};
}

}  // namespace bridge::launcher
