// Running applications and the workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Values.h"

namespace bridge::platform {

// What the application service says of one running application, read when asked.
struct RunningApplication {
    ProcessId pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleLocation;  // file-system path of the bundle
    bool terminated = false;
    // Stopped (by a signal, or held by a debugger): it answers nothing, and
    // what was sent to it waits until it is continued.
    bool stopped = false;
};

// What an Electron application carries, as paths relative to its bundle
// location, in the order they are looked for; one of them is enough. Each
// desktop packs Electron its own way: the framework inside a bundle, or the
// packed application (or its folder) in the resources beside the executable.
std::vector<std::string_view> electronMarkerPaths();

// The workspace's active application, or nothing.
std::optional<RunningApplication> frontmostApplication();

// The running application with this process id, or nothing.
std::optional<RunningApplication> runningApplication(ProcessId pid);

// How an application is brought forward: ignoring the other applications, so
// that it comes to the front even while another one is active.
enum class ActivationOptions {
    ignoringOtherApps = 2,
};

// Brings the application forward; the outcome is not reported.
void activateApplication(ProcessId pid, ActivationOptions options);

// How this process appears among the applications: as an accessory, with no
// menu bar or dock entry of its own, yet able to show a panel in front.
enum class ActivationPolicy {
    accessory = 1,
};

// This process's own application object, so that a modal panel can come to
// the front: its activation policy, launching, activation. A desktop without
// activation policies ignores the policy.
void setActivationPolicy(ActivationPolicy policy);
void finishLaunching();
void activateSelf();

// What the desktop lacks of its own that the window calls and the clipboard
// need (a part of the bridge the desktop loads itself, not installed or not
// yet active), as one line that says how to put it in place; nothing when
// every part is there. Without it the front application and the
// accessibility calls still answer, the window calls and the clipboard do
// not.
std::optional<std::string> missingDesktopPart();

}  // namespace bridge::platform
