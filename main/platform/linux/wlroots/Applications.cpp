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

#include "platform/linux/Processes.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"

namespace bridge::platform {

namespace {

constexpr double activationWait = 0.25;

std::vector<sway::Window> windowsOf(ProcessId pid) {
    std::vector<sway::Window> own;
    for (sway::Window& window : sway::windows())
        if (window.pid == pid) own.push_back(std::move(window));
    return own;
}

std::optional<std::string> bundleIdentifier(ProcessId pid, const std::vector<sway::Window>& windows) {
    for (const sway::Window& window : windows)
        if (!window.appId.empty()) return window.appId;
    return processes::launchedDesktopFile(pid);
}

std::optional<RunningApplication> describe(ProcessId pid, std::vector<sway::Window> windows) {
    const std::optional<char> state = processes::state(pid);
    if (!state) return std::nullopt;
    if (windows.empty()) windows = windowsOf(pid);
    RunningApplication application;
    application.pid = pid;
    application.bundleIdentifier = bundleIdentifier(pid, windows);
    application.localizedName = processes::commandName(pid);
    application.bundleLocation = processes::executableFolder(pid);
    application.terminated = *state == 'Z' || *state == 'X';
    application.stopped = processes::stoppedState(*state);
    return application;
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

}  // namespace bridge::platform
