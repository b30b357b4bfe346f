#include "clipboard/CopySelection.h"

#include "clipboard/ClipboardSnapshot.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClipboardItems.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

const std::string plain(platform::plainTextType);

// An editor in front whose Copy item copies "copied", over a clipboard that
// holds the user's two-type item.
class CopySelection : public DesktopTest {
public:
    void SetUp() override {
        DesktopTest::SetUp();
        editor = addEditor();
        sim::application(editor.pid)->copyText = "copied";
        addMenuBar(editor.pid, menu("bar", {menu("Edit", {commandItem("Cut", "x"), commandItem("Copy")})}));
        // The node must be looked up before press() is called, because press() indexes the
        // desktop's nodes with it.
        copyItem = labelled("Copy");
        press(sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0});
        sim::desktop().clipboard = usersItems();
        // Set last, so that tests can count changes from a known 5.
        sim::desktop().changeCount = 5;
    }

    // Built anew on each call, so it serves both as the starting content and as the expected
    // content. The image data holds a zero byte and therefore needs its explicit length of 6.
    static std::vector<sim::ClipboardItem> usersItems() {
        return {item({{plain, "the user's"}, {"public.rtf", "{\\rtf1 the user's}"}}),
                item({{"public.png", std::string("\x89PNG\0\x01", 6)}})};
    }

    // Replaces the item's press action: the code reported to the caller, what the press does, and
    // after how many seconds. The reported code and the effect are independent, so a press can
    // fail and still copy.
    void press(sim::Action action) { sim::desktop().nodes[copyItem].actions[platform::Action::press] = action; }

    std::optional<std::string> copy(std::optional<std::int64_t> length = std::nullopt) {
        platform::Element application = platform::applicationElement(editor.pid);
        platform::setMessagingTimeout(application, 0.3f);
        // Taken after the element is prepared, so elapsed() covers copySelection alone.
        start = sim::desktop().uptime;
        return copySelection(application, editor.pid, length);
    }

    double elapsed() const { return sim::desktop().uptime - start; }
    // Counts since the last markCalls(), so a test must mark before it copies.
    int sleeps() const { return static_cast<int>(std::count(calls().begin(), calls().end(), "sleep 0.015")); }
    // The data bytes of the user's items.
    static std::size_t usersBytes() {
        std::size_t size = 0;
        for (const auto& listed : usersItems())
            for (const auto& type : listed.types) size += type.data->size();
        // Every type in usersItems() has data, which this dereference relies on. The sum is 10 +
        // 18 + 6 = 34 bytes.
        return size;
    }
    bool usersItemsAreBack() const { return clipboardContents() == contents(usersItems()); }

    Editor editor;
    sim::NodeId copyItem = -1;
    double start = 0;
};

// Refusals that come before the press leave the clipboard exactly as it was.
struct RefusalCase {
    std::string name;
    // Runs after SetUp and changes the one condition that should cause the refusal.
    std::function<void(CopySelection&)> arrange;
    std::optional<std::int64_t> length;
    // Tells whether the refusal comes after the menu bar was read or already before it.
    bool menuSearched;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CopySelectionRefusal : public CopySelection, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CopySelectionRefusal, AnswersNothingAndLeavesTheClipboardUntouched) {
    GetParam().arrange(*this);
    // Taken after arrange, which may itself change the clipboard.
    const auto countBefore = sim::desktop().changeCount;
    const auto itemsBefore = clipboardContents();
    markCalls();

    EXPECT_EQ(copy(GetParam().length), std::nullopt);

    // Equal contents alone would also hold after a clear and a restore; the unchanged count and
    // the absent clear call rule that out.
    EXPECT_EQ(sim::desktop().changeCount, countBefore);
    EXPECT_EQ(clipboardContents(), itemsBefore);
    EXPECT_EQ(called("read app:" + std::to_string(editor.pid) + " AXMenuBar"), GetParam().menuSearched);
    EXPECT_FALSE(called("action Copy AXPress"));
    EXPECT_FALSE(called("clipboard clear"));
}

