// The Wayland connection of a desktop whose compositor offers data-control
// (wlroots compositors, KWin): one connection for the process, opened on
// first use, with the seat and the data-control manager. The parts that need
// more of the compositor (the clipboard's device, a display server half's
// virtual keyboard) watch the connection: each binds the globals it wants as
// they are announced, starts on the connection when it opens, is served
// whenever the connection is, and names the descriptors it waits on, so that
// every wait of the process waits on the same set.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <poll.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

struct wl_display;
struct wl_registry;
struct wl_seat;

namespace bridge::platform::wayland {

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* dataControl = nullptr;
    std::uint32_t dataControlVersion = 0;
    // It serves the clipboard only, without a virtual keyboard or pointer (the
    // clipboard's keeper, which must not add a device to the user's seat).
    bool clipboardOnly = false;
    // The connection failed (the compositor went away or refused a request).
    bool broken = false;
};

// A part that watches the connection. Any hook may be left out.
struct Watcher {
    // A global the compositor announces, to bind when it is the part's.
    void (*announced)(Connection& connection, std::uint32_t name, const char* interface,
                      std::uint32_t version) = nullptr;
    // The connection has the seat: the part makes its objects. What it sends
    // is handled by the compositor before connection() answers.
    void (*start)(Connection& connection) = nullptr;
    // After every turn of serving: what the part keeps going (transfers).
    void (*served)(Connection& connection) = nullptr;
    // The descriptors the part waits on beside the connection's.
    void (*waitsOn)(std::vector<pollfd>& into) = nullptr;
};

// Adds a watcher, before the connection opens. Parts register theirs as the
// program starts:
//     const bool registered = (wayland::addWatcher({announced, start}), true);
void addWatcher(Watcher watcher);

// The process's connection, or nothing when there is no Wayland display or it
// lacks the seat.
Connection* connection();
// Before the first connection(): it serves the clipboard only.
void openForClipboardOnly();

// Handles what the compositor has sent, without waiting, and sends what we
// queued; then serves the watchers.
void serve();

// Serves until `done` holds or `seconds` pass; answers whether it held.
bool serveUntil(const std::function<bool()>& done, double seconds);

// What a wait of the process waits on: `first` (in that order, at the front),
// then the connection's descriptor (while it is whole) and the watchers'.
std::vector<pollfd> waitSet(std::vector<pollfd> first = {});

// Sends our queued requests and waits until the compositor has handled them.
bool roundTrip();

}  // namespace bridge::platform::wayland
