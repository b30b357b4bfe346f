// What the session's desktop offers, found by connecting to it: the command
// chooses from what answers, not from what the environment claims.
#pragma once

#include "launcher/Launcher.h"

namespace bridge::launcher {

// Reads WAYLAND_DISPLAY, SWAYSOCK and DISPLAY and tries each: the compositor's
// globals, a connection to sway's socket, a connection to the X server. Each
// try gives up after a bounded wait.
Offer probeSession();

}  // namespace bridge::launcher