const std::vector<RefusalCase> refusals = {
    {"KnownEmptySelection", [](CopySelection&) {}, 0, false},
    {"NoCopyItem",
     [](CopySelection& test) {
         sim::setValue(test.copyItem, platform::Attribute::menuItemCmdChar, std::string("v"));
     },
     std::nullopt, true},
    {"DisabledCopyItem",
     [](CopySelection& test) { sim::setValue(test.copyItem, platform::Attribute::enabled, false); }, 5,
     true},
    {"AnotherApplicationInFront",
     [](CopySelection&) {
         sim::Application other;
         other.bundleIdentifier = "com.example.other";
         sim::setFrontmost(sim::addApplication(other));
     },
     std::nullopt, true},
    {"NoApplicationInFront", [](CopySelection&) { sim::setFrontmost(std::nullopt); }, std::nullopt, true},
    {"ClipboardGivesNoItemList", [](CopySelection&) { sim::desktop().clipboardReadable = false; }, std::nullopt,
     true},
    {"ClipboardOwnerDoesNotAnswer", [](CopySelection&) { sim::clipboardOwnerHangs(); }, std::nullopt, true},
    {"AnotherBridgesPasteStays", [](CopySelection&) { sim::anotherBridgePastes("theirs", 5); }, std::nullopt, true},
    {"ClipboardOverTenMebibytes",
     [](CopySelection&) {
         const std::string filler(copyClipboardByteLimit - CopySelection::usersBytes() + 1, 'x');
         sim::desktop().clipboard.push_back(item({{"public.data", filler}}));
     },
     std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(BeforeThePress, CopySelectionRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return info.param.name; });

TEST_F(CopySelection, ClipboardOfExactlyTenMebibytesIsCopiedAndComesBack) {
    // Fills the clipboard up to the limit exactly, which must still be accepted.
    const std::string filler(copyClipboardByteLimit - usersBytes(), 'x');
    sim::desktop().clipboard.push_back(item({{"public.data", filler}}));
    const auto itemsBefore = clipboardContents();
    EXPECT_EQ(copy(), "copied");
    EXPECT_EQ(clipboardContents(), itemsBefore);
}

// A clipboard over the limit is not read whole to learn it is too large:
// what comes after the type that passes the limit is never asked for.
TEST_F(CopySelection, AClipboardOverTheLimitIsReadNoFurther) {
    const std::string filler(copyClipboardByteLimit - usersBytes() + 1, 'x');
    sim::desktop().clipboard.push_back(item({{"public.data", filler}, {"public.after", "a"}}));
    sim::desktop().clipboard.push_back(item({{"public.later", "b"}}));
    const auto itemsBefore = clipboardContents();
    const std::size_t items = sim::desktop().clipboard.size();
    markCalls();

    EXPECT_EQ(copy(), std::nullopt);

    EXPECT_TRUE(called("clipboard data " + std::to_string(items - 2) + " public.data"));
    EXPECT_FALSE(called("clipboard data " + std::to_string(items - 2) + " public.after"));
    EXPECT_FALSE(called("clipboard types " + std::to_string(items - 1)));
    EXPECT_FALSE(called("action Copy AXPress"));
    EXPECT_EQ(clipboardContents(), itemsBefore);
}

TEST_F(CopySelection, AnswersTheCopiedTextAndPutsTheUsersItemsBack) {
    // The length only matters when it is zero: with 3, all six characters of "copied" are still
    // answered.
    for (std::optional<std::int64_t> length : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{3}}) {
        markCalls();
        EXPECT_EQ(copy(length), "copied");
        EXPECT_TRUE(usersItemsAreBack());
        EXPECT_EQ(sleeps(), 0);  // the copy was there at once
    }
    EXPECT_EQ(sim::desktop().changeCount, 5 + 2 * 2);  // each time: the copy, then the restore
}

TEST_F(CopySelection, EmptyCopiedTextIsAnAnswer) {
    sim::application(editor.pid)->copyText = "";
    // An empty string differs from no answer: the application did copy plain text, but it had no
    // characters.
    EXPECT_EQ(copy(), "");
    EXPECT_TRUE(usersItemsAreBack());
}

TEST_F(CopySelection, CopyWithoutPlainTextAnswersNothingAfterTheRestore) {
    // The clipboard changes, so the wait ends and a restore is due, but there is no plain text to
    // answer.
    sim::application(editor.pid)->copyItems = std::vector<sim::ClipboardItem>{item({{"public.png", "image"}})};
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(usersItemsAreBack());
}

