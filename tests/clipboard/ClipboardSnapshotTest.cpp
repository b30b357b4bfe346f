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
    // The explicit length is needed because the first byte is zero, which would otherwise end the
    // string at once.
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
    // A type that yields no data is dropped, while one with empty data is kept: three types go in,
    // two come out.
    ASSERT_EQ(snapshot.entries[2].size(), 2u);
    EXPECT_EQ(snapshot.entries[2][0].type, "org.nspasteboard.ConcealedType");
    EXPECT_EQ(snapshot.entries[2][1].type, "org.nspasteboard.TransientType");
    // Only data counts towards the size, not type names: 9 + 7 + 0 + 1 = 17.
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
    // Marking here keeps the earlier save and foreign write out of the compared call list.
    markCalls();

    restore(snapshot);

    EXPECT_TRUE(sim::desktop().clipboard.empty());
    EXPECT_EQ(calls(), (std::vector<std::string>{"clipboard clear"}));
}

// An unreadable clipboard looks empty to saveClipboard; only saveClipboardIfListed tells the two
// apart, by answering no snapshot.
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
    // This count stands for the last change the caller knows of; the next write moves past it, so
    // the first guarded restore must refuse.
    const auto afterOwnChange = platform::clipboardChangeCount();

    sim::otherApplicationWritesClipboard("someone else's");
    EXPECT_FALSE(restoreIfUnchanged(snapshot, afterOwnChange));
    EXPECT_EQ(sim::clipboardText(), "someone else's");

    // A refused restore leaves the snapshot usable, so it succeeds once the current count is
    // passed.
    EXPECT_TRUE(restoreIfUnchanged(snapshot, platform::clipboardChangeCount()));
    EXPECT_EQ(sim::clipboardText(), "the user's");
}

