// Key translation on the simulated layouts: Command, dead keys, the buffer.
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using SimLayouts = test::DesktopTest;

// Translates single key presses and key sequences on simulated layouts and compares the
// characters, the status and the dead-key state. layoutData makes one layout the desktop's only
// one and reads its data back through the current input source, so the table cases and the
// composing test start from the same lookup. The table gives each press a fresh dead-key state,
// while the composing test carries one state from press to press. The last test changes the
// desktop's layouts after an input source was taken, and checks what old and new sources still
// yield.
constexpr std::uint16_t acuteKey = 14;  // types "´" and waits for the next key
constexpr std::uint16_t eKey = 15;
constexpr std::uint16_t aKey = 0;
constexpr std::uint16_t pairKey = 9;    // types "v" and a second unit

// A Key holds its plain text, an optional text for Command, whether it is dead, and the texts it
// yields after given dead keys. Only the E key lists the acute key, so acute then E gives one
// composed character, while acute then A has nothing to compose.
KeyboardLayout accentLayout() {
    KeyboardLayout layout;
    layout.name = "Accents";
    layout.keys[acuteKey] = Key{u"\u00B4", std::nullopt, true, {}};
    layout.keys[eKey] = Key{u"e", std::nullopt, false, {{acuteKey, u"\u00E9"}}};
    layout.keys[aKey] = Key{u"a", std::nullopt, false, {}};
    // Both texts are two UTF-16 units long, the second one being a letter and a combining accent.
    // That lets the buffer cases set a limit of 1 just below the length and a limit of 2 exactly
    // at it.
    layout.keys[pairKey] = Key{u"vv", u"v\u0301", false, {}};
    return layout;
}

// The layout data of a layout made current.
KeyLayout layoutData(KeyboardLayout layout) {
    // The whole list is replaced, so index 0 is the only valid current layout afterwards.
    desktop().layouts = {std::move(layout)};
    desktop().currentLayout = 0;
    // Both optionals are dereferenced unchecked, so the layout passed in must have data; one with
    // hasData false has no layout data to return.
    return *keyLayoutData(*currentKeyboardLayoutInputSource());
}

struct TranslateCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A function rather than a layout, so the layout is built when the case runs.
    KeyboardLayout (*layout)();
    std::uint16_t keyCode;
    std::uint32_t modifierState;
    std::uint32_t options;
    std::size_t maxCharacters;
    std::int32_t status;
    std::u16string typed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TranslateCase& c, std::ostream* out) { *out << c.name; }

class SimTranslate : public ::testing::TestWithParam<TranslateCase> {
protected:
    // The desktop outlives a single case, and layoutData replaces only its layouts and the current
    // index, so the rest is reset here.
    void SetUp() override { resetDesktop(); }
};

TEST_P(SimTranslate, TypesWhatTheLayoutSays) {
    const TranslateCase& c = GetParam();
    // Zero means that no dead key is pending; translateKey may change it, so it has to be a
    // variable.
    std::uint32_t deadKeyState = 0;
    KeyTranslation translation = translateKey(layoutData(c.layout()), c.keyCode, keyActionDown, c.modifierState,
                                              keyboardType(), c.options, deadKeyState, c.maxCharacters);
    // The status and the text are checked together because a failed translation must hand back no
    // characters: two units against a limit of 1 give -25340 and an empty text.
    EXPECT_EQ(translation.status, c.status);
    EXPECT_EQ(std::u16string(translation.characters.begin(), translation.characters.end()), c.typed);
}

