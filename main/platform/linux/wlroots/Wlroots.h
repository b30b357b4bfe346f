// What the bridge needs of a wlroots compositor beside the clipboard: a
// virtual keyboard with a keymap of our own for keys, a virtual pointer for
// clicks, both made on the process's Wayland connection (datacontrol/Wayland.h)
// when it opens. The virtual keyboard stays connected while the process runs:
// a wlroots seat without a keyboard has no active window and reports no focus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace bridge::platform::wlroots {

struct Devices {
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
    // An idle timeout of idleTimeoutMs on our seat: sway says "idle" once no
    // input has reached the seat for that long, and "resumed" at the next input.
    org_kde_kwin_idle* idleManager = nullptr;
    org_kde_kwin_idle_timeout* idleTimeout = nullptr;
    bool idle = false;              // the latest word was "idle"
    bool resumedSinceRead = false;  // a "resumed" came since takeResumed() last ran
};

// As short as the protocol allows: the seat reads as idle a moment after the
// user's last input, so a quiet stretch can be watched almost at once.
inline constexpr std::uint32_t idleTimeoutMs = 1;

// The devices on the process's connection, or nothing when it has none.
Devices* devices();

// What the bridge needs from the compositor and it does not offer, in one
// line ("" when everything is there): data-control, a virtual keyboard, a
// virtual pointer and sway's IPC socket.
std::string missingPieces();

// A millisecond timestamp for input requests, from one clock.
std::uint32_t inputTime();

}  // namespace bridge::platform::wlroots
