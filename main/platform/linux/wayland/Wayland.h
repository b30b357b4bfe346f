// The Wayland connection of a wlroots desktop: one connection for the process,
// opened on first use, with the compositor's privileged protocols the bridge
// needs. The seat's clipboard goes through data-control, keys through a
// virtual keyboard with a keymap of our own, clicks through a virtual
// pointer. The virtual keyboard stays connected while the process runs: a
// wlroots seat without a keyboard has no active window and reports no focus.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;

namespace bridge::platform::wayland {

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* dataControl = nullptr;
    std::uint32_t dataControlVersion = 0;
    zwlr_data_control_device_v1* dataDevice = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    // The keymap our keyboard uploaded, which the applications read our keys with.
    xkb_keymap* keymap = nullptr;
    // The modifiers our keyboard holds down now (xkb masks of `keymap`).
    std::uint32_t heldModifiers = 0;
    // Where our pointer was last put, in the compositor's global space.
    std::optional<std::pair<double, double>> pointerAt;
    // The connection failed (the compositor went away or refused a request).
    bool broken = false;
};

// The process's connection, or nothing when there is no Wayland display or it
// lacks the seat.
Connection* connection();
// Before the first connection(): it serves the clipboard only, without a
// virtual keyboard or pointer (the clipboard's keeper, which must not add a
// device to the user's seat).
void openForClipboardOnly();

// What the bridge needs from the compositor and it does not offer, in one
// line ("" when everything is there): data-control, a virtual keyboard, a
// virtual pointer and sway's IPC socket.
std::string missingPieces();

// Handles what the compositor has sent, without waiting, and sends what we
// queued; also keeps the clipboard's transfers to other clients going.
void serve();

// Serves until `done` holds or `seconds` pass; answers whether it held.
bool serveUntil(const std::function<bool()>& done, double seconds);

// The connection's descriptor to wait on beside others, or -1.
int descriptor();

// The descriptors the clipboard is writing to other clients, each to wait for
// writability; served by serve().
std::vector<int> pendingTransferDescriptors();

// Sends our queued requests and waits until the compositor has handled them.
bool roundTrip();

// A millisecond timestamp for input requests, from one clock.
std::uint32_t inputTime();

// The clipboard's part of serve(): transfers to other clients.
void serveClipboardTransfers();

// Listens to the seat's data device from its creation on: the selection as it
// is when the device is made comes at once, to no one if nobody listens yet.
void listenToDataDevice(zwlr_data_control_device_v1* device);

}  // namespace bridge::platform::wayland
