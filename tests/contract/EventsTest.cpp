// Input as every desktop must handle it: posted keys reach the focused
// application, the user's own presses move the counters, the pointer moves.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "World.h"
#include "support/PostedKeys.h"

namespace bridge::world {
namespace {

using namespace platform;
using EventsContract = Contract;
using test::postKey;

// The bridge's way of delivering text: its own clipboard, then Command and
// the layout's "v" key posted. Selections count UTF-16 units, so the emoji
// in front counts two.
TEST_F(EventsContract, PostedPasteKeyPastesOurClipboardOverTheSelection) {
    Application editor = startEditor("\xF0\x9F\x98\x80 hello world", {9, 5});
    clipboardClear();
    ASSERT_TRUE(clipboardSetString("there", plainTextType));
    std::optional<std::uint16_t> pasteKey = keyTypingWithCommand(u"v");
    ASSERT_TRUE(pasteKey);
    std::optional<Element> field = readAs<Element>(applicationElement(editor.pid), Attribute::focusedUIElement);
    ASSERT_TRUE(field);

    postKey(*pasteKey, flagCommand);

    EXPECT_TRUE(eventually(
        [&] { return readAs<std::string>(*field, Attribute::value) == "\xF0\x9F\x98\x80 hello there"; }));
    EXPECT_EQ(readAs<Range>(*field, Attribute::selectedTextRange), (Range{14, 0}));
}

TEST_F(EventsContract, TheUsersKeyPressesAndClicksMoveTheCounters) {
    startEditor("", {0, 0});
    const std::uint32_t keys = eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
    const std::uint32_t clicks = eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown);

    userTypes("abc");
    userClicks();

    if (!countsUserInput()) {
        // The user acted, and the counters can only say that someone may have;
        // once the user is quiet they stand still where the desktop tells that.
        EXPECT_FALSE(eventCountsExact());
        EXPECT_NE(eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown), keys);
        EXPECT_NE(eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown), clicks);
        if (!seesTheUserQuiet()) return;
        EXPECT_TRUE(eventually([] {
            const std::uint32_t quiet = eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
            return eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown) == quiet;
        }));
        return;
    }
    EXPECT_TRUE(eventCountsExact());
    EXPECT_TRUE(eventually([&] {
        return eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown) == keys + 3u;
    }));
    EXPECT_TRUE(eventually([&] {
        return eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown) == clicks + 1u;
    }));
}

TEST_F(EventsContract, WarpedPointerIsWhereItWasPut) {
    warpPointer(Point{40, 30});
    EXPECT_TRUE(eventually([] { return pointerLocation() == Point{40, 30}; }));
}

}  // namespace
}  // namespace bridge::world
