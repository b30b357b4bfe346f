// Keyboard layouts: which character a key types in the current layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace bridge::platform {

// Defined by the backend: one input source and its key layout data.
struct InputSourceReference;
struct KeyLayoutReference;

struct InputSource {
    std::shared_ptr<const InputSourceReference> reference;
};

// The key layout data of an input source.
struct KeyLayout {
    std::shared_ptr<const KeyLayoutReference> reference;
};

// The current keyboard layout input source, or nothing.
std::optional<InputSource> currentKeyboardLayoutInputSource();

// The current ASCII-capable keyboard layout input source, or nothing.
std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource();

// The source's key layout data, or nothing (no data, or no readable bytes).
std::optional<KeyLayout> keyLayoutData(const InputSource& source);

// The keyboard type of the current hardware keyboard. A desktop whose layouts
// do not depend on it answers 0, and its translateKey ignores the type.
std::uint32_t keyboardType();

// Translation parameters.
inline constexpr std::uint16_t keyActionDown = 0;
inline constexpr std::uint32_t commandModifierState = 1;  // the Command bit shifted right by 8
inline constexpr std::uint32_t translateNoDeadKeys = 1;

struct KeyTranslation {
    std::int32_t status = -1;            // 0: success
    std::vector<char16_t> characters;    // at most maxCharacters UTF-16 units
};

// Translates one key. deadKeyState is read and updated as the system does.
KeyTranslation translateKey(const KeyLayout& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                            std::uint32_t modifierState, std::uint32_t keyboardType, std::uint32_t options,
                            std::uint32_t& deadKeyState, std::size_t maxCharacters);

}  // namespace bridge::platform
