// Which key pastes, in the layouts users have.
#include "delivery/PasteKey.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

// Checks pasteKeyCode() against keyboard layouts installed on the simulated desktop. Small helpers
// build layouts from key tables, a LayoutCase pairs a current and an ASCII-capable layout with the
// key code expected, and the parameterized test installs both and makes a single lookup. Two
// further tests start from the fixture's default desktop: one compares the exact sequence of
// system calls made by a lookup, the other switches layouts between two lookups. They share
// sim::desktop(), where the chosen layouts are indexes into its list.
sim::KeyboardLayout layoutOf(std::string name, std::map<std::uint16_t, sim::Key> keys) {
    sim::KeyboardLayout layout;
    layout.name = std::move(name);
    layout.keys = std::move(keys);
    return layout;
}

// Without a second argument the key has no output of its own for Command. CommandMappingDiffers
// gives both: key 3 types "v" plain but "x" with Command, key 40 the reverse kind, so 40 is the
// answer.
sim::Key typing(std::u16string plain, std::optional<std::u16string> command = std::nullopt) {
    return sim::Key{std::move(plain), std::move(command), false, {}};
}

// Built from the US layout, which does have a "v" on key 9, so that only the missing data can make
// the lookup pass over it.
sim::KeyboardLayout noData() {
    sim::KeyboardLayout layout = sim::usLayout();
    layout.hasData = false;
    return layout;
}

struct LayoutCase {
    const char* name;
    std::optional<sim::KeyboardLayout> current;
    std::optional<sim::KeyboardLayout> asciiCapable;
    std::optional<std::uint16_t> key;
};

void PrintTo(const LayoutCase& layoutCase, std::ostream* out) { *out << layoutCase.name; }

class PasteKey : public DesktopTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PasteKey, IsTheKeyThatTypesVWithCommand) {
    sim::Desktop& world = sim::desktop();
    // The indexes set below count from an empty list, and an absent parameter must mean that there
    // is no such source, so the desktop's initial layouts and both selections go first.
    world.layouts.clear();
    world.currentLayout.reset();
    world.currentAsciiLayout.reset();
    if (GetParam().current) {
        world.layouts.push_back(*GetParam().current);
        world.currentLayout = 0;
    }
    if (GetParam().asciiCapable) {
        world.layouts.push_back(*GetParam().asciiCapable);
        // The entry just added is the last one: index 1 behind a current layout, index 0 when
        // there is none, as in NoCurrentLayout.
        world.currentAsciiLayout = static_cast<int>(world.layouts.size()) - 1;
    }
    EXPECT_EQ(pasteKeyCode(), GetParam().key);
}

// A dead key on 33; key 34 types "v" only right after it.
sim::KeyboardLayout vAfterDeadKey() {
    sim::Key dead = typing(u"\u00B4");
    dead.dead = true;
    sim::Key next = typing(u"k");
    // A lookup that carried the dead key's state from code 33 into code 34 would see "v" here and
    // answer 34. The case expects no key, so each code has to be translated on its own.
    next.afterDeadKey[33] = u"v";
    return layoutOf("v after a dead key", {{33, dead}, {34, next}});
}

// A dead key that types "v" itself: with dead keys not processed it counts.
sim::KeyboardLayout deadV() {
    sim::Key dead = typing(u"v");
    dead.dead = true;
    return layoutOf("dead v", {{20, dead}});
}

