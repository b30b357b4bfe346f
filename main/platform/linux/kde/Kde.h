// What the bridge needs of KWin beside the clipboard and its scripting: fake
// input (org_kde_kwin_fake_input) for keys, clicks and moves, and the seat's
// keymap, which KWin reads our fake keys with. Both come on the process's
// Wayland connection (datacontrol/Wayland.h) when it opens.
//
// KWin offers fake input only to a client whose executable a desktop file
// names, in an applications folder, with
//     X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management
// (the package installs one for its bridge-kde).
#pragma once

#include <cstdint>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "fake-input-client-protocol.h"

struct wl_keyboard;

namespace bridge::platform::kde {

struct Devices {
    org_kde_kwin_fake_input* fakeInput = nullptr;
    std::uint32_t fakeInputVersion = 0;
    wl_keyboard* keyboard = nullptr;
    // The seat's keymap as KWin last sent it, or nullptr before it came.
    xkb_keymap* keymap = nullptr;
    // The modifier keys our fake keyboard holds down now (evdev codes).
    bool controlHeld = false;
    bool shiftHeld = false;
};

// The devices on the process's connection, or nothing when it has none.
Devices* devices();

// What the bridge needs from KWin and it does not offer, in one line ("" when
// everything is there): data-control, fake input (with how to be trusted for
// it) and KWin's scripting on the session bus.
std::string missingPieces();

}  // namespace bridge::platform::kde
