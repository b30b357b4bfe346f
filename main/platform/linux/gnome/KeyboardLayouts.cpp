// Keyboard layouts on GNOME. The bridge's keys reach the shell's seat by
// evdev code and are typed there with the user's layout; GTK and Qt take a
// shortcut such as Control+V by its key in the first ASCII-capable group of
// that layout whatever group is active. So the paste key is looked up in a
// US layout, whose keys stand where that group's do: the key that types "v"
// there is the key the toolkits take as V with Control. The translation over
// that keymap is the shared one (xkb/).
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform::xkb {

namespace {

constexpr xkb_rule_names usNames{"evdev", "pc105", "us", "", ""};

// Made once, kept for the process's life.
xkb_keymap* usKeymap() {
    static xkb_keymap* keymap = [] () -> xkb_keymap* {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context) return nullptr;
        xkb_keymap* made = xkb_keymap_new_from_names(context, &usNames, XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_context_unref(context);
        return made;
    }();
    return keymap;
}

}  // namespace

xkb_keymap* layoutKeymap() { return usKeymap(); }

}  // namespace bridge::platform::xkb
