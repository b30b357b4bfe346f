// The characters a key types, the same on every display server once its
// symbol is known: xkbcommon's character for the symbol, in UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace bridge::platform::keySymbols {

// Appends the symbol's character (none for a symbol that types nothing),
// keeping at most `maxCharacters` units.
inline void appendCharacters(std::vector<char16_t>& into, xkb_keysym_t symbol, std::size_t maxCharacters) {
    std::uint32_t code = xkb_keysym_to_utf32(symbol);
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
