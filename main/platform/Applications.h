// Running applications and the workspace.
#pragma once

#include <optional>
#include <string>

#include "platform/Values.h"

namespace bridge::platform {

// What the application service says of one running application, read when asked.
struct RunningApplication {
    ProcessId pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleLocation;  // file-system path of the bundle
    bool terminated = false;
};

// The workspace's active application, or nothing.
std::optional<RunningApplication> frontmostApplication();

// The running application with this process id, or nothing.
std::optional<RunningApplication> runningApplication(ProcessId pid);

// Activation options.
inline constexpr int activateIgnoringOtherApps = 2;

// Brings the application forward; the outcome is not reported.
void activateApplication(ProcessId pid, int options);

// This process's own application object, so that a modal panel can come to the
// front: the activation policy (1: accessory), launching, activation.
inline constexpr int activationPolicyAccessory = 1;
void setActivationPolicy(int policy);
void finishLaunching();
void activateSelf();

}  // namespace bridge::platform
