// Running applications on an X11 desktop, through the window manager's EWMH
// properties and /proc. What an application record holds there is decided in
// X11.h.
#include "platform/Applications.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <X11/Xatom.h>
#include <unistd.h>

#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

using x11::Connection;

// How long an activation may take to show in _NET_ACTIVE_WINDOW, and how
// often it is asked for.
constexpr double activationWait = 0.25;
constexpr int activationAttempts = 2;

// How long a new window may take to be managed by the window manager.
constexpr double managementWait = 1.0;

std::string procPath(ProcessId pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The process's state letter from /proc/<pid>/stat, or nothing when there is
// no such process. The command name may hold spaces and parentheses, so the
// state is the first field after the last ')'.
std::optional<char> processState(ProcessId pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readFile(procPath(pid, "stat"));
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

// The window's pid, or nothing.
std::optional<ProcessId> pidOf(const std::optional<x11::Property>& read) {
    const auto pid = x11::cardinalOf(read);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<ProcessId>(*pid);
}

// The process's top-level windows, topmost first: the list, then the pids of
// all of them asked together.
std::vector<Window> windowsOf(ProcessId pid) {
    std::vector<Window> found;
    Connection* c = x11::connection();
    if (!c) return found;
    std::vector<Window> stacking = x11::windowListProperty(c->root, c->atoms.netClientListStacking);
    if (stacking.empty()) stacking = x11::windowListProperty(c->root, c->atoms.netClientList);
    std::vector<std::pair<Window, Atom>> asked;
    for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) asked.emplace_back(*window, c->atoms.netWmPid);
    const auto pids = x11::readProperties(asked);
    for (std::size_t index = 0; index < asked.size(); ++index)
        if (pidOf(pids[index]) == pid) found.push_back(asked[index].first);
    return found;
}

// The texts a window holds that name its application, NULs cut off, empty
// ones as none.
std::optional<std::string> nonEmptyText(const std::optional<x11::Property>& read) {
    auto text = x11::textOf(read);
    if (!text || text->empty()) return std::nullopt;
    if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    return text;
}

// The class part of WM_CLASS (two texts, each ending in a NUL).
std::optional<std::string> windowClass(const std::optional<x11::Property>& read) {
    auto both = x11::textOf(read);
    if (!both) return std::nullopt;
    const auto end = both->find('\0');
    if (end == std::string::npos) return std::nullopt;
    std::string name = both->substr(end + 1);
    if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    if (name.empty()) return std::nullopt;
    return name;
}

// What a window tells of the application that owns it.
struct WindowFacts {
    std::optional<ProcessId> pid;
    std::optional<std::string> applicationId;  // GTK's
    std::optional<std::string> desktopFile;    // KDE's
    std::optional<std::string> windowClass;
};

// The facts of each window, all asked together: one round trip.
std::vector<WindowFacts> factsOf(const std::vector<Window>& windows) {
    std::vector<WindowFacts> facts(windows.size());
    Connection* c = x11::connection();
    if (!c) return facts;
    std::vector<std::pair<Window, Atom>> asked;
    for (Window window : windows)
        for (Atom property : {c->atoms.netWmPid, c->atoms.gtkApplicationId, c->atoms.kdeDesktopFile, c->atoms.wmClass})
            asked.emplace_back(window, property);
    const auto read = x11::readProperties(asked);
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const auto* of = &read[index * 4];
        facts[index] = WindowFacts{pidOf(of[0]), nonEmptyText(of[1]), nonEmptyText(of[2]), windowClass(of[3])};
    }
    return facts;
}

