#include "platform/linux/datacontrol/Wayland.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <wayland-client.h>

#include "platform/linux/Clock.h"
#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"

namespace bridge::platform::wayland {

namespace {

// The protocol versions we speak.
constexpr std::uint32_t seatVersion = 1;
constexpr std::uint32_t dataControlVersion = 2;

struct State {
    bool tried = false;
    bool clipboardOnly = false;
    Connection connection;
};

State& state() {
    static State current;
    return current;
}

// Kept in a function so that a part's registration, made while the program
// starts, never finds it unmade.
std::vector<Watcher>& watchers() {
    static std::vector<Watcher> registered;
    return registered;
}

double now() { return clocks::seconds(CLOCK_MONOTONIC); }

// A display in error names its error: a protocol error with the interface
// that raised it, else the errno that broke the socket.
void reportDisplayError(std::string_view call, wl_display* display) {
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        failures::report({std::string(call), long(code),
                          "protocol error of " + std::string(interface ? interface->name : "an unknown interface")});
        return;
    }
    failures::reportErrno(call, error);
}

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && !c->seat) {
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, seatVersion));
    } else if (which == zwlr_data_control_manager_v1_interface.name) {
        c->dataControlVersion = std::min(version, dataControlVersion);
        c->dataControl = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, c->dataControlVersion));
    }
    for (const Watcher& watcher : watchers())
        if (watcher.announced) watcher.announced(*c, name, interface, version);
}

void removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{announced, removed};

bool open(Connection& c, bool clipboardOnly) {
    c.clipboardOnly = clipboardOnly;
    c.display = wl_display_connect(nullptr);
    if (!c.display) {
        failures::reportErrno("wl_display_connect", errno);
        return false;
    }
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    if (wl_display_roundtrip(c.display) < 0 || !c.seat) {
        if (!c.seat && wl_display_get_error(c.display) == 0)
            failures::report({"wl_registry.global(wl_seat)", 0, "the compositor announces no seat"});
        else
            reportDisplayError("wl_display_roundtrip", c.display);
        wl_display_disconnect(c.display);
        c = Connection{};
        return false;
    }
    for (const Watcher& watcher : watchers())
        if (watcher.start) watcher.start(c);
    // What the parts asked for exists before anyone uses it: a wlroots seat
    // reports focus only once our keyboard is on it, and the clipboard's first
    // selection event is the clipboard as it was before us.
    if (wl_display_roundtrip(c.display) < 0) {
        reportDisplayError("wl_display_roundtrip", c.display);
        c.broken = true;
    }
    return true;
}

}  // namespace

void addWatcher(Watcher watcher) { watchers().push_back(watcher); }

Connection* connection() {
    State& s = state();
    if (!s.tried) {
        s.tried = true;
        if (!open(s.connection, s.clipboardOnly)) return nullptr;
    }
    if (!s.connection.display) return nullptr;
    return &s.connection;
}

void openForClipboardOnly() { state().clipboardOnly = true; }

void serve() {
    Connection* c = connection();
    if (!c || c->broken) return;
    // A display in error keeps its queue: it is served no more.
    while (wl_display_prepare_read(c->display) != 0) {
        if (wl_display_dispatch_pending(c->display) < 0) {
            reportDisplayError("wl_display_dispatch_pending", c->display);
            c->broken = true;
            return;
        }
    }
    wl_display_flush(c->display);
    pollfd readable{wl_display_get_fd(c->display), POLLIN, 0};
    if (::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN))
        wl_display_read_events(c->display);
    else
        wl_display_cancel_read(c->display);
    if (wl_display_dispatch_pending(c->display) < 0 || wl_display_get_error(c->display) != 0) {
        reportDisplayError("wl_display_dispatch_pending", c->display);
        c->broken = true;
    }
    wl_display_flush(c->display);
    for (const Watcher& watcher : watchers())
        if (watcher.served) watcher.served(*c);
}

bool serveUntil(const std::function<bool()>& done, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        // Time passes while we wait: each look at `done` reads afresh.
        reads::endStretch();
        serve();
        if (done()) return true;
        const double left = deadline - now();
        Connection* c = connection();
        if (left <= 0 || !c || c->broken) return false;
        std::vector<pollfd> waiting = waitSet();
        ::poll(waiting.data(), waiting.size(), std::max(1, int(left * 1000)));
    }
}

// A broken connection's descriptor would report its hang-up on every wait.
std::vector<pollfd> waitSet(std::vector<pollfd> first) {
    std::vector<pollfd> waiting = std::move(first);
    const State& s = state();
    if (s.tried && s.connection.display && !s.connection.broken)
        waiting.push_back({wl_display_get_fd(s.connection.display), POLLIN, 0});
    for (const Watcher& watcher : watchers())
        if (watcher.waitsOn) watcher.waitsOn(waiting);
    return waiting;
}

bool roundTrip() {
    Connection* c = connection();
    if (!c || c->broken) return false;
    if (wl_display_roundtrip(c->display) < 0) {
        reportDisplayError("wl_display_roundtrip", c->display);
        c->broken = true;
        return false;
    }
    for (const Watcher& watcher : watchers())
        if (watcher.served) watcher.served(*c);
    return true;
}

}  // namespace bridge::platform::wayland
