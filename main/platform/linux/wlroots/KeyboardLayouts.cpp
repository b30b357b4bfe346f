// Keyboard layouts on a wlroots desktop. The bridge types on a virtual
// keyboard of its own, and an application reads each key with the keymap of
// the keyboard that sent it: so the layout the paste key is looked up in is
// our keyboard's keymap, whatever layout the user types with, and the paste
// key is always the key that types "v" there. Nothing when no keyboard could
// be made. The translation over that keymap is the shared one (xkb/).
#include "platform/linux/wlroots/Wlroots.h"
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform::xkb {

xkb_keymap* layoutKeymap() {
    wlroots::Devices* c = wlroots::devices();
    return c ? c->keymap : nullptr;
}

xkb_keymap* asciiCapableKeymap() { return layoutKeymap(); }

}  // namespace bridge::platform::xkb