// The cases tell the layouts apart by key code: on Dvorak key 47 types "v" and key 9 types "k",
// with Command held as well. The Command-QWERTY variant types "k" on key 9 too, but changes to "v"
// while Command is held.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimTranslate,
    ::testing::Values(
        TranslateCase{"UsVWithCommand", usLayout, 9, commandModifierState, translateNoDeadKeys, 4, 0, u"v"},
        TranslateCase{"UsPeriod", usLayout, 47, 0, translateNoDeadKeys, 4, 0, u"."},
        TranslateCase{"DvorakPeriodKeyTypesV", dvorakLayout, 47, commandModifierState, translateNoDeadKeys, 4, 0, u"v"},
        TranslateCase{"DvorakVKeyTypesK", dvorakLayout, 9, commandModifierState, translateNoDeadKeys, 4, 0, u"k"},
        TranslateCase{"CommandQwertyPlain", dvorakCommandQwertyLayout, 9, 0, translateNoDeadKeys, 4, 0, u"k"},
        TranslateCase{"CommandQwertyCommand", dvorakCommandQwertyLayout, 9, commandModifierState, translateNoDeadKeys,
                      4, 0, u"v"},
        TranslateCase{"NoVLayout", layoutWithoutV, 9, commandModifierState, translateNoDeadKeys, 4, 0, u"\u043C"},
        TranslateCase{"UnlistedKeyTypesNothing", usLayout, 10, 0, translateNoDeadKeys, 4, 0, u""},
        TranslateCase{"DeadKeyWithoutProcessingTypesItself", accentLayout, acuteKey, 0, translateNoDeadKeys, 4, 0,
                      u"\u00B4"},
        TranslateCase{"DeadKeyWithProcessingWaits", accentLayout, acuteKey, 0, 0, 4, 0, u""},
        TranslateCase{"CommandVariant", accentLayout, pairKey, commandModifierState, translateNoDeadKeys, 4, 0,
                      u"v\u0301"},
        TranslateCase{"TooLongForTheBuffer", accentLayout, pairKey, 0, translateNoDeadKeys, 1, -25340, u""},
        TranslateCase{"FitsExactly", accentLayout, pairKey, 0, translateNoDeadKeys, 2, 0, u"vv"}),
    [](const ::testing::TestParamInfo<TranslateCase>& info) { return std::string(info.param.name); });

TEST_F(SimLayouts, DeadKeyStateComposesTheNextKey) {
    KeyLayout layout = layoutData(accentLayout());
    std::uint32_t state = 0;
    auto type = [&](std::uint16_t key, std::uint32_t options) {
        // The state is captured by reference, so what one press leaves pending reaches the next
        // call.
        KeyTranslation t = translateKey(layout, key, keyActionDown, 0, 40, options, state, 4);
        return std::u16string(t.characters.begin(), t.characters.end());
    };
    EXPECT_EQ(type(acuteKey, 0), u"");
    // The dead key typed nothing but left a mark in the state; the E press below uses it up and
    // sets the state back to 0.
    EXPECT_NE(state, 0u);
    EXPECT_EQ(type(eKey, 0), u"\u00E9");
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(type(acuteKey, 0), u"");
    EXPECT_EQ(type(aKey, 0), u"\u00B4a");  // no composition: both characters
    // Without dead-key processing a pending state is never used.
    EXPECT_EQ(type(acuteKey, 0), u"");
    // The acute key is still pending here, so with processing on this press would give the
    // composed character instead of a plain "e".
    EXPECT_EQ(type(eKey, translateNoDeadKeys), u"e");
}

TEST_F(SimLayouts, SourcesKeepTheirLayoutAndMayLackData) {
    // Taken before the layouts are replaced, to show that a source goes on giving the layout it
    // was taken from.
    std::optional<InputSource> current = currentKeyboardLayoutInputSource();
    ASSERT_TRUE(current);
    KeyboardLayout noData = dvorakLayout();
    noData.hasData = false;
    // The current index is left alone and now picks the layout without data, while the
    // ASCII-capable index picks the US one.
    desktop().layouts = {noData, usLayout()};
    desktop().currentAsciiLayout = 1;

    std::optional<KeyLayout> kept = keyLayoutData(*current);
    ASSERT_TRUE(kept);
    std::uint32_t state = 0;
    EXPECT_EQ(translateKey(*kept, 9, keyActionDown, commandModifierState, 40, translateNoDeadKeys, state, 4).characters,
              std::vector<char16_t>{u'v'});
    EXPECT_EQ(keyLayoutData(*currentKeyboardLayoutInputSource()), std::nullopt);
    EXPECT_TRUE(keyLayoutData(*currentAsciiCapableKeyboardLayoutInputSource()));
    desktop().currentLayout.reset();
    // With no current layout there is no source at all, which differs from the source above that
    // exists but has no data.
    EXPECT_EQ(currentKeyboardLayoutInputSource(), std::nullopt);
    EXPECT_EQ(keyboardType(), 40u);
    EXPECT_TRUE(test::calledInOrder(desktop().calls, {"layout current", "layout data", "translate 9",
                                                         "layout ascii", "keyboardType"}));
}

}  // namespace
}  // namespace bridge::sim
