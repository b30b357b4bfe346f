// What the accessibility half of the Linux backend (atspi/, the element model
// over AT-SPI2) asks of the display server it runs on. AT-SPI2 is the same on
// every Linux desktop; what differs is who owns the screen: the windows, which
// of them is in front, and the events to serve while we wait for an
// application. Each display server's folder, x11/ and wlroots/, implements
// these calls, and nothing else of it is known to atspi/.
//
// Besides these, the accessibility half uses only the contract's own calls,
// which the same folder implements: systemUptime (RunLoop.h) for the moments
// that one read hands its answer to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Values.h"

namespace bridge::platform::display {

// A top-level window, by the display server's own number for it; the number
// the contract answers for "AXWindowNumber".
using WindowId = std::uint64_t;

// A rectangle on the screen, in pixels from the top left of the screen.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Hands the display server's events that have arrived to their owners,
// without waiting. Called before every call to an application: libatspi
// serves nothing while it waits for an answer, and the application may be
// fetching the clipboard we own meanwhile. Nothing happens when the server
// cannot be reached.
void servePending();

// True when the display server is reached (connected on first use); while it
// is not, the window calls below answer nothing (or false).
bool reachable();

// The process of the application in front (its active window), or nothing
// when no window is active, its process is not known, or has gone.
std::optional<ProcessId> activeProcess();

// The process's top-level windows, in the order the server lists its clients;
// empty when it has none or the server cannot be reached.
std::vector<WindowId> processWindows(ProcessId pid);

// The window's title, or nothing when it has none or is gone.
std::optional<std::string> windowTitle(WindowId window);

// Where the window is shown: its frame on the screen, decorations included
// (the window's own rectangle where the server tells of no frame), as a
// toolkit reports its window's extents. Nothing when the window is gone.
std::optional<ScreenRect> windowFrame(WindowId window);

// Whether toolkits report an element's extents within its window rather than
// on the screen. On Wayland a client does not know where its window is shown:
// GTK and Qt answer extents relative to their window even when asked for screen
// ones (every frame at 0,0), and GTK 4 refuses screen coordinates. There the
// extents are asked relative to the window, and a position on the screen is
// the window's place (windowFrame) plus the extents.
bool extentsInWindow();

// Asks the server to bring the window to the front, back from the dock when
// minimised, as a pager or task bar would. Answers whether the request could
// be made; whether it was obeyed shows in activeProcess later.
bool raiseWindow(WindowId window);

}  // namespace bridge::platform::display
