// Keyboard layouts on GNOME. The bridge's keys reach the shell's seat by
// evdev code and are typed there with the user's layout, which the shell's
// input sources tell (through the bridge's shell extension); GTK and Qt take
// a shortcut such as Control+V by its key in the current layout, or in the
// first ASCII-capable one where the current one types no Latin letters.
// - The current layout is the current input source's xkb layout and variant,
//   with the user's xkb options; the ASCII-capable one is the first input
//   source whose layout types every letter a-z without a modifier. A shell
//   that does not tell them (an extension of an earlier version) types with
//   a US layout as far as the bridge knows, which stands for both.
// - Each layout's keymap is made once and kept for the process's life; a
//   layout the user switched to is looked up anew on every delivery.
// - Translation: key codes are X key codes; the modifier state's Command and
//   Control bits both mean Control, Shift and Caps Lock their own keys, Option
//   the third level (Mod5). Dead keys type nothing; the keyboard type is 0.
#include "platform/KeyboardLayouts.h"

#include <map>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/KeySymbols.h"
#include "platform/linux/gnome/Shell.h"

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

// The layout typed with where the shell does not tell its input sources.
constexpr const char* fallbackLayout = "us";

// Distinct layouts kept at most; a layout past them is not made.
constexpr std::size_t keptKeymapsLimit = 32;

// The keymap of an input source's xkb layout ("us+dvorak") with the xkb
// options, made once and kept for the process's life; nothing when xkb does
// not know the layout.
xkb_keymap* keymapOf(const std::string& xkbId, const std::vector<std::string>& options) {
    static std::map<std::string, xkb_keymap*> kept;
    std::string joinedOptions;
    for (const std::string& option : options) joinedOptions += (joinedOptions.empty() ? "" : ",") + option;
    const std::string key = xkbId + "\n" + joinedOptions;
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= keptKeymapsLimit) return nullptr;
    const std::size_t plus = xkbId.find('+');
    const std::string layout = xkbId.substr(0, plus);
    const std::string variant = plus == std::string::npos ? "" : xkbId.substr(plus + 1);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* made = nullptr;
    if (context) {
        const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), joinedOptions.c_str()};
        made = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_context_unref(context);
    }
    kept.emplace(key, made);
    return made;
}

std::optional<InputSource> sourceOf(xkb_keymap* keymap) {
    if (!keymap) return std::nullopt;
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{keymap})};
}

// Whether the keymap's first group types every letter a-z without a modifier.
bool typesLatinLetters(xkb_keymap* keymap) {
    std::uint32_t letters = 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols);
        if (count == 1 && symbols[0] >= XKB_KEY_a && symbols[0] <= XKB_KEY_z)
            letters |= std::uint32_t(1) << (symbols[0] - XKB_KEY_a);
    }
    return letters == (std::uint32_t(1) << 26) - 1;
}

std::optional<InputSource> currentLayout() {
    const std::optional<gnome::InputSources> told = gnome::inputSources();
    if (!told || !told->current) return sourceOf(keymapOf(fallbackLayout, {}));
    return sourceOf(keymapOf(*told->current, told->options));
}

std::optional<InputSource> asciiCapableLayout() {
    const std::optional<gnome::InputSources> told = gnome::inputSources();
    if (!told || told->sources.empty()) return sourceOf(keymapOf(fallbackLayout, {}));
    for (const std::string& source : told->sources) {
        xkb_keymap* keymap = keymapOf(source, told->options);
        if (keymap && typesLatinLetters(keymap)) return sourceOf(keymap);
    }
    return std::nullopt;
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

std::optional<InputSource> currentKeyboardLayoutInputSource() { return currentLayout(); }

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() { return asciiCapableLayout(); }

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
