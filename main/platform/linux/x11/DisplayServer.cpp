// What the accessibility half asks of the display server, on X11: the X
// connection's events, the window manager's EWMH properties for the windows.
#include "platform/linux/DisplayServer.h"

#include <utility>

#include "platform/Applications.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform::display {

void servePending() { x11::dispatchPending(); }

bool reachable() { return x11::connection() != nullptr; }

std::optional<ProcessId> activeProcess() {
    const auto front = frontmostApplication();
    if (!front) return std::nullopt;
    return front->pid;
}

std::vector<WindowId> processWindows(ProcessId pid) {
    std::vector<WindowId> own;
    x11::Connection* c = x11::connection();
    if (!c) return own;
    // The pids of all clients asked together: one round trip for the list, one for them.
    std::vector<std::pair<Window, Atom>> asked;
    for (Window window : x11::windowListProperty(c->root, c->atoms.netClientList))
        asked.emplace_back(window, c->atoms.netWmPid);
    const auto pids = x11::readProperties(asked);
    for (std::size_t index = 0; index < asked.size(); ++index)
        if (x11::cardinalOf(pids[index]) == static_cast<std::uint32_t>(pid)) own.push_back(asked[index].first);
    return own;
}

std::optional<std::string> windowTitle(WindowId window) {
    x11::Connection* c = x11::connection();
    if (!c) return std::nullopt;
    return x11::textProperty(static_cast<Window>(window), c->atoms.netWmName);
}

// The client window's place on the root, widened by the frame the window
// manager draws around it (_NET_FRAME_EXTENTS).
std::optional<ScreenRect> windowFrame(WindowId id) {
    x11::Connection* c = x11::connection();
    if (!c) return std::nullopt;
    const auto window = static_cast<Window>(id);
    // Both answer a reply, which carries their error: a window that has gone
    // fails them, and no XSync is needed to learn of it.
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(c->display, window, &attributes) ||
        !XTranslateCoordinates(c->display, window, c->root, 0, 0, &x, &y, &child))
        return std::nullopt;
    long left = 0, right = 0, top = 0, bottom = 0;
    const auto frame = x11::readProperty(window, c->atoms.netFrameExtents);
    if (frame && frame->format == 32 && frame->longs.size() == 4) {
        left = frame->longs[0];
        right = frame->longs[1];
        top = frame->longs[2];
        bottom = frame->longs[3];
    }
    ScreenRect rect;
    rect.x = static_cast<int>(x - left);
    rect.y = static_cast<int>(y - top);
    rect.width = static_cast<int>(attributes.width + left + right);
    rect.height = static_cast<int>(attributes.height + top + bottom);
    return rect;
}

// X11 toolkits know where their windows are and answer screen extents.
bool extentsInWindow() { return false; }

bool raiseWindow(WindowId window) { return x11::sendActivationRequest(static_cast<Window>(window)); }

}  // namespace bridge::platform::display
