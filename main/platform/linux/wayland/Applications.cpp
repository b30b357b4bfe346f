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

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "platform/linux/wayland/Sway.h"
#include "platform/linux/wayland/Wayland.h"

namespace bridge::platform {

namespace {

constexpr double activationWait = 0.25;

std::string procPath(ProcessId pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The process's state letter, or nothing when there is no such process. The
// command name may hold spaces and parentheses: the state follows the last ')'.
std::optional<char> processState(ProcessId pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readFile(procPath(pid, "stat"));
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

std::vector<sway::Window> windowsOf(ProcessId pid) {
    std::vector<sway::Window> own;
    for (sway::Window& window : sway::windows())
        if (window.pid == pid) own.push_back(std::move(window));
    return own;
}

std::string desktopFileId(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// The desktop file GIO launched this very process from (a child inherits the
// variables, so the pid must match).
std::optional<std::string> launchedDesktopFile(ProcessId pid) {
    auto environment = readFile(procPath(pid, "environ"));
    if (!environment) return std::nullopt;
    std::optional<std::string> file;
    std::optional<std::string> launchedPid;
    std::istringstream entries(*environment);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE=", 0) == 0) file = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE="));
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE_PID=", 0) == 0)
            launchedPid = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE_PID="));
    }
    if (!file || file->empty() || launchedPid != std::to_string(pid)) return std::nullopt;
    return desktopFileId(*file);
}

std::optional<std::string> bundleIdentifier(ProcessId pid, const std::vector<sway::Window>& windows) {
    for (const sway::Window& window : windows)
        if (!window.appId.empty()) return window.appId;
    return launchedDesktopFile(pid);
}

std::optional<std::string> localizedName(ProcessId pid) {
    auto command = readFile(procPath(pid, "comm"));
    if (!command) return std::nullopt;
    while (!command->empty() && command->back() == '\n') command->pop_back();
    if (command->empty()) return std::nullopt;
    return command;
}

std::optional<std::string> bundleLocation(ProcessId pid) {
    char target[4096];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    std::string path(target, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<RunningApplication> describe(ProcessId pid, std::vector<sway::Window> windows) {
    const std::optional<char> state = processState(pid);
    if (!state) return std::nullopt;
    if (windows.empty()) windows = windowsOf(pid);
    RunningApplication application;
    application.pid = pid;
    application.bundleIdentifier = bundleIdentifier(pid, windows);
    application.localizedName = localizedName(pid);
    application.bundleLocation = bundleLocation(pid);
    application.terminated = *state == 'Z' || *state == 'X';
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
