// What a key types, the same on every display server once its symbol is
// known: the modifiers the host's modifier state holds, and xkbcommon's
// character for the symbol, in UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace bridge::platform::keySymbols {

// The modifiers a key is typed with. The host's modifier state (the
// modifiers shifted right by 8) has bits for Command and Control, which both
// mean Control here, for Shift and Caps Lock, which are their own keys, and
// for Option, which is the third level (Mod5).
struct HeldModifiers {
    bool control = false;
    bool shift = false;
    bool capsLock = false;
    bool thirdLevel = false;
};

inline HeldModifiers heldModifiers(std::uint32_t modifierState) {
    HeldModifiers held;
    held.control = (modifierState & 0x01) || (modifierState & 0x10);  // Command, Control
    held.shift = modifierState & 0x02;
    held.capsLock = modifierState & 0x04;
    held.thirdLevel = modifierState & 0x08;  // Option
    return held;
}

// A dead key types nothing by itself: it changes the key after it.
inline bool isDeadKey(xkb_keysym_t symbol) { return symbol >= 0xfe50 && symbol <= 0xfe8f; }

// Appends the symbol's character (none for a symbol that types nothing, nor
// for a dead key), keeping at most `maxCharacters` units.
inline void appendCharacters(std::vector<char16_t>& into, xkb_keysym_t symbol, std::size_t maxCharacters) {
    std::uint32_t code = isDeadKey(symbol) ? 0 : xkb_keysym_to_utf32(symbol);
    if (code != 0) {
        if (code < 0x10000) {
            into.push_back(static_cast<char16_t>(code));
        } else {
            code -= 0x10000;
            into.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            into.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
    }
    if (into.size() > maxCharacters) into.resize(maxCharacters);
}

}  // namespace bridge::platform::keySymbols
