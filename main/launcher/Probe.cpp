/*
 * Finds out which display services answer in the current session and gathers the findings in one
 * Offer. Each connection is tried only when its environment variable is set and not empty;
 * otherwise that part of the Offer keeps its default. Wayland is asked in this process through
 * listeners that fill a Registry, sway's socket by a bare connect, and the X server from a forked
 * child. Without their build macros, the Wayland and X11 probes are stubs that answer as if
 * nothing were there.
 */
#include "launcher/Probe.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef BRIDGE_LAUNCHER_WAYLAND
#include <wayland-client.h>
#endif
#ifdef BRIDGE_LAUNCHER_X11
#include <xcb/xcb.h>
#endif

namespace bridge::launcher {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    // The copy below includes the terminating zero, so a path exactly as long as sun_path is
    // refused too: with 108 bytes there, 107 characters still fit.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    const bool connected = ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(connection);
    return connected;
}

#ifdef BRIDGE_LAUNCHER_WAYLAND
struct Registry {
    std::set<std::string> globals;
    bool done = false;
};

// Runs during dispatch. The set keeps one entry per interface name, so two outputs both announced
// as wl_output count once.
void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<Registry*>(data)->globals.insert(interface);
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
void onDone(void* data, wl_callback*, uint32_t) { static_cast<Registry*>(data)->done = true; }

const wl_registry_listener registryListener{onGlobal, onGlobalRemove};
const wl_callback_listener doneListener{onDone};

// The compositor's globals, read up to its answer to a sync; a compositor
// that has not answered within two seconds, or after as many reads as a
// registry can take, counts as none.
std::optional<std::set<std::string>> waylandGlobals() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::nullopt;
    Registry registry;
    wl_registry* globals = wl_display_get_registry(display);
    wl_registry_add_listener(globals, &registryListener, &registry);
    // Requests are handled in order, so the answer to this sync arrives after the globals
    // announced for the registry request before it.
    wl_callback* done = wl_display_sync(display);
    wl_callback_add_listener(done, &doneListener, &registry);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool failed = false;
    // A read can be prepared only once the queue is empty, so queued events are dispatched first,
    // which may already set done.
    for (int reads = 0; !registry.done && !failed && reads < 1000; ++reads) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{wl_display_get_fd(display), POLLIN, 0};
        // A prepared read must end in a read or a cancel. The wait gets only the time left: 500 ms
        // in, poll waits at most 1500 ms more.
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            failed = true;
            continue;
        }
        failed = wl_display_read_events(display) != 0 || wl_display_dispatch_pending(display) < 0;
    }
    wl_callback_destroy(done);
    wl_registry_destroy(globals);
    wl_display_disconnect(display);
    if (!registry.done) return std::nullopt;
    return registry.globals;
}
#else
std::optional<std::set<std::string>> waylandGlobals() { return std::nullopt; }
#endif

#ifdef BRIDGE_LAUNCHER_X11
// The connection has no timeout of its own, and a hung X server would keep it
// waiting for its greeting: it is tried in a child, which is killed after two
// seconds (a hundred looks at it).
bool xServerAnswers() {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // xcb_connect reports failure through the connection's error state, not a null pointer.
        // The child leaves by _exit, so the parent's exit handlers and buffered output do not run
        // twice.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        ::_exit(xcb_connection_has_error(connection) == 0 ? 0 : 1);
    }
    int status = 0;
    for (int looks = 0; looks < 100; ++looks) {
        // WNOHANG answers 0 while the child still runs; a child ended by a signal counts as no
        // answer.
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::usleep(20'000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
}
#else
bool xServerAnswers() { return false; }
#endif

}  // namespace

Offer probeSession() {
    Offer offer;
    offer.waylandDisplay = variable("WAYLAND_DISPLAY");
    if (offer.waylandDisplay) offer.waylandGlobals = waylandGlobals();
    if (const std::optional<std::string> sway = variable("SWAYSOCK")) offer.swayIpc = socketAnswers(*sway);
    offer.display = variable("DISPLAY");
    if (offer.display) offer.displayAnswers = xServerAnswers();
    offer.currentDesktop = variable("XDG_CURRENT_DESKTOP");
    return offer;
}

}  // namespace bridge::launcher
