// The clipboard probe: the sentinel it writes, its check, and that the user's
// clipboard comes back, also after a second "begin".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bridge.h"
#include "Dispatch.h"
#include "support/ClipboardItems.h"
#include "clipboard/ClipboardSnapshot.h"
#include "support/SimulatedDesktop.h"

namespace bridge {
namespace {

using test::item;

// verifySelection is the switch the probe asks for; daemon alone is refused, as the test of
// refusals below shows.
const Options verifying{.daemon = true, .verifySelection = true};
const std::string plain(platform::plainTextType);

class ClipboardProbe : public test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // The clipboard saved by "begin" lives in process state between requests, so it is cleared
        // before and after each test; otherwise one test's saved items could reach the next.
        resetProcessState();
        sim::desktop().clipboard = usersItems();
        // A known starting value, so that a test can show that nothing was written by finding 12
        // again.
        sim::desktop().changeCount = 12;
        markCalls();
    }
    void TearDown() override { resetProcessState(); }

    static std::vector<sim::ClipboardItem> usersItems() {
        // The length 5 is needed because the literal contains a zero byte: built from the pointer
        // alone, the string would end after four bytes. The last type has no data, which stands
        // for a type that is announced but yields nothing.
        return {item({{plain, "the user's words"}, {"public.rtf", "{\\rtf1 words}"}}),
                item({{"public.png", std::string("\x89PNG\0", 5)}, {"com.example.promised", std::nullopt}})};
    }
    // What comes back: every type that yielded data.
    static std::vector<sim::ClipboardItem> usersItemsRestored() {
        return {item({{plain, "the user's words"}, {"public.rtf", "{\\rtf1 words}"}}),
                item({{"public.png", std::string("\x89PNG\0", 5)}})};
    }

    // The mode is taken as Json and not as a string, so that tests can also send a number or null.
    static Json probe(const Json& mode, const Options& options = verifying) {
        return run({{"action", "probe_clipboard"}, {"mode", mode}}, options);
    }

    bool touchedTheClipboard() const {
        // rfind with position 0 can match only at the start of the call, so this is a prefix test.
        for (const std::string& call : calls())
            if (call.rfind("clipboard", 0) == 0) return true;
        return false;
    }
};

const Json ok = {{"ok", true}};
const Json notOk = {{"ok", false}};

TEST_F(ClipboardProbe, BeginWritesTheSentinelCheckSeesItRestoreBringsTheUsersClipboardBack) {
    EXPECT_EQ(probe("begin"), ok);
    EXPECT_EQ(test::clipboardContents(),
              test::contents({item({{plain, "synthetic-sentinel"}, {"app.lyrlyr.synthetic", "\x01\x02\x03"}})}));
    EXPECT_EQ(probe("check"), ok);
    EXPECT_EQ(probe("restore"), ok);
    EXPECT_EQ(test::clipboardContents(), test::contents(usersItemsRestored()));
    // After "restore" the slot is empty again, so a later "begin" would save afresh, and "check"
    // fails because the sentinel is gone.
    EXPECT_FALSE(probeClipboard().has_value());
    EXPECT_EQ(probe("check"), notOk);
}

// A second "begin" used to replace the user's clipboard in the probe's slot
// with the sentinel, and "restore" then put the sentinel back.
TEST_F(ClipboardProbe, SecondBeginKeepsTheUsersClipboard) {
    EXPECT_EQ(probe("begin"), ok);
    EXPECT_EQ(probe("begin"), ok);
    EXPECT_EQ(probe("check"), ok);
    EXPECT_EQ(probe("restore"), ok);
    EXPECT_EQ(test::clipboardContents(), test::contents(usersItemsRestored()));
}

// Restore asks nobody whether the clipboard changed meanwhile.
TEST_F(ClipboardProbe, RestoreWritesBackOverAnotherWriter) {
    probe("begin");
    sim::otherApplicationWritesClipboard("another application's");
    // Shows that the other application's text really replaced the sentinel before "restore" is
    // tried.
    EXPECT_EQ(probe("check"), notOk);
    EXPECT_EQ(probe("restore"), ok);
    EXPECT_EQ(test::clipboardContents(), test::contents(usersItemsRestored()));
}

TEST_F(ClipboardProbe, RestoreWithNothingHeldLeavesTheClipboardAlone) {
    // Having nothing to put back is answered with ok and not with an error, so "restore" can be
    // sent without knowing whether a "begin" came before.
    EXPECT_EQ(probe("restore"), ok);
    EXPECT_FALSE(touchedTheClipboard()) << ::testing::PrintToString(calls());
    EXPECT_EQ(sim::desktop().changeCount, 12);
}

