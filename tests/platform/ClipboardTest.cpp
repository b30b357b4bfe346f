// The simulated clipboard: types without data, a clipboard that cannot be read
// or written, the call log. What every desktop must keep is held by the
// contract tests (tests/contract/).
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using SimClipboard = test::DesktopTest;

// Copies exactly the characters of the view, without the terminating zero of a literal, so the
// stored data matches the text byte for byte.
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST_F(SimClipboard, ListedTypeWithoutDataYieldsNothing) {
    desktop().clipboard = {ClipboardItem{{ClipboardType{"com.example.promise", std::nullopt}}},
                           ClipboardItem{{ClipboardType{"public.utf8-plain-text", std::nullopt},
                                          ClipboardType{"public.html", bytes("<b>")}}},
                           ClipboardItem{{ClipboardType{"public.utf8-plain-text", bytes("third")}}}};
    EXPECT_EQ(clipboardItemTypes(0), (std::vector<std::string>{"com.example.promise"}));
    EXPECT_EQ(clipboardItemData(0, "com.example.promise"), std::nullopt);
    // The HTML beside it has data, but a type is answered only with its own data, never with that
    // of a neighbour.
    EXPECT_EQ(clipboardItemData(1, "public.utf8-plain-text"), std::nullopt);
    EXPECT_EQ(clipboardString(plainTextType), "third");  // the first item that has it with data
    EXPECT_EQ(clipboardText(), std::nullopt);          // the first item's plain text
}

TEST_F(SimClipboard, UnreadableGivesNothingAndUnwritableRefuses) {
    otherApplicationWritesClipboard("kept");
    desktop().clipboardReadable = false;
    // Nothing at all, as opposed to a count of 0, tells an unreadable clipboard from an empty one.
    EXPECT_EQ(clipboardItemCount(), std::nullopt);
    EXPECT_EQ(clipboardItemTypes(0), std::nullopt);
    EXPECT_EQ(clipboardString(plainTextType), std::nullopt);

    desktop().clipboardReadable = true;
    desktop().clipboardWritable = false;
    // Clearing still works while writing is refused, so a caller that clears first loses the old
    // contents even though its own write then fails.
    clipboardClear();
    EXPECT_FALSE(clipboardWriteItems({ClipboardItemContent{{{"public.utf8-plain-text", bytes("lost")}}}}));
    EXPECT_FALSE(clipboardSetString("lost", plainTextType));
    EXPECT_EQ(clipboardItemCount(), 0u);
    // One step for the other application's write and one for the clear account for the 2; the
    // refused writes leave the count alone.
    EXPECT_EQ(clipboardChangeCount(), 2);
}

TEST_F(SimClipboard, LogsCallsInTheDocumentedForms) {
    clipboardChangeCount();
    clipboardItemCount();
    clipboardItemTypes(0);
    clipboardItemData(0, "public.png");
    clipboardString(plainTextType);
    clipboardClear();
    // The log gives the number of items written, here 2, and none of their contents.
    clipboardWriteItems({ClipboardItemContent{}, ClipboardItemContent{}});
    // Only the type is logged, so the text itself does not show up in the expected entry.
    clipboardSetString("x", plainTextType);
    clipboardSetData({}, "org.nspasteboard.ConcealedType");
    EXPECT_EQ(desktop().calls, (std::vector<std::string>{
                                   "clipboard changeCount", "clipboard items", "clipboard types 0",
                                   "clipboard data 0 public.png", "clipboard string public.utf8-plain-text",
                                   "clipboard clear", "clipboard write 2",
                                   "clipboard setString public.utf8-plain-text",
                                   "clipboard setData org.nspasteboard.ConcealedType"}));
}

}  // namespace
}  // namespace bridge::sim
