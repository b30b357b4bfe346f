// Keyboard layouts on KDE Plasma's Wayland session. KWin reads our fake keys
// with the seat's keymap, as it reads the user's keyboard: so the layout the
// paste key is looked up in is the keymap KWin last sent our seat's keyboard,
// and a layout the user switched to is looked up anew on every delivery.
// Nothing before KWin sent one. The translation over that keymap is the
// shared one (xkb/), whose layouts hold the keymap they were made from.
#include "platform/linux/kde/Kde.h"
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform::xkb {

xkb_keymap* layoutKeymap() {
    kde::Devices* c = kde::devices();
    return c ? c->keymap : nullptr;
}

xkb_keymap* asciiCapableKeymap() { return layoutKeymap(); }

}  // namespace bridge::platform::xkb
