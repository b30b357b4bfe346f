// Keyboard layouts over the keymap a display server's half supplies
// (xkb::layoutKeymap).
// - The current layout and the ASCII-capable one are the keymaps the half
//   supplies for each (xkb::layoutKeymap, xkb::asciiCapableKeymap); nothing
//   when the half has no keymap.
// - A layout holds its keymap: the half may change to another while it is in
//   use, and a layout switch is seen on the next delivery, which asks anew.
// - Translation: key codes are X key codes; the modifier state's Command and
//   Control bits both mean Control, Shift and Caps Lock their own keys, Option
//   the third level (Mod5). Dead keys type nothing; the keyboard type is 0.
#include "platform/KeyboardLayouts.h"

#include <memory>

#include "platform/linux/KeySymbols.h"
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform {

using HeldKeymap = std::shared_ptr<xkb_keymap>;

struct InputSourceReference {
    HeldKeymap keymap;
};

struct KeyLayoutReference {
    HeldKeymap keymap;
};

namespace {

// Translation error for a key the keymap has no entry for.
constexpr std::int32_t noSuchKey = -50;

std::optional<InputSource> supplied(xkb_keymap* keymap) {
    if (!keymap) return std::nullopt;
    HeldKeymap held(xkb_keymap_ref(keymap), xkb_keymap_unref);
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{std::move(held)})};
}

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

xkb_mod_mask_t modifiersOf(xkb_keymap* keymap, std::uint32_t modifierState) {
    const keySymbols::HeldModifiers held = keySymbols::heldModifiers(modifierState);
    xkb_mod_mask_t mask = 0;
    if (held.control) mask |= maskOf(keymap, XKB_MOD_NAME_CTRL);
    if (held.shift) mask |= maskOf(keymap, XKB_MOD_NAME_SHIFT);
    if (held.capsLock) mask |= maskOf(keymap, XKB_MOD_NAME_CAPS);
    if (held.thirdLevel) mask |= maskOf(keymap, "Mod5");
    return mask;
}

}  // namespace

std::optional<InputSource> currentKeyboardLayoutInputSource() { return supplied(xkb::layoutKeymap()); }

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() {
    return supplied(xkb::asciiCapableKeymap());
}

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
    xkb_keymap* keymap = layout.reference->keymap.get();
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
    if (symbol == XKB_KEY_NoSymbol) return translation;
    keySymbols::appendCharacters(translation.characters, symbol, maxCharacters);
    return translation;
}

}  // namespace bridge::platform
