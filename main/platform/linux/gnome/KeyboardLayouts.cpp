// Keyboard layouts on GNOME. The bridge's keys reach the shell's seat by
// evdev code and are typed there with the user's layout; GTK and Qt take a
// shortcut such as Control+V by its key in the first ASCII-capable group of
// that layout whatever group is active. So the paste key is looked up in a
// US layout, whose keys stand where that group's do: the key that types "v"
// there is the key the toolkits take as V with Control.
// - The current layout and the ASCII-capable one are that US keymap.
// - Translation: key codes are X key codes; the modifier state's Command and
//   Control bits both mean Control, Shift and Caps Lock their own keys, Option
//   the third level (Mod5). Dead keys type nothing; the keyboard type is 0.
#include "platform/KeyboardLayouts.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/KeySymbols.h"

namespace bridge::platform {

struct InputSourceReference {
    xkb_keymap* keymap = nullptr;
};

struct KeyLayoutReference {
    xkb_keymap* keymap = nullptr;
};

namespace {

// Translation error for a key the keymap has no entry for.
constexpr std::int32_t noSuchKey = -50;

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

std::optional<InputSource> ourLayout() {
    xkb_keymap* keymap = usKeymap();
    if (!keymap) return std::nullopt;
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{keymap})};
}

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

xkb_mod_mask_t modifiersOf(xkb_keymap* keymap, std::uint32_t modifierState) {
    xkb_mod_mask_t mask = 0;
    if (modifierState & 0x01) mask |= maskOf(keymap, XKB_MOD_NAME_CTRL);  // Command
    if (modifierState & 0x02) mask |= maskOf(keymap, XKB_MOD_NAME_SHIFT);
    if (modifierState & 0x04) mask |= maskOf(keymap, XKB_MOD_NAME_CAPS);
    if (modifierState & 0x08) mask |= maskOf(keymap, "Mod5");  // Option: the third level
    if (modifierState & 0x10) mask |= maskOf(keymap, XKB_MOD_NAME_CTRL);
    return mask;
}

bool isDeadKey(xkb_keysym_t symbol) { return symbol >= 0xfe50 && symbol <= 0xfe8f; }

}  // namespace

std::optional<InputSource> currentKeyboardLayoutInputSource() { return ourLayout(); }

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() { return ourLayout(); }

std::optional<KeyLayout> keyLayoutData(const InputSource& source) {
    if (!source.reference || !source.reference->keymap) return std::nullopt;
    return KeyLayout{std::make_shared<const KeyLayoutReference>(KeyLayoutReference{source.reference->keymap})};
}

std::uint32_t keyboardType() { return 0; }

KeyTranslation translateKey(const KeyLayout& layout, std::uint16_t keyCode, std::uint16_t /*keyAction*/,
                            std::uint32_t modifierState, std::uint32_t /*keyboardType*/, std::uint32_t /*options*/,
                            std::uint32_t& deadKeyState, std::size_t maxCharacters) {
    deadKeyState = 0;
    KeyTranslation translation;
    if (!layout.reference || !layout.reference->keymap) return translation;
    xkb_keymap* keymap = layout.reference->keymap;
    if (keyCode < xkb_keymap_min_keycode(keymap) || keyCode > xkb_keymap_max_keycode(keymap)) {
        translation.status = noSuchKey;
        return translation;
    }
    translation.status = 0;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) return translation;
    xkb_state_update_mask(state, modifiersOf(keymap, modifierState), 0, 0, 0, 0, 0);
    const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state, keyCode);
    xkb_state_unref(state);
    if (symbol == XKB_KEY_NoSymbol || isDeadKey(symbol)) return translation;
    keySymbols::appendCharacters(translation.characters, symbol, maxCharacters);
    return translation;
}

}  // namespace bridge::platform
