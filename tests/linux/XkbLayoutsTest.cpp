// The keyboard layouts the Wayland halves share (platform/linux/xkb/), over
// keymaps this test supplies where a display server's half would supply its
// own, and the characters a key's symbol types on every Linux desktop.
// Needs no desktop: only xkbcommon and the system's keyboard descriptions.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/KeyboardLayouts.h"
#include "platform/linux/KeySymbols.h"
#include "platform/linux/xkb/Keymap.h"

namespace bridge::platform::xkb {

// What the display server's half would supply: set by each test.
xkb_keymap* suppliedKeymap = nullptr;

xkb_keymap* layoutKeymap() { return suppliedKeymap; }

xkb_keymap* asciiCapableKeymap() { return layoutKeymap(); }

}  // namespace bridge::platform::xkb

namespace bridge::platform {
namespace {

// X key codes: evdev's plus 8.
constexpr std::uint16_t keyQ = 16 + 8;
constexpr std::uint16_t keyEqual = 13 + 8;  // the dead acute on a German keyboard
constexpr std::uint16_t keyZ = 44 + 8;      // "y" on a German keyboard
constexpr std::uint16_t keyV = 47 + 8;

// Modifier states as the host sends them.
constexpr std::uint32_t command = 0x01;
constexpr std::uint32_t shift = 0x02;
constexpr std::uint32_t capsLock = 0x04;
constexpr std::uint32_t option = 0x08;
constexpr std::uint32_t control = 0x10;

xkb_keymap* keymapOf(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    return keymap;
}

std::u16string typed(const KeyLayout& layout, std::uint16_t keyCode, std::uint32_t modifiers,
                     std::int32_t* status = nullptr, std::size_t maxCharacters = 4) {
    std::uint32_t deadKeyState = 7;
    const KeyTranslation translation = translateKey(layout, keyCode, keyActionDown, modifiers, keyboardType(),
                                                    translateNoDeadKeys, deadKeyState, maxCharacters);
    EXPECT_EQ(deadKeyState, 0u);
    if (status) *status = translation.status;
    return std::u16string(translation.characters.begin(), translation.characters.end());
}

class SharedLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        us = keymapOf("us");
        german = keymapOf("de");
        if (!us || !german) GTEST_SKIP() << "no US or German keyboard description on this system (xkeyboard-config)";
    }
    void TearDown() override {
        xkb::suppliedKeymap = nullptr;
        if (us) xkb_keymap_unref(us);
        if (german) xkb_keymap_unref(german);
    }

    // The layout the shared part makes of the supplied keymap.
    KeyLayout layoutOf(xkb_keymap* keymap) {
        xkb::suppliedKeymap = keymap;
        const std::optional<InputSource> source = currentAsciiCapableKeyboardLayoutInputSource();
        EXPECT_TRUE(source);
        const std::optional<KeyLayout> layout = source ? keyLayoutData(*source) : std::nullopt;
        EXPECT_TRUE(layout);
        return layout.value_or(KeyLayout{});
    }

    xkb_keymap* us = nullptr;
    xkb_keymap* german = nullptr;
};

TEST_F(SharedLayouts, EachModifierBitMeansItsKey) {
    struct Case {
        const char* layout;
        std::uint16_t key;
        std::uint32_t modifiers;
        std::u16string characters;
    };
    const Case cases[] = {
        {"us", keyV, 0, u"v"},
        {"us", keyV, shift, u"V"},
        {"us", keyV, capsLock, u"V"},
        // Command and Control are Control, which changes no level.
        {"us", keyV, command, u"v"},
        {"us", keyV, control, u"v"},
        {"us", keyV, command | shift, u"V"},
        // Option is the third level.
        {"de", keyQ, 0, u"q"},
        {"de", keyQ, option, u"@"},
        {"de", keyZ, 0, u"y"},
        {"us", keyZ, 0, u"z"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.layout) + " key " + std::to_string(each.key) + " modifiers " +
                     std::to_string(each.modifiers));
        const KeyLayout layout = layoutOf(std::string(each.layout) == "us" ? us : german);
        std::int32_t status = -1;
        EXPECT_EQ(typed(layout, each.key, each.modifiers, &status), each.characters);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(SharedLayouts, ADeadKeyTypesNothingAndAKeyOutsideTheKeymapIsAnError) {
    const KeyLayout layout = layoutOf(german);
    std::int32_t status = -1;
    EXPECT_EQ(typed(layout, keyEqual, 0, &status), u"");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(typed(layout, 2, 0, &status), u"");
    EXPECT_EQ(status, -50);
    EXPECT_EQ(typed(layout, 0xffff, 0, &status), u"");
    EXPECT_EQ(status, -50);
    EXPECT_EQ(typed(layout, keyQ, 0, &status, 0), u"");
    EXPECT_EQ(status, 0);
}

// The half may drop its keymap for another (KWin sends the seat a new one on
// a layout switch) while a layout made from the old one is in use: that
// layout still types with the old keymap, and the next one with the new.
TEST_F(SharedLayouts, ALayoutHoldsItsKeymapWhenTheHalfChangesIt) {
    const KeyLayout before = layoutOf(us);
    xkb_keymap_unref(us);
    us = nullptr;
    const KeyLayout after = layoutOf(german);
    EXPECT_EQ(typed(before, keyZ, 0), u"z");
    EXPECT_EQ(typed(after, keyZ, 0), u"y");
}

TEST_F(SharedLayouts, NoKeymapIsNoLayout) {
    xkb::suppliedKeymap = nullptr;
    EXPECT_FALSE(currentKeyboardLayoutInputSource());
    EXPECT_FALSE(currentAsciiCapableKeyboardLayoutInputSource());
    EXPECT_FALSE(keyLayoutData(InputSource{}));
    EXPECT_EQ(typed(KeyLayout{}, keyV, 0), u"");
}

TEST(KeySymbols, ASymbolTypesItsCharacterInUtf16WithinTheLimit) {
    struct Case {
        xkb_keysym_t symbol;
        std::size_t maxCharacters;
        std::u16string characters;
    };
    const Case cases[] = {
        {XKB_KEY_v, 4, u"v"},
        {XKB_KEY_EuroSign, 4, u"€"},
        {0x0101f30d, 4, u"🌍"},           // beyond the BMP: a surrogate pair
        {0x0101f30d, 1, u"\xd83c"},         // cut at the limit
        {XKB_KEY_dead_acute, 4, u""},       // a dead key types nothing by itself
        {XKB_KEY_dead_circumflex, 4, u""},
        {XKB_KEY_Shift_L, 4, u""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.symbol);
        std::vector<char16_t> into;
        keySymbols::appendCharacters(into, each.symbol, each.maxCharacters);
        EXPECT_EQ(std::u16string(into.begin(), into.end()), each.characters);
    }
}

}  // namespace
}  // namespace bridge::platform
