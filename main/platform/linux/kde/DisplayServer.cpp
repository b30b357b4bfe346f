// What the accessibility half asks of the display server, on KDE Plasma's
// Wayland session: our Wayland connection's events, and KWin's scripting for
// the windows (a window's number is ours for KWin's window id).
#include "platform/linux/DisplayServer.h"

#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/kde/KWin.h"

namespace bridge::platform::display {

namespace {

std::optional<kwin::Window> windowByNumber(WindowId number) {
    for (kwin::Window& window : kwin::windows())
        if (window.number == number) return std::move(window);
    return std::nullopt;
}

}  // namespace

void servePending() { wayland::serve(); }

bool reachable() { return wayland::connection() != nullptr && kwin::reachable(); }

std::optional<ProcessId> activeProcess() {
    std::optional<kwin::Window> active = kwin::activeWindow();
    if (!active || active->pid <= 0) return std::nullopt;
    return ProcessId(active->pid);
}

std::vector<WindowId> processWindows(ProcessId pid) {
    std::vector<WindowId> own;
    for (const kwin::Window& window : kwin::windows())
        if (window.pid == pid) own.push_back(window.number);
    return own;
}

std::optional<std::string> windowTitle(WindowId window) {
    std::optional<kwin::Window> found = windowByNumber(window);
    if (!found) return std::nullopt;
    return found->title;
}

// The client's own area: KWin draws its decoration outside what the toolkit
// counts as its window, and a toolkit's own shadows lie outside it too.
std::optional<ScreenRect> windowFrame(WindowId window) {
    std::optional<kwin::Window> found = windowByNumber(window);
    if (!found) return std::nullopt;
    return ScreenRect{int(found->content.x), int(found->content.y), int(found->content.width),
                      int(found->content.height)};
}

bool extentsInWindow() { return true; }

bool raiseWindow(WindowId window) { return kwin::activate(window); }

}  // namespace bridge::platform::display
