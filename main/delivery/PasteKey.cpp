#include "delivery/PasteKey.h"

#include <array>

#include "platform/Events.h"
#include "platform/KeyboardLayouts.h"
#include "platform/Names.h"

namespace bridge {

namespace {

constexpr std::uint16_t highestKeyCode = 127;
constexpr std::size_t translationBufferUnits = 4;
// Setting bit 0x20 folds "V" onto "v" and nothing else onto it.
constexpr char16_t lowerCaseBit = 0x20;
constexpr char16_t letterV = u'v';

bool typesV(const platform::KeyLayout& layout, std::uint16_t keyCode) {
    // Starts at zero for each key, so the translation of one code cannot affect that of the next.
    std::uint32_t deadKeyState = 0;
    const platform::KeyTranslation translation =
        platform::translateKey(layout, keyCode, platform::keyActionDown, platform::commandModifierState,
                               platform::keyboardType(), platform::translateNoDeadKeys, deadKeyState,
                               translationBufferUnits);
    // The size is tested before the index, so an empty translation never reads characters[0]. For
    // a capital V, 0x56 | 0x20 gives 0x76, which is u'v'.
    return translation.status == 0 && translation.characters.size() == 1 &&
           (translation.characters[0] | lowerCaseBit) == letterV;
}

}  // namespace

std::optional<std::uint16_t> pasteKeyCode() {
    const std::array sources = {platform::currentKeyboardLayoutInputSource(),
                                platform::currentAsciiCapableKeyboardLayoutInputSource()};
    for (const auto& source : sources) {
        if (!source) continue;
        auto layout = platform::keyLayoutData(*source);
        if (!layout) continue;
        for (std::uint16_t keyCode = 0; keyCode <= highestKeyCode; ++keyCode) {
            if (typesV(*layout, keyCode)) return keyCode;
        }
    }
    return std::nullopt;
}

std::uint64_t pasteKeyFlags(std::string_view role) {
    if (role == platform::roleTerminal) return platform::flagCommand | platform::flagShift;
    return platform::flagCommand;
}

}  // namespace bridge
