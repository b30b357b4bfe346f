// The installed command: it finds out what the session's desktop offers and
// starts the bridge that can serve it, saying which and why on standard
// error. Standard input and output go to the bridge untouched.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace bridge::launcher {

// The exit status of the command when no installed bridge can serve the
// session: it then starts none and says why in one line.
inline constexpr int cannotServeStatus = 69;

// What the session offers, as the command found it.
struct Offer {
    std::optional<std::string> waylandDisplay{};          // WAYLAND_DISPLAY
    std::optional<std::set<std::string>> waylandGlobals{};  // the compositor's globals; nothing when none answered
    bool swayIpc = false;                                 // SWAYSOCK names a socket that takes a connection
    std::optional<std::string> display{};                 // DISPLAY
    bool displayAnswers = false;                          // an X server accepted a connection on DISPLAY
    std::optional<std::string> currentDesktop{};          // XDG_CURRENT_DESKTOP: desktop names, colon-separated
};

// The bridge to start: its file name among the installed bridges (nothing
// when none can serve the session), and the line that says why.
struct Choice {
    std::optional<std::string> executable;
    std::string message;
};

// The bridge that can serve the session: a Wayland bridge whose compositor's
// needs the offer meets, else the X11 bridge where an X server answers on
// DISPLAY (through Xwayland in a Wayland session), else none. `installed`
// tells whether a bridge of that file name is there.
Choice chooseBridge(const Offer& offer, const std::function<bool(const std::string&)>& installed);

// Every bridge the command may start.
const std::set<std::string>& bridgeNames();

}  // namespace bridge::launcher
