// Running applications on KDE Plasma's Wayland session, through KWin's
// scripting and /proc.
// - The frontmost application is the process of the active window.
// - Its bundle identifier is its windows' desktop file name (GTK's
//   application id, Qt's desktop file name) or Wayland app id, else the
//   desktop file GIO launched it from; its name is its command name; its
//   location the folder of its executable.
// - Activation makes its first window active (restored when minimised), then
//   waits at most 0.25 s for KWin to show it active.
#include "platform/Applications.h"

#include "platform/linux/WindowApplications.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/kde/KWin.h"

namespace bridge::platform {

namespace {

constexpr int activationChecks = 25;
constexpr double activationStep = 0.01;

std::vector<kwin::Window> windowsOf(ProcessId pid) { return windowApplications::windowsOf(pid, kwin::windows()); }

std::optional<RunningApplication> describe(ProcessId pid, std::vector<kwin::Window> windows) {
    return windowApplications::describe(pid, std::move(windows), kwin::windows);
}

}  // namespace

std::vector<std::string_view> electronMarkerPaths() { return {"resources/app.asar", "resources/app"}; }

std::optional<RunningApplication> frontmostApplication() {
    std::optional<kwin::Window> active = kwin::activeWindow();
    if (!active || active->pid <= 0) return std::nullopt;
    return describe(ProcessId(active->pid), {*active});
}

std::optional<RunningApplication> runningApplication(ProcessId pid) { return describe(pid, {}); }

void activateApplication(ProcessId pid, ActivationOptions /*other applications are never asked*/) {
    const std::vector<kwin::Window> windows = windowsOf(pid);
    if (windows.empty() || !kwin::activate(windows.front().number)) return;
    // KWin tells our connection nothing of an activation: its state is asked
    // again every 10 ms, 25 times at most.
    for (int check = 0; check < activationChecks; ++check) {
        if (kwin::activeWindow().value_or(kwin::Window{}).pid == pid) return;
        wayland::serveUntil([] { return false; }, activationStep);
    }
}

// Wayland has no activation policy and no launching of our own: a panel
// comes to the front as a new window of its own.
void setActivationPolicy(ActivationPolicy) {}
void finishLaunching() {}
void activateSelf() {}

std::optional<std::string> missingDesktopPart() { return std::nullopt; }

}  // namespace bridge::platform