// The application copies `delay` seconds after the press; the clipboard is
// looked at every 0.015 s with blocking sleeps, for 0.65 s.
struct LateCase {
    std::string name;
    double delay;
    bool seen;
    double elapsed;
    int sleeps;
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class CopySelectionWait : public CopySelection, public ::testing::WithParamInterface<LateCase> {};

TEST_P(CopySelectionWait, NoticesACopyWithinOneStepAndGivesUpAfterTheWait) {
    press(sim::Action{platform::axSuccess, sim::ActionEffect::copy, GetParam().delay});
    markCalls();

    auto text = copy();

    EXPECT_EQ(text.has_value(), GetParam().seen);
    EXPECT_NEAR(elapsed(), GetParam().elapsed, 1e-9);
    EXPECT_EQ(sleeps(), GetParam().sleeps);
    // The wait must not run the run loop, so no recorded call may start with that word.
    for (const auto& call : calls()) EXPECT_NE(call.rfind("runLoop", 0), 0u) << call;
    // Seen: restored. Not seen: untouched (the copy lands after the bridge gave up).
    EXPECT_TRUE(usersItemsAreBack());
    // 7 is the starting 5 plus the copy and the restore. At 5 neither has happened, as simulated
    // time stops before the late copy.
    EXPECT_EQ(sim::desktop().changeCount, GetParam().seen ? 7 : 5);
}

// Time is noticed in whole steps: a copy at 0.301 s is seen after 21 steps, at 0.315 s. After 43
// steps it is 0.645 s, still under 0.65, so a 44th sleep follows and the clipboard is looked at
// once more at 0.66 s. That last look catches a copy at 0.655 s but not one at 0.7 s.
INSTANTIATE_TEST_SUITE_P(Delays, CopySelectionWait,
                         ::testing::Values(LateCase{"OnAStep", 0.3, true, 0.3, 20},
                                           LateCase{"BetweenSteps", 0.301, true, 0.315, 21},
                                           LateCase{"InTheLastStep", 0.655, true, 0.66, 44},
                                           LateCase{"AfterTheWait", 0.7, false, 0.66, 44}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CopySelection, WallClockSetBackDoesNotStretchTheWait) {
    // Without text to copy the count never moves, so the call must run through its full wait of 44
    // steps.
    sim::application(editor.pid)->copyText.reset();
    sim::schedule(0.1, "clock set back", [] { sim::desktop().dateOffset -= 3600; });
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_NEAR(elapsed(), 0.66, 1e-9);
}

TEST_F(CopySelection, SwitchingApplicationsDuringTheWaitAnswersNothingButRestores) {
    press(sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0.1});
    sim::Application other;
    other.bundleIdentifier = "com.example.other";
    const auto otherPid = sim::addApplication(other);
    // The switch comes after the check before the press and ahead of the copy at 0.1 s. The text
    // may then belong to the wrong application, so it is withheld, but the clipboard was changed
    // and must be put back.
    sim::schedule(0.05, "switch", [otherPid] { sim::setFrontmost(otherPid); });

    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(usersItemsAreBack());
}

// The desktop-wide element answers in 0.01 s, so the frontmost test after
// the copy spans [0.01, 0.02]; another application writes at 0.015.
TEST_F(CopySelection, AnotherWriterAfterTheCopyKeepsItsContent) {
    sim::desktop().nodes[sim::desktop().systemWide].latency = 0.01;
    sim::schedule(0.015, "other writer", [] { sim::otherApplicationWritesClipboard("someone else's"); });

    // The text is answered although it was overwritten at 0.015 s, so it must be read before the
    // second frontmost test. The restore then finds a newer change count and leaves the clipboard
    // alone.
    EXPECT_EQ(copy(), "copied");
    EXPECT_EQ(clipboardContents(), contents({plainText("someone else's")}));
}

// A slow application answers the press after the messaging timeout, and so
// reports an error, yet copies: its copy must not replace the user's items.
struct FailedPressCase {
    std::string name;
    sim::ActionEffect effect;
    double delay;
    int changes;  // the clipboard's changes in all
};

void PrintTo(const FailedPressCase& c, std::ostream* out) { *out << c.name; }

class CopySelectionFailedPress : public CopySelection, public ::testing::WithParamInterface<FailedPressCase> {};

// The wait goes on after a failed press, to catch a copy at 0.2 s as well. Its text is not
// answered, and the copy and the restore make two changes; a press that does nothing makes none.
TEST_P(CopySelectionFailedPress, AnswersNothingAndUndoesACopyThatHappensAnyway) {
    press(sim::Action{platform::axCannotComplete, GetParam().effect, GetParam().delay});
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(usersItemsAreBack());
    EXPECT_EQ(sim::desktop().changeCount, 5 + GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(Presses, CopySelectionFailedPress,
                         ::testing::Values(FailedPressCase{"CopiesAtOnce", sim::ActionEffect::copy, 0, 2},
                                           FailedPressCase{"CopiesLate", sim::ActionEffect::copy, 0.2, 2},
                                           FailedPressCase{"DoesNothing", sim::ActionEffect::none, 0, 0}),
                         [](const auto& info) { return info.param.name; });

// The application takes the clipboard with its copy and dies before anyone
// reads it (at once, or while the bridge asks who is in front): the count
// has moved twice and nobody owns the clipboard; the user's items go back.
TEST_F(CopySelection, TargetDyingWithTheClipboardGivesTheUsersItemsBack) {
    for (double diesAfter : {0.0, 0.005}) {
        SCOPED_TRACE(diesAfter);
        SetUp();
        sim::desktop().nodes[sim::desktop().systemWide].latency = 0.01;
        sim::application(editor.pid)->diesAfterCopy = diesAfter;
        EXPECT_EQ(copy(), std::nullopt);
        EXPECT_TRUE(usersItemsAreBack());
    }
}

// Another bridge pastes while the user's clipboard is saved: the save waits
// for its paste to go and keeps the user's items, not the other's text.
TEST_F(CopySelection, AnotherBridgesPasteIsWaitedForBeforeTheSave) {
    sim::anotherBridgePastes("theirs");
    EXPECT_EQ(copy(), "copied");
    EXPECT_TRUE(usersItemsAreBack());
    EXPECT_GE(elapsed(), 0.35);
}

// Another bridge pastes right over the copy: it puts the copy back after its
// paste, and the user's items then go back over that.
TEST_F(CopySelection, AnotherBridgesPasteOverTheCopyIsWaitedForBeforeTheRestore) {
    sim::desktop().nodes[sim::desktop().systemWide].latency = 0.01;
    sim::schedule(0.005, "another bridge", [] { sim::anotherBridgePastes("theirs"); });
    EXPECT_EQ(copy(), "copied");
    EXPECT_TRUE(usersItemsAreBack());
}

// A copy that comes after the bridge gave up, and what the watch for it does:
// served (as the request loop serves it) `servedAfter` seconds after the
// press, with others writing as listed.
struct LateCopyCase {
    std::string name;
    double copyAt;                      // after the press
    std::optional<double> otherWriteAt;  // another application writes
    double servedAfter;
    bool usersItemsBack;
};

void PrintTo(const LateCopyCase& c, std::ostream* out) { *out << c.name; }

class CopySelectionLateCopy : public CopySelection, public ::testing::WithParamInterface<LateCopyCase> {};

TEST_P(CopySelectionLateCopy, IsUndoneOnlyWithinTheBound) {
    const LateCopyCase& late = GetParam();
    press(sim::Action{platform::axSuccess, sim::ActionEffect::copy, late.copyAt});
    if (late.otherWriteAt)
        sim::schedule(*late.otherWriteAt, "other writer", [] { sim::otherApplicationWritesClipboard("someone else's"); });
    ASSERT_EQ(copy(), std::nullopt);
    ASSERT_TRUE(usersItemsAreBack());
    ASSERT_TRUE(lateCopyWatchEnd());
    EXPECT_NEAR(*lateCopyWatchEnd() - start, 0.66 + lateCopyWatchSeconds, 1e-9);  // from when it gave up

    sim::advance(late.servedAfter - elapsed());
    EXPECT_FALSE(serveLateCopyWatch());
    EXPECT_FALSE(lateCopyWatchEnd());
    if (late.usersItemsBack) {
        EXPECT_TRUE(usersItemsAreBack());
    } else {
        EXPECT_NE(clipboardContents(), contents(usersItems()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Watch, CopySelectionLateCopy,
    ::testing::Values(LateCopyCase{"WithinTheBound", 2, std::nullopt, 2.5, true},
                      LateCopyCase{"JustBeforeTheBound", 5.6, std::nullopt, 5.65, true},
                      // Past the bound a copy may as well be the user's own.
                      LateCopyCase{"AfterTheBound", 6, std::nullopt, 6.5, false},
                      // The copy went over the other writer's content all the same.
                      LateCopyCase{"OverAnotherWriter", 2, 1, 2.5, true},
                      LateCopyCase{"AnotherWriterInstead", 9, 1, 2.5, false}),
    [](const auto& info) { return info.param.name; });

// On a desktop that never names the clipboard's owner, the late copy is told
// by what it is: one item of plain text, of the selection's length when that
// is known, while the copied application is still in front. Anything else is
// another writer's and stays.
struct UnnamedOwnerCase {
    std::string name;
    std::function<void(CopySelection&)> write;  // the change the watch sees, 2 s after the press
    std::optional<std::int64_t> length;
    bool usersItemsBack;
};

void PrintTo(const UnnamedOwnerCase& c, std::ostream* out) { *out << c.name; }

class CopySelectionUnnamedOwner : public CopySelection, public ::testing::WithParamInterface<UnnamedOwnerCase> {};

TEST_P(CopySelectionUnnamedOwner, TellsTheLateCopyByItsContent) {
    const UnnamedOwnerCase& late = GetParam();
    sim::desktop().clipboardOwnersNamed = false;
    press(sim::Action{platform::axSuccess, sim::ActionEffect::none, 0});
    ASSERT_EQ(copy(late.length), std::nullopt);
    ASSERT_TRUE(lateCopyWatchEnd());
    sim::advance(2);
    late.write(*this);
    EXPECT_FALSE(serveLateCopyWatch());
    EXPECT_EQ(usersItemsAreBack(), late.usersItemsBack) << clipboardContents().size();
}

void writesText(const std::string& text) { sim::otherApplicationWritesClipboard(text); }

INSTANTIATE_TEST_SUITE_P(
    Watch, CopySelectionUnnamedOwner,
    ::testing::Values(
        UnnamedOwnerCase{"TextOfTheSelectionsLength", [](CopySelection&) { writesText("copied"); }, 6, true},
        // The length as UTF-16 units count it, or as characters do.
        UnnamedOwnerCase{"LengthInEitherUnit", [](CopySelection&) { writesText("c\xF0\x9F\x8C\x8D"); }, 3, true},
        UnnamedOwnerCase{"TextOfAnUnknownLength", [](CopySelection&) { writesText("copied"); }, std::nullopt, true},
        UnnamedOwnerCase{"TextOfAnotherLength", [](CopySelection&) { writesText("someone else's"); }, 6, false},
        UnnamedOwnerCase{"AnotherApplicationInFront",
                         [](CopySelection&) {
                             addEditor("com.example.other");
                             writesText("copied");
                         },
                         6, false},
        UnnamedOwnerCase{"ConcealedText",
                         [](CopySelection&) {
                             sim::desktop().clipboard = {
                                 item({{plain, "copied"}, {std::string(concealedClipboardType), ""}})};
                             ++sim::desktop().changeCount;
                         },
                         6, false},
        UnnamedOwnerCase{"AnImage",
                         [](CopySelection&) {
                             sim::desktop().clipboard = {item({{"public.png", "png"}})};
                             ++sim::desktop().changeCount;
                         },
                         std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// The copied application's queued copy, seen by the request loop: between
// requests and at the end of the input (the simulated clock moves on the
// bridge's own sleeps as it watches).
TEST_F(CopySelection, WatchGoesOnUntilTheCopyOrTheBound) {
    press(sim::Action{platform::axSuccess, sim::ActionEffect::copy, 3});
    ASSERT_EQ(copy(), std::nullopt);
    sim::advance(1);
    EXPECT_TRUE(serveLateCopyWatch());  // nothing yet
    while (serveLateCopyWatch()) platform::sleepFor(copyPollSeconds);
    EXPECT_TRUE(usersItemsAreBack());
    EXPECT_NEAR(elapsed(), 3, copyPollSeconds);
}

}  // namespace
}  // namespace bridge::test