TEST_F(ClipboardProbe, CheckWantsTheTextAndTheMarkerBytes) {
    // Each row departs from the sentinel in one respect or lacks part of it. "OtherText" differs
    // by a single trailing space, so the text has to match exactly, and the marker has to have its
    // exact three bytes.
    const std::vector<std::pair<const char*, std::vector<sim::ClipboardItem>>> clipboards = {
        {"TextOnly", {item({{plain, "synthetic-sentinel"}})}},
        {"OtherBytes", {item({{plain, "synthetic-sentinel"}, {"app.lyrlyr.synthetic", "\x01\x02"}})}},
        {"MarkerWithoutData", {item({{plain, "synthetic-sentinel"}, {"app.lyrlyr.synthetic", std::nullopt}})}},
        {"OtherText", {item({{plain, "synthetic-sentinel "}, {"app.lyrlyr.synthetic", "\x01\x02\x03"}})}},
        {"MarkerOnly", {item({{"app.lyrlyr.synthetic", "\x01\x02\x03"}})}},
        {"Empty", {}},
    };
    for (const auto& [name, clipboard] : clipboards) {
        // Set directly, without a "begin": the check judges what is on the clipboard and does not
        // need a saved one.
        sim::desktop().clipboard = clipboard;
        EXPECT_EQ(probe("check"), notOk) << name;
    }
    // The counterpart to the rows above: the complete sentinel passes under the same conditions,
    // so the refusals come from the contents and not from the absent "begin".
    sim::desktop().clipboard = {item({{plain, "synthetic-sentinel"}, {"app.lyrlyr.synthetic", "\x01\x02\x03"}})};
    EXPECT_EQ(probe("check"), ok);
}

TEST_F(ClipboardProbe, RefusesBeforeTouchingTheClipboard) {
    // Modes are matched exactly, so "Begin" with a capital is invalid, and a value that is not a
    // string gets the same answer as an unknown word.
    const std::vector<std::tuple<Json, Options, const char*>> cases = {
        {"begin", Options{.daemon = true}, "Diagnostic only"},
        {"restore", Options{}, "Diagnostic only"},
        {"sideways", Options{}, "Diagnostic only"},  // the switch is tested before the mode
        {"Begin", verifying, "Invalid probe"},
        {"", verifying, "Invalid probe"},
        {5, verifying, "Invalid probe"},
        {nullptr, verifying, "Invalid probe"},
    };
    for (const auto& [mode, options, error] : cases)
        EXPECT_EQ(probe(mode, options), Json({{"error", error}})) << mode;
    // A request without any mode is answered like one whose mode is null.
    EXPECT_EQ(run({{"action", "probe_clipboard"}}, verifying), Json({{"error", "Invalid probe"}}));
    EXPECT_FALSE(touchedTheClipboard()) << ::testing::PrintToString(calls());
    EXPECT_FALSE(probeClipboard().has_value());
}

// "begin" over a clipboard it cannot save whole would put the sentinel in
// place of items that "restore" could not bring back.
TEST_F(ClipboardProbe, BeginRefusesAClipboardItCannotSave) {
    const std::vector<std::pair<const char*, std::function<void()>>> clipboards = {
        {"NoItemList", [] { sim::desktop().clipboardReadable = false; }},
        {"OwnerDoesNotAnswer", [] { sim::clipboardOwnerHangs(); }},
        {"AnotherBridgesPasteStays", [] { sim::anotherBridgePastes("theirs", 5); }},
    };
    for (const auto& [name, arrange] : clipboards) {
        SCOPED_TRACE(name);
        // Each arrangement starts from a fresh desktop, and TearDown at the end of the pass clears
        // the process state, so one kind of failure does not carry over into the next.
        SetUp();
        arrange();
        // Taken after the arrangement, which may itself change the clipboard; only what "begin"
        // does is compared.
        const auto before = test::clipboardContents();
        const auto count = sim::desktop().changeCount;
        EXPECT_EQ(probe("begin"), Json({{"error", "Clipboard unavailable"}}));
        EXPECT_EQ(test::clipboardContents(), before);
        // Equal contents could also result from writing and putting back; an unchanged count rules
        // that out.
        EXPECT_EQ(sim::desktop().changeCount, count);
        // A refused "begin" leaves the slot empty, so a following "restore" has nothing to write
        // over the clipboard.
        EXPECT_FALSE(probeClipboard().has_value());
        TearDown();
    }
}

}  // namespace
}  // namespace bridge
