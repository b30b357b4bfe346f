// What the accessibility half asks of the display server, on GNOME: the
// windows as the bridge's shell extension tells them (a window's number is
// the shell's own). Without the extension the front application still comes
// from AT-SPI's active frame, and the window calls answer nothing.
#include "platform/linux/DisplayServer.h"

#include <glib.h>

#include "platform/linux/gnome/ActiveFrame.h"
#include "platform/linux/gnome/Shell.h"

namespace bridge::platform::display {

namespace {

std::optional<gnome::Window> windowById(WindowId id) {
    for (gnome::Window& window : gnome::windows())
        if (WindowId(window.id) == id) return std::move(window);
    return std::nullopt;
}

}  // namespace

void servePending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool reachable() { return gnome::reachable(); }

std::optional<ProcessId> activeProcess() {
    if (!gnome::reachable()) return gnome::activeFrameProcess();
    std::optional<gnome::Window> focused = gnome::focusedWindow();
    if (!focused || focused->pid <= 0) return std::nullopt;
    return ProcessId(focused->pid);
}

std::vector<WindowId> processWindows(ProcessId pid) {
    std::vector<WindowId> own;
    for (const gnome::Window& window : gnome::windows())
        if (window.pid == pid) own.push_back(WindowId(window.id));
    return own;
}

std::optional<std::string> windowTitle(WindowId window) {
    std::optional<gnome::Window> found = windowById(window);
    if (!found) return std::nullopt;
    return found->title;
}

// The client's surface: a toolkit measures its extents from the surface's
// origin, which holds its client-side shadows too.
std::optional<ScreenRect> windowFrame(WindowId window) {
    std::optional<gnome::Window> found = windowById(window);
    if (!found) return std::nullopt;
    return ScreenRect{found->buffer.x, found->buffer.y, found->buffer.width, found->buffer.height};
}

bool extentsInWindow() { return true; }

bool raiseWindow(WindowId window) { return gnome::activate(std::uint64_t(window)); }

}  // namespace bridge::platform::display
