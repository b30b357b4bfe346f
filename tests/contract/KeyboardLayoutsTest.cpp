// Keyboard layouts as every desktop must translate them.
#include <optional>

#include <gtest/gtest.h>

#include "World.h"

namespace bridge::world {
namespace {

using KeyboardLayoutsContract = Contract;

// The key in the place of the U.S. "v" types "k" in Dvorak: the paste key
// must be looked up in the layout, never assumed.
TEST_F(KeyboardLayoutsContract, TheLayoutDecidesWhatAKeyTypes) {
    useKeyboardLayout("us");
    std::optional<std::uint16_t> vKey = keyTypingWithCommand(u"v");
    ASSERT_TRUE(vKey);

    useKeyboardLayout("dvorak");
    if (!followsTheUsersLayout()) {
        // The bridge's own keymap decides, and applications read its keys with it.
        platform::runLoopFor(0.1);
        EXPECT_EQ(typedWithCommand(*vKey), u"v");
        EXPECT_EQ(keyTypingWithCommand(u"v"), vKey);
        return;
    }
    EXPECT_TRUE(eventually([&] { return typedWithCommand(*vKey) == u"k"; }));
    std::optional<std::uint16_t> dvorakV = keyTypingWithCommand(u"v");
    ASSERT_TRUE(dvorakV);
    EXPECT_NE(*dvorakV, *vKey);
}

}  // namespace
}  // namespace bridge::world