// Password managers and clipboard tools write the markers too: only the exact
// shape of a delivery's write is waited for as another bridge's paste, and
// even that is the user's clipboard once nobody puts anything back over it.
TEST_F(Snapshot, OnlyAPasteInADeliverysShapeIsWaitedForAndALeftoverIsTheUsers) {
    const std::string transient(transientClipboardType);
    const std::string concealed(concealedClipboardType);
    struct Case {
        const char* name;
        std::vector<sim::ClipboardItem> clipboard;
        bool waited;
    };
    const std::vector<Case> cases = {
        {"PasswordManagersSecret", {item({{plain, "hunter2"}, {concealed, ""}, {transient, ""}, {"x-kde-passwordManagerHint", "secret"}, {"com.example.vault", "id"}})}, false},
        {"ToolsMarkerWithData", {item({{plain, "note"}, {transient, "1"}})}, false},
        {"MarkedImage", {item({{"image/png", "\x89PNG"}, {transient, ""}, {concealed, ""}})}, false},
        {"MarkedTextBesideAnotherItem", {item({{plain, "a"}, {transient, ""}, {concealed, ""}}), plainText("b")}, false},
        {"ConcealedTextAlone", {item({{plain, "hunter2"}, {concealed, ""}})}, false},
        {"DeliverysShape", {item({{plain, "theirs"}, {transient, ""}, {concealed, ""}})}, true},
        {"DeliverysShapeAsLinuxServesIt",
         {item({{plain, "theirs"}, {transient, ""}, {"x-kde-passwordManagerHint", "secret"}, {"TEXT", "theirs"}, {"text/plain;charset=utf-8", "theirs"}})},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sim::desktop().clipboard = c.clipboard;
        const auto before = clipboardContents();
        const double start = platform::systemUptime();

        SavedClipboard saved = saveUsersClipboard();

        ASSERT_TRUE(saved.snapshot);
        EXPECT_EQ(platform::systemUptime() - start >= anotherPasteWaitSeconds, c.waited);
        restore(*saved.snapshot);
        EXPECT_EQ(clipboardContents(), before);
    }
}

TEST_F(Snapshot, AnotherBridgesPasteIsWaitedForAndItsRestoreSaved) {
    sim::desktop().clipboard = {plainText("the user's")};
    sim::anotherBridgePastes("theirs");

    SavedClipboard saved = saveUsersClipboard();

    ASSERT_TRUE(saved.snapshot);
    EXPECT_EQ(*saved.snapshot, (ClipboardSnapshot{{{{plain, bytes("the user's")}}}}));
}

// The turn runs from the save to the restore: a bridge that holds it past the
// wait is refused, one that gives it back in time is waited for, and a
// desktop without turns goes on as before.
TEST_F(Snapshot, TheClipboardsTurnIsWaitedForAndHeldUntilTheSaveIsDropped) {
    using Holder = sim::Desktop::TurnHolder;
    sim::desktop().clipboard = {plainText("the user's")};
    sim::desktop().clipboardTurn = Holder::anotherBridge;
    const double start = platform::systemUptime();
    SavedClipboard refused = saveUsersClipboard();
    EXPECT_FALSE(refused.snapshot);
    EXPECT_EQ(refused.refusal, SaveRefusal::anotherPaste);
    EXPECT_GE(platform::systemUptime() - start, clipboardTurnWaitSeconds);
    EXPECT_EQ(sim::desktop().clipboardTurn, Holder::anotherBridge);

    sim::schedule(0.5, "the other bridge is done", [] { sim::desktop().clipboardTurn = Holder::nobody; });
    {
        SavedClipboard saved = saveUsersClipboard();
        ASSERT_TRUE(saved.snapshot);
        EXPECT_EQ(sim::desktop().clipboardTurn, Holder::us);
        SavedClipboard moved = std::move(saved);
        EXPECT_EQ(sim::desktop().clipboardTurn, Holder::us);
    }
    EXPECT_EQ(sim::desktop().clipboardTurn, Holder::nobody);

    sim::desktop().clipboardTurnsArranged = false;
    EXPECT_TRUE(saveUsersClipboard().snapshot);
}

// An owner that lists only types it cannot give (X11 targets of another
// format) would be saved as an empty item, and the restore would clear it.
TEST_F(Snapshot, ASaveThatGotNoTypesDataIsRefused) {
    sim::desktop().clipboard = {item({{"com.example.wide", std::nullopt}, {"com.example.other", std::nullopt}})};
    SavedClipboard refused = saveUsersClipboard();
    EXPECT_FALSE(refused.snapshot);
    EXPECT_EQ(refused.refusal, SaveRefusal::unreadable);

    sim::desktop().clipboard = {item({{"com.example.wide", std::nullopt}}), plainText("kept")};
    EXPECT_TRUE(saveUsersClipboard().snapshot);
    sim::desktop().clipboard = {item({})};
    EXPECT_TRUE(saveUsersClipboard().snapshot);
}

// A save keeps at most its limit of data, all items together: exactly the
// limit is saved, one byte more is refused as too large, its reading stopped
// at the type that passes the limit, and the clipboard is left as it was.
TEST_F(Snapshot, ASaveKeepsUpToItsLimitAndStopsReadingPastIt) {
    const std::string image(100, 'i');
    const std::size_t whole = 3 + image.size() + 3;
    struct Case {
        const char* name;
        std::size_t limit;
        bool saved;
        std::vector<std::string> notAsked;  // calls a refused save never makes
    };
    const std::vector<Case> cases = {
        {"ExactlyTheLimit", whole, true, {}},
        {"OneByteOverInTheLastItem", whole - 1, false, {}},
        {"OverInTheFirstItem", 3 + image.size() - 1, false,
         {"clipboard data 0 com.example.after", "clipboard types 1", "clipboard data 1 public.data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sim::desktop().clipboard = {item({{plain, "abc"}, {"public.png", image}, {"com.example.after", std::nullopt}}),
                                    item({{"public.data", "xyz"}})};
        const auto before = clipboardContents();
        const auto countBefore = sim::desktop().changeCount;
        markCalls();

        SavedClipboard saved = saveUsersClipboard(c.limit);

        EXPECT_EQ(saved.snapshot.has_value(), c.saved);
        if (saved.snapshot) EXPECT_EQ(byteSize(*saved.snapshot), whole);
        if (!c.saved) EXPECT_EQ(saved.refusal, SaveRefusal::tooLarge);
        for (const std::string& call : c.notAsked) EXPECT_FALSE(called(call)) << call;
        EXPECT_FALSE(called("clipboard clear"));
        EXPECT_EQ(sim::desktop().changeCount, countBefore);
        EXPECT_EQ(clipboardContents(), before);
    }
}

// What a restore puts back goes to a process that outlives the bridge at
// once, not at the bridge's exit, which a kill never reaches.
TEST_F(Snapshot, RestoreHandsTheItemsOverAfterItsWrite) {
    sim::desktop().clipboard = {plainText("the user's")};
    ClipboardSnapshot snapshot = saveClipboard();
    sim::otherApplicationWritesClipboard("ours");
    markCalls();

    restore(snapshot);

    EXPECT_EQ(calls(), (std::vector<std::string>{"clipboard clear", "clipboard write 1", "clipboard hand over"}));
    EXPECT_EQ(sim::desktop().clipboardHandOvers, 1);
}

TEST_F(Snapshot, ProbeSlotIsEmptiedWithTheProcessState) {
    probeClipboard() = saveClipboard();
    resetProcessState();
    EXPECT_FALSE(probeClipboard());
}

}  // namespace
}  // namespace bridge::test
