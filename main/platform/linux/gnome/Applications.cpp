// Running applications on GNOME, through the shell extension's windows and
// /proc.
// - The frontmost application is the process of the focused window; without
//   the extension, that of the frame AT-SPI marks active.
// - Its bundle identifier is its windows' Wayland app id, else the desktop
//   file GIO launched it from; its name its command name; its location the
//   folder of its executable.
// - Activation brings its first window to the front as the shell's own task
//   switcher does, then waits at most 0.25 s for the shell to show it focused.
#include "platform/Applications.h"

#include <glib.h>

#include "platform/linux/Clock.h"
#include "platform/linux/WindowApplications.h"
#include "platform/linux/gnome/ActiveFrame.h"
#include "platform/linux/gnome/Shell.h"

namespace bridge::platform {

namespace {

constexpr double activationWait = 0.25;
// Looks at the focus this often while it waits, so the wait is bounded by
// looks as well as by time.
constexpr double activationLook = 0.005;

std::vector<gnome::Window> windowsOf(ProcessId pid) { return windowApplications::windowsOf(pid, gnome::windows()); }

std::optional<RunningApplication> describe(ProcessId pid, std::vector<gnome::Window> windows) {
    return windowApplications::describe(pid, std::move(windows), gnome::windows);
}

}  // namespace

std::vector<std::string_view> electronMarkerPaths() { return {"resources/app.asar", "resources/app"}; }

std::optional<RunningApplication> frontmostApplication() {
    if (!gnome::reachable()) {
        std::optional<ProcessId> pid = gnome::activeFrameProcess();
        if (!pid) return std::nullopt;
        return describe(*pid, {});
    }
    std::optional<gnome::Window> focused = gnome::focusedWindow();
    if (!focused || focused->pid <= 0) return std::nullopt;
    return describe(ProcessId(focused->pid), {*focused});
}

std::optional<RunningApplication> runningApplication(ProcessId pid) { return describe(pid, {}); }

void activateApplication(ProcessId pid, ActivationOptions /*other applications are never asked*/) {
    const std::vector<gnome::Window> windows = windowsOf(pid);
    if (windows.empty() || !gnome::activate(windows.front().id)) return;
    const int looks = int(activationWait / activationLook);
    for (int look = 0; look < looks; ++look) {
        if (gnome::focusedWindow().value_or(gnome::Window{}).pid == pid) return;
        g_usleep(gulong(activationLook * 1e6));
    }
}

// Wayland has no activation policy and no launching of our own: a panel
// comes to the front as a new window of its own.
void setActivationPolicy(ActivationPolicy) {}
void finishLaunching() {}
void activateSelf() {}

// The shell's windows, keys and clipboard all come through the extension.
std::optional<std::string> missingDesktopPart() {
    std::string missing = gnome::missingExtension();
    if (missing.empty()) return std::nullopt;
    return missing;
}

}  // namespace bridge::platform