// A desktop file's id: its file name without ".desktop".
std::string desktopFileId(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// The desktop file GIO launched this very process from, told by its
// environment (a child inherits the variables, so the pid must match).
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

// The GTK application id, else the desktop file id, else the window class.
std::optional<std::string> bundleIdentifier(ProcessId pid, const std::vector<WindowFacts>& windows) {
    for (const WindowFacts& window : windows)
        if (window.applicationId) return window.applicationId;
    for (const WindowFacts& window : windows)
        if (window.desktopFile) return desktopFileId(*window.desktopFile);
    if (auto id = launchedDesktopFile(pid)) return id;
    for (const WindowFacts& window : windows)
        if (window.windowClass) return window.windowClass;
    return std::nullopt;
}

std::optional<std::string> localizedName(ProcessId pid, const std::vector<WindowFacts>& windows) {
    for (const WindowFacts& window : windows)
        if (window.windowClass) return window.windowClass;
    auto command = readFile(procPath(pid, "comm"));
    if (!command) return std::nullopt;
    while (!command->empty() && command->back() == '\n') command->pop_back();
    if (command->empty()) return std::nullopt;
    return command;
}

// The folder of the process's executable.
std::optional<std::string> bundleLocation(ProcessId pid) {
    char target[4096];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    std::string path(target, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The record for a process; `windows` are the facts of its windows when the
// caller knows them already (the frontmost one's), else they are looked up.
std::optional<RunningApplication> describe(ProcessId pid, std::vector<WindowFacts> windows) {
    const std::optional<char> state = processState(pid);
    if (!state) return std::nullopt;
    if (windows.empty()) windows = factsOf(windowsOf(pid));
    RunningApplication application;
    application.pid = pid;
    application.bundleIdentifier = bundleIdentifier(pid, windows);
    application.localizedName = localizedName(pid, windows);
    application.bundleLocation = bundleLocation(pid);
    application.terminated = *state == 'Z' || *state == 'X';
    return application;
}

}  // namespace

namespace x11 {

bool sendActivationRequest(Window target) {
    Connection* c = x11::connection();
    if (!c) return false;
    const std::optional<Window> active = x11::windowProperty(c->root, c->atoms.netActiveWindow);
    const std::optional<Time> now = x11::serverTime();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = c->atoms.netActiveWindow;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager, which window managers obey
    message.xclient.data.l[1] = static_cast<long>(now.value_or(CurrentTime));
    message.xclient.data.l[2] = static_cast<long>(active.value_or(None));
    ErrorTrap trap;
    XSendEvent(c->display, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    return !trap.failed();
}

void activateWindow(Window target) {
    Connection* c = x11::connection();
    if (!c) return;
    // A window just shown is asked for only once the window manager manages it.
    const auto managed = [&] {
        const std::vector<Window> clients = x11::windowListProperty(c->root, c->atoms.netClientList);
        return std::find(clients.begin(), clients.end(), target) != clients.end();
    };
    if (!x11::waitUntil(managed, x11::monotonicNow() + managementWait, -1, true)) return;
    const auto isActive = [&] { return x11::windowProperty(c->root, c->atoms.netActiveWindow) == target; };
    // The window manager drops a request older than its own latest focus
    // change; one that came in between is answered by a second request.
    for (int attempt = 0; attempt < activationAttempts && !isActive(); ++attempt) {
        if (!sendActivationRequest(target)) return;
        x11::waitUntil(isActive, x11::monotonicNow() + activationWait);
    }
}

}  // namespace x11

// An Electron application on Linux is its executable with the resources
// folder beside it: the packed application (app.asar), or the application's
// folder where it ships unpacked. Chromium and other programs carry neither.
std::vector<std::string_view> electronMarkerPaths() {
    return {"resources/app.asar", "resources/app"};
}

std::optional<RunningApplication> frontmostApplication() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    // Two round trips: the active window, then all it tells of its owner.
    // Inside a request, what a capture or a delivery asks next comes with
    // them, kept for the stretch of reads (ReadScope.h): the lists of
    // clients, and each client's pid.
    const bool keeping = reads::currentStretch().has_value();
    std::vector<std::pair<Window, Atom>> rootAsked{{c->root, c->atoms.netActiveWindow}};
    if (keeping) {
        rootAsked.emplace_back(c->root, c->atoms.netClientListStacking);
        rootAsked.emplace_back(c->root, c->atoms.netClientList);
    }
    const auto rootRead = x11::readProperties(rootAsked);
    const auto active = x11::windowOf(rootRead[0]);
    if (!active) return std::nullopt;
    if (keeping) {
        std::vector<std::pair<Window, Atom>> asked;
        for (Atom property : {c->atoms.netWmPid, c->atoms.gtkApplicationId, c->atoms.kdeDesktopFile, c->atoms.wmClass})
            asked.emplace_back(*active, property);
        for (std::size_t list = 1; list < rootRead.size(); ++list)
            for (Window window : x11::windowListOf(rootRead[list])) asked.emplace_back(window, c->atoms.netWmPid);
        x11::readProperties(asked);
    }
    std::vector<WindowFacts> facts = factsOf({*active});
    const auto pid = facts.front().pid;
    if (!pid) return std::nullopt;
    return describe(*pid, std::move(facts));
}

std::optional<RunningApplication> runningApplication(ProcessId pid) { return describe(pid, {}); }

void activateApplication(ProcessId pid, ActivationOptions /*other applications are never asked*/) {
    const std::vector<Window> windows = windowsOf(pid);
    if (!windows.empty()) x11::activateWindow(windows.front());
}

// X has no activation policy and no launching of our own: a panel comes to
// the front as a new top-level window of its own.
void setActivationPolicy(ActivationPolicy) {}
void finishLaunching() {}
void activateSelf() {}

}  // namespace bridge::platform
