// The clipboard as every desktop must keep it: the change count moves with a
// clear and with every other application's write, never with our own writes
// after a clear, which is what lets the bridge tell whether someone else
// wrote while it held the clipboard.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "World.h"

namespace bridge::world {
namespace {

using namespace platform;
using ClipboardContract = Contract;

// The view is built from a C string and so ends at the first zero byte: a payload with a zero in
// the middle would be cut short there.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST_F(ClipboardContract, ClearAdvancesTheCountAndOurWritesAfterItDoNot) {
    if (!keepsSeveralClipboardTypes()) GTEST_SKIP() << "this desktop keeps a content of one type only";
    const std::int64_t before = clipboardChangeCount();
    clipboardClear();
    const std::int64_t cleared = clipboardChangeCount();
    EXPECT_NE(cleared, before);

    ASSERT_TRUE(clipboardWriteItems({ClipboardItemContent{{{std::string(plainTextType), bytes("one")},
                                                           {"org.example.custom", bytes("\x01\x02")}}},
                                     ClipboardItemContent{{{std::string(plainTextType), bytes("two")}}}}));
    EXPECT_TRUE(clipboardSetData({}, "org.nspasteboard.TransientType"));
    EXPECT_EQ(clipboardChangeCount(), cleared);

    EXPECT_EQ(clipboardItemCount(), 2u);
    EXPECT_EQ(clipboardItemTypes(0), (std::vector<std::string>{std::string(plainTextType), "org.example.custom",
                                                               "org.nspasteboard.TransientType"}));
    EXPECT_EQ(clipboardItemData(0, "org.example.custom"), bytes("\x01\x02"));
    EXPECT_EQ(clipboardItemData(0, "org.nspasteboard.TransientType"), Bytes{});
    EXPECT_EQ(clipboardItemData(1, plainTextType), bytes("two"));
    EXPECT_EQ(clipboardString(plainTextType), "one");
    EXPECT_EQ(clipboardItemTypes(2), std::nullopt);
}

TEST_F(ClipboardContract, SetStringMakesTheFirstItemAndReplacesItsType) {
    clipboardClear();
    const std::int64_t cleared = clipboardChangeCount();
    EXPECT_TRUE(clipboardSetString("a", plainTextType));
    EXPECT_TRUE(clipboardSetString("b", plainTextType));

    EXPECT_EQ(clipboardItemCount(), 1u);
    EXPECT_EQ(clipboardItemTypes(0), (std::vector<std::string>{std::string(plainTextType)}));
    EXPECT_EQ(clipboardString(plainTextType), "b");
    EXPECT_EQ(clipboardChangeCount(), cleared);
}

TEST_F(ClipboardContract, AnotherApplicationsCopyAdvancesTheCountAndIsRead) {
    clipboardClear();
    EXPECT_TRUE(clipboardSetString("mine", plainTextType));
    // Taken after our own write, so that a later difference can come only from the other
    // application.
    const std::int64_t mine = clipboardChangeCount();

    anotherApplicationCopies("theirs");

    EXPECT_TRUE(eventually([&] { return clipboardChangeCount() != mine; }));
    // Waited for separately, because the count may move before the new text can be read.
    EXPECT_TRUE(eventually([] { return clipboardString(plainTextType) == "theirs"; }));
    EXPECT_EQ(clipboardItemCount(), 1u);
}

// The guarded write goes ahead while nobody has written since the count it
// is given, and leaves another application's newer copy alone.
TEST_F(ClipboardContract, AGuardedWriteLeavesANewerCopy) {
    clipboardClear();
    EXPECT_TRUE(clipboardSetString("mine", plainTextType));
    const std::int64_t mine = clipboardChangeCount();
    const auto restored = [] {
        return std::vector<ClipboardItemContent>{ClipboardItemContent{{{std::string(plainTextType), bytes("restored")}}}};
    };
    ASSERT_TRUE(clipboardReplaceIfUnchanged(restored(), mine));
    EXPECT_EQ(clipboardString(plainTextType), "restored");
    const std::int64_t written = clipboardChangeCount();
    EXPECT_NE(written, mine);

    anotherApplicationCopies("theirs");
    EXPECT_TRUE(eventually([&] { return clipboardChangeCount() != written; }));

    EXPECT_FALSE(clipboardReplaceIfUnchanged(restored(), written));
    EXPECT_TRUE(eventually([] { return clipboardString(plainTextType) == "theirs"; }));
}

}  // namespace
}  // namespace bridge::world
