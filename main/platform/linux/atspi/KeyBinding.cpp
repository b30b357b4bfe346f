/*
 * Reduces a key binding to its accelerator, the text after the last semicolon, and parses that by
 * its first character: a leading "<" selects the bracketed form, anything else the plus-separated
 * one. Both parsers collect modifiers into a Chord, then pass it with the remaining text to
 * finished(), which builds the result. One unknown modifier name rejects the whole binding, so no
 * shortcut is reported with a modifier missing.
 */
#include "platform/linux/atspi/KeyBinding.h"

namespace bridge::platform::atspi {

namespace {

constexpr std::int64_t shiftBit = 1;
constexpr std::int64_t optionBit = 2;
constexpr std::int64_t controlBit = 4;
constexpr std::int64_t noCommandBit = 8;

struct Chord {
    // Kept apart from the bits because the result records Control's absence, not its presence.
    bool control = false;
    std::int64_t modifiers = 0;
};

// Adds one modifier by its name in either toolkit's spelling; false for a
// name that is none.
bool addModifier(std::string_view name, Chord& chord) {
    if (name == "Control" || name == "Ctrl" || name == "Primary") chord.control = true;
    else if (name == "Shift") chord.modifiers |= shiftBit;
    else if (name == "Alt" || name == "Mod1") chord.modifiers |= optionBit;
    else if (name == "Super" || name == "Hyper" || name == "Meta" || name == "Mod4") chord.modifiers |= controlBit;
    else return false;
    return true;
}

std::optional<MenuShortcut> finished(Chord chord, std::string_view key) {
    if (key.empty()) return std::nullopt;
    MenuShortcut shortcut;
    // "<Control><Shift>c" gives 1, "<Shift>F5" gives 1 | 8 = 9.
    shortcut.modifiers = chord.modifiers | (chord.control ? 0 : noCommandBit);
    shortcut.key = std::string(key);
    // Only a single ASCII letter is raised; longer names such as "F5" or "space" stay as written.
    if (shortcut.key.size() == 1 && shortcut.key[0] >= 'a' && shortcut.key[0] <= 'z')
        shortcut.key[0] = static_cast<char>(shortcut.key[0] - 'a' + 'A');
    return shortcut;
}

// "<Control><Shift>c"
std::optional<MenuShortcut> gtkForm(std::string_view accelerator) {
    Chord chord;
    while (!accelerator.empty() && accelerator.front() == '<') {
        const std::size_t close = accelerator.find('>');
        if (close == std::string_view::npos || !addModifier(accelerator.substr(1, close - 1), chord))
            return std::nullopt;
        accelerator.remove_prefix(close + 1);
    }
    return finished(chord, accelerator);
}

// "Ctrl+Shift+C"; the last part is the key, which may be "+" itself.
std::optional<MenuShortcut> qtForm(std::string_view accelerator) {
    Chord chord;
    for (;;) {
        const std::size_t plus = accelerator.find('+');
        // A plus in last place belongs to the key: "Ctrl++" first yields "Ctrl", then leaves "+",
        // which ends here as the key.
        if (plus == std::string_view::npos || plus + 1 == accelerator.size()) return finished(chord, accelerator);
        if (!addModifier(accelerator.substr(0, plus), chord)) return std::nullopt;
        accelerator.remove_prefix(plus + 1);
    }
}

}  // namespace

std::optional<MenuShortcut> menuShortcutOf(std::string_view binding) {
    std::string_view accelerator = binding;
    const std::size_t last = binding.rfind(';');
    if (last != std::string_view::npos) accelerator = binding.substr(last + 1);
    // front() below needs at least one character.
    if (accelerator.empty()) return std::nullopt;
    if (accelerator.front() == '<') return gtkForm(accelerator);
    return qtForm(accelerator);
}

}  // namespace bridge::platform::atspi
