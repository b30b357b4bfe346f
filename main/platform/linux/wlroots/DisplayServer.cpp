// What the accessibility half asks of the display server, on a wlroots
// desktop: our Wayland connection's events, and sway's window tree for the
// windows (a window's number is sway's container id).
#include "platform/linux/DisplayServer.h"

#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"

namespace bridge::platform::display {

namespace {

std::optional<sway::Window> windowById(WindowId id) {
    for (sway::Window& window : sway::windows())
        if (WindowId(window.id) == id) return std::move(window);
    return std::nullopt;
}

}  // namespace

void servePending() { wayland::serve(); }

bool reachable() { return wayland::connection() != nullptr && sway::reachable(); }

std::optional<ProcessId> activeProcess() {
    std::optional<sway::Window> focused = sway::focusedWindow();
    if (!focused || focused->pid <= 0) return std::nullopt;
    return ProcessId(focused->pid);
}

std::vector<WindowId> processWindows(ProcessId pid) {
    std::vector<WindowId> own;
    for (const sway::Window& window : sway::windows())
        if (window.pid == pid) own.push_back(WindowId(window.id));
    return own;
}

std::optional<std::string> windowTitle(WindowId window) {
    std::optional<sway::Window> found = windowById(window);
    if (!found) return std::nullopt;
    return found->title;
}

// The window's own surface: sway draws its borders and title bar outside what
// the toolkit counts as its window.
std::optional<ScreenRect> windowFrame(WindowId window) {
    std::optional<sway::Window> found = windowById(window);
    if (!found) return std::nullopt;
    return ScreenRect{int(found->content.x), int(found->content.y), int(found->content.width),
                      int(found->content.height)};
}

bool extentsInWindow() { return true; }

bool raiseWindow(WindowId window) { return sway::focus(std::int64_t(window)); }

}  // namespace bridge::platform::display
