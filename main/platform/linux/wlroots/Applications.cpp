// Running applications on a wlroots desktop, through sway's window tree and
// /proc. Wayland lets no client see another's windows; sway's IPC tells each
// window's process, app id, title and focus.
// - The frontmost application is the process of the focused window.
// - Its bundle identifier is its windows' Wayland app id (GTK's application
//   id, Qt's desktop file name), else the desktop file GIO launched it from;
//   its name is its command name; its location the folder of its executable.
// - Activation focuses its first window in sway's tree (shown from the
//   scratchpad when it was there), then waits at most 0.25 s for sway to show
//   it focused.
#include "platform/Applications.h"

#include "platform/linux/WindowApplications.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"

namespace bridge::platform {

namespace {

constexpr double activationWait = 0.25;

std::vector<sway::Window> windowsOf(ProcessId pid) { return windowApplications::windowsOf(pid, sway::windows()); }

std::optional<RunningApplication> describe(ProcessId pid, std::vector<sway::Window> windows) {
    return windowApplications::describe(pid, std::move(windows), sway::windows);
}

}  // namespace

std::vector<std::string_view> electronMarkerPaths() { return {"resources/app.asar", "resources/app"}; }

std::optional<RunningApplication> frontmostApplication() {
    std::optional<sway::Window> focused = sway::focusedWindow();
    if (!focused || focused->pid <= 0) return std::nullopt;
    return describe(ProcessId(focused->pid), {*focused});
}

std::optional<RunningApplication> runningApplication(ProcessId pid) { return describe(pid, {}); }

void activateApplication(ProcessId pid, ActivationOptions /*other applications are never asked*/) {
    const std::vector<sway::Window> windows = windowsOf(pid);
    if (windows.empty() || !sway::focus(windows.front().id)) return;
    wayland::serveUntil([&] { return sway::focusedWindow().value_or(sway::Window{}).pid == pid; }, activationWait);
}

// Wayland has no activation policy and no launching of our own: a panel
// comes to the front as a new window of its own.
void setActivationPolicy(ActivationPolicy) {}
void finishLaunching() {}
void activateSelf() {}

std::optional<std::string> missingDesktopPart() { return std::nullopt; }

}  // namespace bridge::platform
