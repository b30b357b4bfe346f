// Keyboard layouts over one xkbcommon keymap, for the desktops where an
// application reads the bridge's keys with such a keymap (the Wayland
// desktops). The shared part (KeyboardLayouts.cpp beside this) answers all of
// platform/KeyboardLayouts.h; a display server's half supplies only where
// the keymap comes from.
#pragma once

#include <xkbcommon/xkbcommon.h>

namespace bridge::platform::xkb {

// Defined by the display server's half: the keymap the paste key is looked
// up in now, or nullptr when there is none (yet). The half keeps it alive
// until it has a new one; a layout made from it holds a reference of its own.
xkb_keymap* layoutKeymap();

// Defined by the display server's half: the keymap of the layout the toolkits
// take shortcuts from where the current one types no Latin letters (the
// first ASCII-capable one), kept alive as layoutKeymap's is. A half whose one
// keymap serves both answers layoutKeymap() again.
xkb_keymap* asciiCapableKeymap();

}  // namespace bridge::platform::xkb
