// Keyboard layouts on KDE Plasma's Wayland session. KWin reads our fake keys
// with the seat's keymap, as it reads the user's keyboard: so the layout the
// paste key is looked up in is the keymap KWin last sent our seat's keyboard,
// and a layout the user switched to is looked up anew on every delivery.
// - The current layout and the ASCII-capable one are the seat keymap's first
//   layout; nothing before KWin sent one.
// - Translation: key codes are X key codes; the modifier state's Command and
//   Control bits both mean Control, Shift and Caps Lock their own keys, Option
//   the third level (Mod5). Dead keys type nothing; the keyboard type is 0.
#include "platform/KeyboardLayouts.h"

#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/KeySymbols.h"
#include "platform/linux/kde/Kde.h"

namespace bridge::platform {

// A layout holds its keymap: KWin may send another one while it is in use.
struct InputSourceReference {
    std::shared_ptr<xkb_keymap> keymap;
};

struct KeyLayoutReference {
    std::shared_ptr<xkb_keymap> keymap;
};

namespace {

// Translation error for a key the keymap has no entry for.
constexpr std::int32_t noSuchKey = -50;

std::optional<InputSource> seatLayout() {
    kde::Devices* c = kde::devices();
    if (!c || !c->keymap) return std::nullopt;
    std::shared_ptr<xkb_keymap> held(xkb_keymap_ref(c->keymap), xkb_keymap_unref);
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{std::move(held)})};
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

std::optional<InputSource> currentKeyboardLayoutInputSource() { return seatLayout(); }

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() { return seatLayout(); }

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
    if (symbol == XKB_KEY_NoSymbol || isDeadKey(symbol)) return translation;
    keySymbols::appendCharacters(translation.characters, symbol, maxCharacters);
    return translation;
}

}  // namespace bridge::platform
