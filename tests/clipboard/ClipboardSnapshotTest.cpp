#include "clipboard/ClipboardSnapshot.h"

#include <gtest/gtest.h>

#include "Bridge.h"
#include "support/ClipboardItems.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using Snapshot = DesktopTest;

const std::string plain(platform::plainTextType);

TEST_F(Snapshot, KeepsEveryItemAndTypeWithDataInOrderAndWritesThemBack) {
    const std::string binary("\x00\xff\x89PNG\r\n", 7);
    sim::desktop().clipboard = {
        item({{plain, "two types"}, {"public.png", binary}}),
        item({{"com.example.promise", std::nullopt}}),  // yields nothing: an empty entry
        item({{"org.nspasteboard.ConcealedType", ""}, {"com.example.promise", std::nullopt},
              {"org.nspasteboard.TransientType", "t"}}),
    };

    ClipboardSnapshot snapshot = saveClipboard();

    ASSERT_EQ(snapshot.entries.size(), 3u);
    ASSERT_EQ(snapshot.entries[0].size(), 2u);
    EXPECT_EQ(snapshot.entries[0][0].type, plain);
    EXPECT_EQ(snapshot.entries[0][1].type, "public.png");
    EXPECT_EQ(snapshot.entries[0][1].data, bytes(binary));
    EXPECT_TRUE(snapshot.entries[1].empty());
    ASSERT_EQ(snapshot.entries[2].size(), 2u);
    EXPECT_EQ(snapshot.entries[2][0].type, "org.nspasteboard.ConcealedType");
    EXPECT_EQ(snapshot.entries[2][1].type, "org.nspasteboard.TransientType");
    EXPECT_EQ(byteSize(snapshot), 9u + binary.size() + 0u + 1u);

    sim::otherApplicationWritesClipboard("in between");
    const auto countBefore = sim::desktop().changeCount;
    restore(snapshot);

    EXPECT_EQ(clipboardContents(),
              (std::vector<std::vector<TypeData>>{
                  {{plain, "two types"}, {"public.png", binary}},
                  {},
                  {{"org.nspasteboard.ConcealedType", ""}, {"org.nspasteboard.TransientType", "t"}},
              }));
    EXPECT_EQ(sim::desktop().changeCount, countBefore + 1);  // one clearing, then one write
}

TEST_F(Snapshot, EmptyClipboardGivesAnEmptySnapshotAndRestoreOnlyClears) {
    ClipboardSnapshot snapshot = saveClipboard();
    EXPECT_TRUE(snapshot.entries.empty());
    sim::otherApplicationWritesClipboard("later");
    markCalls();

    restore(snapshot);

    EXPECT_TRUE(sim::desktop().clipboard.empty());
    EXPECT_EQ(calls(), (std::vector<std::string>{"clipboard clear"}));
}

TEST_F(Snapshot, ClipboardWithoutAnItemListIsEmptyOrNotListed) {
    sim::desktop().clipboard = {plainText("kept")};
    sim::desktop().clipboardReadable = false;
    EXPECT_TRUE(saveClipboard().entries.empty());
    EXPECT_FALSE(saveClipboardIfListed());

    sim::desktop().clipboardReadable = true;
    auto listed = saveClipboardIfListed();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->entries[0].size(), 1u);
}

TEST_F(Snapshot, GuardedRestoreLeavesAnotherWritersContent) {
    sim::desktop().clipboard = {plainText("the user's")};
    ClipboardSnapshot snapshot = saveClipboard();
    sim::otherApplicationWritesClipboard("our own change");
    const auto afterOwnChange = platform::clipboardChangeCount();

    sim::otherApplicationWritesClipboard("someone else's");
    EXPECT_FALSE(restoreIfUnchanged(snapshot, afterOwnChange));
    EXPECT_EQ(sim::clipboardText(), "someone else's");

    EXPECT_TRUE(restoreIfUnchanged(snapshot, platform::clipboardChangeCount()));
    EXPECT_EQ(sim::clipboardText(), "the user's");
}

TEST_F(Snapshot, ProbeSlotIsEmptiedWithTheProcessState) {
    probeClipboard() = saveClipboard();
    resetProcessState();
    EXPECT_FALSE(probeClipboard());
}

}  // namespace
}  // namespace bridge::test