// A current layout with a "v" wins even if the ASCII-capable one has it elsewhere, hence 47 and
// not 9 in CurrentBeforeAsciiCapable. In LowestCodeWins both keys match and 20 is expected; the
// order in the initializer does not matter, as std::map sorts by code. Output counts only when it
// is exactly one "v" or "V": with a combining accent or a space after it there are two units. Code
// 128 is one past the last code tried.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PasteKey,
    ::testing::Values(
        LayoutCase{"US", sim::usLayout(), sim::usLayout(), 9},
        LayoutCase{"Dvorak", sim::dvorakLayout(), sim::dvorakLayout(), 47},
        LayoutCase{"DvorakQwertyCommand", sim::dvorakCommandQwertyLayout(), sim::dvorakCommandQwertyLayout(), 9},
        LayoutCase{"CommandMappingDiffers",
                   layoutOf("command differs", {{3, typing(u"v", u"x")}, {40, typing(u"k", u"v")}}), std::nullopt, 40},
        LayoutCase{"UpperCaseV", layoutOf("upper", {{12, typing(u"V")}}), std::nullopt, 12},
        LayoutCase{"LowestCodeWins", layoutOf("two", {{30, typing(u"v")}, {20, typing(u"V")}}), std::nullopt, 20},
        LayoutCase{"CurrentBeforeAsciiCapable", sim::dvorakLayout(), sim::usLayout(), 47},
        LayoutCase{"NoVFallsBackToAsciiCapable", sim::layoutWithoutV(), sim::usLayout(), 9},
        LayoutCase{"NoCurrentLayout", std::nullopt, sim::dvorakLayout(), 47},
        LayoutCase{"CurrentWithoutDataFallsBack", noData(), sim::dvorakLayout(), 47},
        LayoutCase{"NoVAnywhere", sim::layoutWithoutV(), sim::layoutWithoutV(), std::nullopt},
        LayoutCase{"NoDataAnywhere", noData(), noData(), std::nullopt},
        LayoutCase{"NoSources", std::nullopt, std::nullopt, std::nullopt},
        LayoutCase{"TwoUnitsDoNotCount", layoutOf("vv", {{5, typing(u"vv")}}), std::nullopt, std::nullopt},
        LayoutCase{"LongOutputDoesNotCount", layoutOf("long", {{5, typing(u"vvvvv")}}), std::nullopt, std::nullopt},
        LayoutCase{"VAfterADeadKeyDoesNotCount", vAfterDeadKey(), std::nullopt, std::nullopt},
        LayoutCase{"DeadKeyTypingVCounts", deadV(), std::nullopt, 20},
        LayoutCase{"LettersNearVDoNotCount",
                   layoutOf("near", {{1, typing(u"w")}, {2, typing(u"u")}, {3, typing(u"\u0076\u0301")},
                                     {4, typing(u"\u0056\u0020")}, {5, typing(u"\u00F6")}, {6, typing(u"6")}}),
                   std::nullopt, std::nullopt},
        LayoutCase{"KeyAbove127DoesNotCount", layoutOf("high", {{128, typing(u"v")}}), std::nullopt, std::nullopt}));

TEST_F(DesktopTest, PasteKeyTakesBothSourcesFirstAndTheKeyboardTypeForEveryKey) {
    sim::desktop().layouts.push_back(sim::layoutWithoutV());
    // Index 1 is the layout just added, behind the one the desktop starts with.
    sim::desktop().currentLayout = 1;
    markCalls();

    EXPECT_EQ(pasteKeyCode(), 9);

    // Both sources are fetched before the data of the first is read. The whole list is compared,
    // so a missing, extra or reordered call fails the test.
    std::vector<std::string> expected = {"layout current", "layout ascii", "layout data"};
    // The current layout has no "v", so all 128 codes are tried, with the keyboard type asked
    // again before each: 256 calls.
    for (int key = 0; key <= 127; ++key) {
        expected.push_back("keyboardType");
        expected.push_back("translate " + std::to_string(key));
    }
    expected.push_back("layout data");
    // The second layout is searched from 0 again and the search stops at the first match, 9, which
    // makes ten translations.
    for (int key = 0; key <= 9; ++key) {
        expected.push_back("keyboardType");
        expected.push_back("translate " + std::to_string(key));
    }
    EXPECT_EQ(calls(), expected);
}

// Both lookups run in one process, so an answer kept from the first would still be 9 after the
// switch.
TEST_F(DesktopTest, PasteKeyFollowsALayoutSwitch) {
    EXPECT_EQ(pasteKeyCode(), 9);
    sim::desktop().layouts.push_back(sim::dvorakLayout());
    sim::desktop().currentLayout = 1;
    EXPECT_EQ(pasteKeyCode(), 47);
}

}  // namespace
}  // namespace bridge::test
