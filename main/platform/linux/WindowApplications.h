// A running application told from its windows as a compositor lists them,
// and from /proc: the same on every Wayland desktop, whose windows are the
// compositor's records (each with the process's pid and an app id).
// - Its windows are those whose pid is the process's.
// - Its bundle identifier is the first of its windows' app ids that is not
//   empty, else the desktop file GIO launched it from; its name is its
//   command name; its location the folder of its executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Applications.h"
#include "platform/linux/Processes.h"

namespace bridge::platform::windowApplications {

template <typename Window>
std::vector<Window> windowsOf(ProcessId pid, std::vector<Window> all) {
    std::vector<Window> own;
    for (Window& window : all)
        if (window.pid == pid) own.push_back(std::move(window));
    return own;
}

template <typename Window>
std::optional<std::string> bundleIdentifier(ProcessId pid, const std::vector<Window>& windows) {
    for (const Window& window : windows)
        if (!window.appId.empty()) return window.appId;
    return processes::launchedDesktopFile(pid);
}

// The application of process `pid`, or nothing when there is no such
// process. `windows` are its windows where the caller has them already
// (the focused one); when empty, the compositor's list (`listWindows()`) is
// asked, and only for a process that runs.
template <typename Window, typename ListWindows>
std::optional<RunningApplication> describe(ProcessId pid, std::vector<Window> windows, ListWindows listWindows) {
    const std::optional<char> state = processes::state(pid);
    if (!state) return std::nullopt;
    if (windows.empty()) windows = windowsOf(pid, listWindows());
    RunningApplication application;
    application.pid = pid;
    application.bundleIdentifier = bundleIdentifier(pid, windows);
    application.localizedName = processes::commandName(pid);
    application.bundleLocation = processes::executableFolder(pid);
    application.terminated = *state == 'Z' || *state == 'X';
    application.stopped = processes::stoppedState(*state);
    return application;
}

}  // namespace bridge::platform::windowApplications
