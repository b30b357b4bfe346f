// Running applications on an X11 desktop, through the window manager's EWMH
// properties and /proc. What an application record holds there is decided in
// X11.h.
#include "platform/Applications.h"

#include <algorithm>
#include <cstdio>

#include <X11/Xatom.h>

#include "platform/linux/Failures.h"
#include "platform/linux/Processes.h"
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

std::string windowName(Window window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// Said once: without a window manager there is no active window, and the
// bridge would answer every request as if no application were in front.
// The window manager tells that it runs by _NET_SUPPORTING_WM_CHECK on the
// root (EWMH).
void tellIfNoWindowManager(const std::optional<x11::Property>& supportingCheck) {
    if (x11::windowOf(supportingCheck)) return;
    const Connection* c = x11::connection();
    failures::tell(std::string("no window manager on display ") + (c ? DisplayString(c->display) : "") +
                   ": no window can be told to be in front");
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

// The GTK application id, else the desktop file id, else the window class.
std::optional<std::string> bundleIdentifier(ProcessId pid, const std::vector<WindowFacts>& windows) {
    for (const WindowFacts& window : windows)
        if (window.applicationId) return window.applicationId;
    for (const WindowFacts& window : windows)
        if (window.desktopFile) return processes::desktopFileId(*window.desktopFile);
    if (auto id = processes::launchedDesktopFile(pid)) return id;
    for (const WindowFacts& window : windows)
        if (window.windowClass) return window.windowClass;
    return std::nullopt;
}

std::optional<std::string> localizedName(ProcessId pid, const std::vector<WindowFacts>& windows) {
    for (const WindowFacts& window : windows)
        if (window.windowClass) return window.windowClass;
    return processes::commandName(pid);
}

// The record for a process; `windows` are the facts of its windows when the
// caller knows them already (the frontmost one's), else they are looked up.
std::optional<RunningApplication> describe(ProcessId pid, std::vector<WindowFacts> windows) {
    const std::optional<char> state = processes::state(pid);
    if (!state) return std::nullopt;
    if (windows.empty()) windows = factsOf(windowsOf(pid));
    RunningApplication application;
    application.pid = pid;
    application.bundleIdentifier = bundleIdentifier(pid, windows);
    application.localizedName = localizedName(pid, windows);
    application.bundleLocation = processes::executableFolder(pid);
    application.terminated = *state == 'Z' || *state == 'X';
    application.stopped = processes::stoppedState(*state);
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
    ErrorTrap trap("XSendEvent(_NET_ACTIVE_WINDOW)");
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
    if (!x11::waitUntil(managed, x11::monotonicNow() + managementWait, -1, true)) {
        failures::report(failures::Failure{"_NET_CLIENT_LIST", 0, "window " + windowName(target) +
                                                                      " not managed by the window manager within 1.0 s"});
        return;
    }
    const auto isActive = [&] { return x11::windowProperty(c->root, c->atoms.netActiveWindow) == target; };
    // The window manager drops a request older than its own latest focus
    // change; one that came in between is answered by a second request.
    for (int attempt = 0; attempt < activationAttempts && !isActive(); ++attempt) {
        if (!sendActivationRequest(target)) return;
        x11::waitUntil(isActive, x11::monotonicNow() + activationWait);
    }
    if (!isActive())
        failures::report(failures::Failure{"XSendEvent(_NET_ACTIVE_WINDOW)", 0,
                                           "window " + windowName(target) + " not active after " +
                                               std::to_string(activationAttempts) + " requests"});
}

}  // namespace x11

// An Electron application on Linux is its executable with the resources
// folder beside it: the packed application (app.asar), or the application's
// folder where it ships unpacked. Chromium and other programs carry neither.
std::vector<std::string_view> electronMarkerPaths() {
    return {"resources/app.asar", "resources/app"};
}

namespace {

// The root's properties asked, and with them, inside a request, what the
// window in front when the root was last read tells of its owner, and each
// client's pid then: while it stays in front, which is most often, one round
// trip has all of it (ReadScope.h keeps it for what asks next).
std::vector<std::optional<x11::Property>> rootWindows(Connection& c, const std::vector<std::pair<Window, Atom>>& rootAsked,
                                                      bool keeping) {
    if (!keeping) return x11::readProperties(rootAsked);
    std::vector<std::pair<Window, Atom>> asked = rootAsked;
    if (const auto active = x11::windowOf(x11::latestRootRead(c.atoms.netActiveWindow)))
        for (Atom property : {c.atoms.netWmPid, c.atoms.gtkApplicationId, c.atoms.kdeDesktopFile, c.atoms.wmClass})
            asked.emplace_back(*active, property);
    for (Atom list : {c.atoms.netClientListStacking, c.atoms.netClientList})
        for (Window window : x11::windowListOf(x11::latestRootRead(list))) asked.emplace_back(window, c.atoms.netWmPid);
    auto read = x11::readProperties(asked);
    read.resize(rootAsked.size());
    return read;
}

}  // namespace

std::optional<RunningApplication> frontmostApplication() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    // Two round trips at most: the active window, then all it tells of its
    // owner. Inside a request, what a capture or a delivery asks next comes
    // with them, kept for the stretch of reads (ReadScope.h): the lists of
    // clients, and each client's pid.
    // Whether a window manager runs comes in the same round trip.
    const bool keeping = reads::currentStretch().has_value();
    std::vector<std::pair<Window, Atom>> rootAsked{{c->root, c->atoms.netActiveWindow},
                                                   {c->root, c->atoms.netSupportingWmCheck}};
    if (keeping) {
        rootAsked.emplace_back(c->root, c->atoms.netClientListStacking);
        rootAsked.emplace_back(c->root, c->atoms.netClientList);
    }
    const auto rootRead = rootWindows(*c, rootAsked, keeping);
    const auto active = x11::windowOf(rootRead[0]);
    if (!active) {
        tellIfNoWindowManager(rootRead[1]);
        return std::nullopt;
    }
    if (keeping) {
        std::vector<std::pair<Window, Atom>> asked;
        for (Atom property : {c->atoms.netWmPid, c->atoms.gtkApplicationId, c->atoms.kdeDesktopFile, c->atoms.wmClass})
            asked.emplace_back(*active, property);
        for (std::size_t list = 2; list < rootRead.size(); ++list)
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

std::optional<std::string> missingDesktopPart() { return std::nullopt; }

}  // namespace bridge::platform
