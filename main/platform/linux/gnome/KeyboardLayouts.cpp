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
// The translation over those keymaps is the shared one (xkb/).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gnome/Shell.h"
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform::xkb {

namespace {

// The layout typed with where the shell does not tell its input sources.
constexpr const char* fallbackLayout = "us";

// Distinct layouts kept at most; a layout past them is not made.
constexpr std::size_t keptKeymapsLimit = 32;

using KeptKeymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

// The keymap of an input source's xkb layout ("us+dvorak") with the xkb
// options, made once and kept for the process's life (given back as it
// ends); nothing when xkb does not know the layout.
xkb_keymap* keymapOf(const std::string& xkbId, const std::vector<std::string>& options) {
    static std::map<std::string, KeptKeymap> kept;
    std::string joinedOptions;
    for (const std::string& option : options) joinedOptions += (joinedOptions.empty() ? "" : ",") + option;
    const std::string key = xkbId + "\n" + joinedOptions;
    if (const auto found = kept.find(key); found != kept.end()) return found->second.get();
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
    kept.emplace(key, KeptKeymap(made, xkb_keymap_unref));
    return made;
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

}  // namespace

xkb_keymap* layoutKeymap() {
    const std::optional<gnome::InputSources> told = gnome::inputSources();
    if (!told || !told->current) return keymapOf(fallbackLayout, {});
    return keymapOf(*told->current, told->options);
}

xkb_keymap* asciiCapableKeymap() {
    const std::optional<gnome::InputSources> told = gnome::inputSources();
    if (!told || told->sources.empty()) return keymapOf(fallbackLayout, {});
    for (const std::string& source : told->sources) {
        xkb_keymap* keymap = keymapOf(source, told->options);
        if (keymap && typesLatinLetters(keymap)) return keymap;
    }
    return nullptr;
}

}  // namespace bridge::platform::xkb
