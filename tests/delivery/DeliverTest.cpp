// "deliver" on the simulated desktop: every exit with the answer, the registry
// and the clipboard it leaves; the activity test; the clipboard at the
// keystroke; and the order of the steps where the order is the behaviour.
#include "delivery/Deliver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Dispatch.h"
#include "capture/CapturedTarget.h"
#include "delivery/InputRestoration.h"
#include "delivery/DeliveryWorld.h"
#include "delivery/WindowRestoration.h"

namespace bridge::test {
namespace {

using platform::Attribute;

// Holds the captured description and its token, which the deliver requests are built from, so a
// test calls capture() first, then disturbs the simulated desktop, then calls deliver(). What
// happened is read back from the registry, the posted events and the clipboard.
class Delivering : public DesktopTest {
protected:
    // The registry outlives a single test, so it is emptied before the desktop is set up; a
    // leftover entry could otherwise answer for a token this test never captured. Two tests below
    // also call this by hand to start each pass of a loop afresh.
    void SetUp() override {
        capturedElements().clear();
        DesktopTest::SetUp();
    }
    // Several refusals leave their entry registered on purpose, so entries are dropped here as
    // well.
    void TearDown() override { capturedElements().clear(); }

    // Builds the world and captures its target, as the host does.
    void capture(Kind kind) {
        world = buildWorld(kind);
        // The whole answer is kept, because a deliver request sends it back unchanged as its
        // "target".
        description = run({{"action", "target"}, {"selection", true}}, Options{});
        // An ASSERT_ macro returns from the enclosing function, which therefore has to return
        // void; this is why the results go into members instead of being returned.
        ASSERT_EQ(description.value("target_mode", ""), kind == Kind::focused    ? "focused"
                                                        : kind == Kind::composer ? "composer"
                                                                                 : "window_paste")
            << description.dump();
        // Kept apart from the description so that registered() still looks for the captured token
        // when a request carries another one or none.
        token = description.value("captureToken", "");
        ASSERT_FALSE(token.empty());
    }

    // Starts from a valid request and applies the changes as a JSON merge patch. Objects merge
    // member by member and null deletes: {"target": {"pid": null}} removes the pid and keeps the
    // token, while {"target": "501"} replaces the whole target. Tests can thus spoil one member
    // and leave the rest valid.
    Json request(const Json& changes = Json::object()) const {
        Json made = {{"action", "deliver"}, {"target", description}, {"text", "there"}};
        made.merge_patch(changes);
        return made;
    }
    Json deliver(const Json& changes = Json::object()) { return run(request(changes), Options{}); }

    // Asks about this test's own token, so a request with an unknown token still finds the
    // captured entry in place.
    bool registered() const { return capturedElements().count(token) == 1; }
    bool keyPosted() const { return !sim::desktop().postedEvents.empty(); }

    World world;
    Json description;
    std::string token;
};

// Answers are compared as whole objects, so a refusal that carried any further member, such as a
// status, would not match.
Json refusal(std::string_view message) { return {{"error", message}}; }
const Json pasteSent = {{"status", "paste_sent"}};

// What the clipboard holds once the answer is given.
enum class Clipboard { users, anotherApplications, anotherBridges, empty };

// One row of the table: what is done between capture and delivery, and everything expected
// afterwards. Rows are written as positional aggregates, so a field added or moved here shifts the
// values in all of them.
struct Exit {
    // Also becomes the test's name in GoogleTest, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    Kind kind;
    std::function<void(const World&)> change;  // what happens after capture (or is set to happen)
    // Merged by request(). The pid 4294967797 in one row is 2^32 + 501: cut to 32 bits it would
    // pass for process 501, so the row holds the range check that has to come before any
    // narrowing.
    Json request;                              // changes to the request (a null removes a member)
    std::string_view error;                    // empty: {"status":"paste_sent"}
    // False for the rows refused over permission, a malformed request or an unknown token. From
    // the point where the token is found, the entry is gone whether the delivery succeeds or not.
    bool entryRemoved;
    Clipboard clipboard;
    bool keyPosted;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the same namespace as Exit;
// failures then show the row's name instead of a dump of its bytes.
void PrintTo(const Exit& exit, std::ostream* out) { *out << exit.name; }

class DeliverExits : public Delivering, public ::testing::WithParamInterface<Exit> {};

TEST_P(DeliverExits, AnswerRegistryAndClipboard) {
    const Exit& exit = GetParam();
    capture(exit.kind);
    if (exit.change) exit.change(world);

    const Json answer = deliver(exit.request);

    EXPECT_EQ(answer, exit.error.empty() ? pasteSent : refusal(exit.error));
    EXPECT_EQ(registered(), !exit.entryRemoved);
    switch (exit.clipboard) {
        case Clipboard::users:
            EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
            break;
        case Clipboard::anotherApplications:
            EXPECT_EQ(clipboardContents(), contents({plainText("another application's")}));
            break;
        case Clipboard::anotherBridges:
            EXPECT_EQ(clipboardContents(), anotherBridgesPaste());
            break;
        case Clipboard::empty:
            EXPECT_TRUE(sim::desktop().clipboard.empty());
            break;
    }
    EXPECT_EQ(keyPosted(), exit.keyPosted);
    EXPECT_EQ(sim::desktop().pastes.size(), exit.keyPosted && exit.kind != Kind::windowPaste ? 1u : 0u);
    // The copy of the user's items held outside the bridge from its save on
    // is handed the restore or let go, never left behind.
    EXPECT_FALSE(sim::desktop().clipboardCopyHeld);
    EXPECT_LE(sim::desktop().clipboardCopiesHeld, 1);
    if (exit.kind == Kind::focused && exit.keyPosted) {
        EXPECT_EQ(sim::fieldText(world.element), "hello there");
    }
    if (exit.kind == Kind::composer && exit.keyPosted) {
        EXPECT_EQ(sim::fieldText(world.element), "there");
    }
    if (!exit.keyPosted && exit.kind != Kind::windowPaste) {
        EXPECT_THAT(sim::fieldText(world.element), ::testing::Not(::testing::HasSubstr("there")));
        EXPECT_EQ(sim::fieldText(world.otherField), "search");
    }
}

const auto nothing = std::function<void(const World&)>();
// GNOME without the bridge's shell extension: the accessibility calls answer,
// the window calls and the clipboard do not.
const auto withoutDesktopPart = [](const World&) {
    sim::desktop().missingPart = "the shell's extension does not answer";
};
const std::string textWithNul("a\0b", 3);
const Json none = Json::object();
const Json restoring = {{"return_to_target", true}};
constexpr auto K = Kind::focused;
constexpr auto C = Kind::composer;
constexpr auto W = Kind::windowPaste;
constexpr auto users = Clipboard::users;
constexpr auto other = Clipboard::anotherApplications;
constexpr auto bridges = Clipboard::anotherBridges;
constexpr auto empty = Clipboard::empty;

INSTANTIATE_TEST_SUITE_P(
    Table, DeliverExits,
    ::testing::Values(
        // Request and registry.
        Exit{"NoPermission", K, [](const World&) { sim::desktop().trusted = false; }, none,
             permissionRequiredMessage, false, users, false},
        Exit{"NoTarget", K, nothing, {{"target", nullptr}}, missingTargetMessage, false, users, false},
        Exit{"TargetNotAnObject", K, nothing, {{"target", "501"}}, missingTargetMessage, false, users, false},
        Exit{"NoText", K, nothing, {{"text", nullptr}}, missingTargetMessage, false, users, false},
        Exit{"TextNotText", K, nothing, {{"text", 5}}, missingTargetMessage, false, users, false},
        Exit{"NoPid", K, nothing, {{"target", {{"pid", nullptr}}}}, inputUnavailableMessage, false, users, false},
        Exit{"PidAsText", K, nothing, {{"target", {{"pid", "501"}}}}, inputUnavailableMessage, false, users, false},
        Exit{"PidBeyondProcessIds", K, nothing, {{"target", {{"pid", 4294967797}}}}, inputUnavailableMessage, false,
             users, false},
        Exit{"PidMinusOne", K, nothing, {{"target", {{"pid", -1}}}}, inputUnavailableMessage, false, users, false},
        Exit{"PidZero", K, nothing, {{"target", {{"pid", 0}}}}, inputUnavailableMessage, false, users, false},
        Exit{"TextHoldsNul", K, nothing, {{"text", textWithNul}}, nulInTextMessage, false, users, false},
        Exit{"DesktopPartMissing", K, withoutDesktopPart, none, desktopPartMissingMessage, false, users, false},
        Exit{"DesktopPartMissingRestoring", K, withoutDesktopPart, restoring, desktopPartMissingMessage, false, users,
             false},
        Exit{"DesktopPartMissingComposer", C, withoutDesktopPart, none, desktopPartMissingMessage, false, users, false},
        Exit{"DesktopPartMissingWindowPaste", W, withoutDesktopPart, none, desktopPartMissingMessage, false, users,
             false},
        Exit{"NoToken", K, nothing, {{"target", {{"captureToken", nullptr}}}}, inputUnavailableMessage, false, users,
             false},
        Exit{"UnknownToken", K, nothing, {{"target", {{"captureToken", "00000000-0000-4000-8000-000000000000"}}}},
             targetExpiredMessage, false, users, false},
        // Restoration, and the target in front.
        Exit{"RestoredDelivered", K, userSwitchesAway, restoring, {}, true, users, true},
        Exit{"RestorationFailed", K,
             [](const World& w) {
                 userSwitchesAway(w);
                 closeWindow(w);
             },
             restoring, windowUnavailableMessage, true, users, false},
        Exit{"RestoredFieldEdited", K,
             [](const World& w) {
                 userSwitchesAway(w);
                 sim::setValue(w.element, Attribute::value, std::string("hello world!"));
             },
             restoring, inputChangedMessage, true, users, false},
        Exit{"AnotherApplicationInFront", K, userSwitchesAway, none, applicationChangedMessage, true, users, false},
        // Stopped, it would run the key once continued and paste the user's own clipboard.
        Exit{"TargetStopped", K, [](const World& w) { sim::application(w.app)->stopped = true; }, none,
             targetNotRespondingMessage, true, users, false},
        Exit{"ComposerTargetStopped", C, [](const World& w) { sim::application(w.app)->stopped = true; }, none,
             targetNotRespondingMessage, true, users, false},
        // Focused field.
        Exit{"Delivered", K, nothing, none, {}, true, users, true},
        Exit{"AnotherFieldFocused", K, [](const World& w) { sim::focus(w.app, w.window, w.otherField); }, none,
             inputControlChangedMessage, true, users, false},
        Exit{"CaretMoved", K,
             [](const World& w) { sim::setValue(w.element, Attribute::selectedTextRange, platform::Range{2, 0}); },
             none, targetChangedMessage, true, users, false},
        Exit{"SelectedTextChanged", K,
             [](const World& w) { sim::setValue(w.element, Attribute::selectedText, std::string("WORLD")); }, none,
             targetChangedMessage, true, users, false},
        // Saving the user's clipboard.
        Exit{"ClipboardGivesNoItemList", K, [](const World&) { sim::desktop().clipboardReadable = false; }, none,
             clipboardUnreadableMessage, true, users, false},
        Exit{"ClipboardOwnerDoesNotAnswer", K, [](const World&) { sim::clipboardOwnerHangs(); }, none,
             clipboardUnreadableMessage, true, users, false},
        Exit{"AnotherBridgesPasteIsWaitedFor", K, [](const World&) { sim::anotherBridgePastes("theirs"); }, none, {},
             true, users, true},
        Exit{"AnotherBridgesPasteStays", K, [](const World&) { sim::anotherBridgePastes("theirs", 5); }, none,
             clipboardBusyMessage, true, bridges, false},
        Exit{"ComposerClipboardOwnerDoesNotAnswer", C, [](const World&) { sim::clipboardOwnerHangs(); }, none,
             clipboardUnreadableMessage, true, users, false},
        Exit{"WindowPasteClipboardGivesNoItemList", W,
             [](const World&) { sim::desktop().clipboardReadable = false; }, none, clipboardUnreadableMessage, true,
             users, false},
        Exit{"NoPasteKey", K,
             [](const World&) {
                 sim::desktop().layouts = {sim::layoutWithoutV()};
                 sim::desktop().currentAsciiLayout = 0;
             },
             none, pasteKeyUnavailableMessage, true, users, false},
        // The clipboard write and the last checks.
        Exit{"ClipboardRefusesTheText", K, [](const World&) { sim::desktop().clipboardWritable = false; }, none,
             clipboardWriteFailedMessage, true, empty, false},
        Exit{"AnotherApplicationInFrontAfterTheWrite", K,
             [](const World& w) { afterOwnWrite([w] { sim::setFrontmost(w.host); }); }, none, focusChangedMessage,
             true, users, false},
        Exit{"TargetStoppedAfterTheWrite", K,
             [](const World& w) { afterOwnWrite([w] { sim::application(w.app)->stopped = true; }); }, none,
             targetNotRespondingMessage, true, users, false},
        Exit{"AnotherFieldFocusedAfterTheWrite", K,
             [](const World& w) { afterOwnWrite([w] { sim::focus(w.app, w.window, w.otherField); }); }, none,
             focusChangedMessage, true, users, false},
        Exit{"CaretMovedAfterTheWrite", K,
             [](const World& w) {
                 afterOwnWrite([w] { sim::setValue(w.element, Attribute::selectedTextRange, platform::Range{0, 0}); });
             },
             none, focusChangedMessage, true, users, false},
        Exit{"FocusAndClipboardChangeAfterTheWrite", K,
             [](const World& w) {
                 afterOwnWrite([w] {
                     sim::setFrontmost(w.host);
                     anotherApplicationWrites();
                 });
             },
             none, focusChangedMessage, true, other, false},
        Exit{"AnotherWriterAfterTheWrite", K, [](const World&) { afterOwnWrite(anotherApplicationWrites); }, none,
             clipboardChangedMessage, true, other, false},
        Exit{"RestoredFieldEditedAfterTheWrite", K,
             [](const World& w) {
                 userSwitchesAway(w);
                 afterOwnWrite([w] { sim::setValue(w.element, Attribute::value, std::string("hello world!")); });
             },
             restoring, inputChangedDuringDeliveryMessage, true, users, false},
        Exit{"RestoredUserClicksAfterTheWrite", K,
             [](const World& w) {
                 userSwitchesAway(w);
                 afterOwnWrite([] { sim::userClicks(); });
             },
             restoring, inputChangedDuringDeliveryMessage, true, users, false},
        // The keystroke and the sleep after it.
        Exit{"KeyEventsUnavailable", K, [](const World&) { sim::desktop().keyboardEventsAvailable = false; }, none,
             keyEventUnavailableMessage, true, users, false},
        Exit{"KeyEventsUnavailableRestoresOverAnotherWriter", K,
             [](const World&) {
                 sim::desktop().keyboardEventsAvailable = false;
                 sim::beforeNextCall("keyEvent 9 down", anotherApplicationWrites);
             },
             none, keyEventUnavailableMessage, true, users, false},
        // The display server dies as the keys go out: it took none of them.
        Exit{"DisplayServerGoneAtTheKey", K,
             [](const World&) { sim::beforeNextCall("keyEvent 9 down", [] { sim::desktop().displayServerGone = true; }); },
             none, keyEventUnavailableMessage, true, users, false},
        Exit{"AnotherWriterDuringTheWait", K,
             [](const World&) {
                 sim::beforeNextCall("post 11 9 0x100000",
                                     [] { sim::schedule(0.02, "writer", anotherApplicationWrites); });
             },
             none, {}, true, other, true},
        // Composer.
        Exit{"ComposerDelivered", C, nothing, none, {}, true, users, true},
        // A restored delivery does not count the presses that took the user away.
        Exit{"ComposerRestoredAfterClicks", C,
             [](const World& w) {
                 sim::userClicks();
                 sim::userClicks();
                 userSwitchesAway(w);
             },
             restoring, {}, true, users, true},
        Exit{"ComposerUnexpectedClick", C, [](const World&) { sim::userClicks(); }, none, conversationChangedMessage,
             true, users, false},
        Exit{"ComposerExpectedClickMissing", C, nothing, {{"allowed_mouse_events", 1}}, conversationChangedMessage,
             true, users, false},
        Exit{"ComposerOtherWindowFocused", C, [](const World& w) { sim::focus(w.app, w.otherWindow, w.element); },
             none, conversationChangedMessage, true, users, false},
        Exit{"ComposerRefusesFocus", C,
             [](const World& w) {
                 sim::desktop().nodes[w.element].settable[Attribute::focused] =
                     sim::Settable{platform::axCannotComplete, sim::SetEffect::none, 0};
             },
             none, composerUnfocusedMessage, true, users, false},
        Exit{"ComposerFocusDoesNotMove", C,
             [](const World& w) {
                 sim::desktop().nodes[w.element].settable[Attribute::focused].effect = sim::SetEffect::none;
                 sim::focus(w.app, w.window, w.otherField);
             },
             none, inputControlChangedMessage, true, users, false},
        Exit{"ComposerHoldsASelection", C,
             [](const World& w) {
                 sim::setValue(w.element, Attribute::value, std::string("draft"));
                 sim::setValue(w.element, Attribute::selectedTextRange, platform::Range{0, 5});
                 sim::setValue(w.element, Attribute::selectedText, std::string("draft"));
             },
             none, composerSelectionMessage, true, users, false},
        Exit{"ComposerKeyPressAfterTheWrite", C, [](const World&) { afterOwnWrite([] { sim::userPressesKey(); }); },
             none, interactionChangedMessage, true, users, false},
        Exit{"ComposerFocusMovedAfterTheWrite", C,
             [](const World& w) { afterOwnWrite([w] { sim::focus(w.app, w.window, w.otherField); }); }, none,
             focusChangedMessage, true, users, false},
        // Window paste.
        Exit{"WindowPasteDelivered", W, nothing, none, {}, true, users, true},
        Exit{"WindowPasteUnexpectedKeyPress", W, [](const World&) { sim::userPressesKey(); }, none,
             conversationChangedMessage, true, users, false},
        Exit{"WindowPasteOtherWindowFocused", W,
             [](const World& w) { sim::focus(w.app, w.otherWindow, std::nullopt); }, none, conversationChangedMessage,
             true, users, false},
        Exit{"WindowPasteOtherWindowAfterTheWrite", W,
             [](const World& w) { afterOwnWrite([w] { sim::focus(w.app, w.otherWindow, std::nullopt); }); }, none,
             focusChangedMessage, true, users, false},
        Exit{"WindowPasteClickAfterTheWrite", W, [](const World&) { afterOwnWrite([] { sim::userClicks(); }); },
             none, interactionChangedMessage, true, users, false}),
    [](const ::testing::TestParamInfo<Exit>& info) { return std::string(info.param.name); });

// A user's clipboard over the save's limit cannot come back whole: the
// delivery is refused before the clipboard is touched, and it stays as it was.
TEST_F(Delivering, AClipboardOverTheSaveLimitIsRefusedAndKeptAsItWas) {
    capture(Kind::focused);
    const std::size_t usersBytes = byteSize(saveClipboard());
    sim::desktop().clipboard.push_back(
        item({{"public.data", std::string(clipboardSaveByteLimit - usersBytes + 1, 'x')}}));
    const auto before = clipboardContents();
    markCalls();

    EXPECT_EQ(deliver(), refusal(clipboardTooLargeMessage));

    EXPECT_FALSE(called("clipboard clear"));
    EXPECT_EQ(clipboardContents(), before);
    EXPECT_FALSE(keyPosted());
    EXPECT_EQ(sim::fieldText(world.element), "hello world");
}

TEST_F(Delivering, StepsRunInOrder) {
    capture(Kind::focused);
    markCalls();
    ASSERT_EQ(deliver(), pasteSent);

    const std::string pid = std::to_string(world.app);
    EXPECT_TRUE(calledInOrder(calls(), {
        "trusted",
        "missingPart",                       // the desktop's own part of the bridge
        "read system AXFocusedApplication",  // the application in front
        "counter 1", "counter 3", "counter 25", "counter 10",  // the start counters
        "application " + pid, "timeout app:" + pid + " 0.3",
        "read app:" + pid + " AXFocusedUIElement",   // the focused element
        "read field AXSelectedText",               // the fresh description
        "clipboard items",                           // the user's clipboard saved
        "layout current", "layout ascii",            // the paste key
        "clipboard clear", "clipboard write 1", "clipboard changeCount",
        "read system AXFocusedApplication",          // the last checks
        "read app:" + pid + " AXFocusedUIElement",
        "read field AXRole",
        "clipboard changeCount",
        "eventSource", "keyEvent 9 down", "keyEvent 9 up", "post 10 9 0x100000", "post 11 9 0x100000",
        "clipboard serving", "sleep 0.005", "clipboard serving",  // the wait
        "clipboard changeCount", "clipboard clear", "clipboard write 2",
    })) << ::testing::PrintToString(calls());
}

// The change count is read right after the write, with nothing in between.
TEST_F(Delivering, ChangeCountIsReadRightAfterTheWrite) {
    capture(Kind::focused);
    markCalls();
    ASSERT_EQ(deliver(), pasteSent);
    auto write = std::find(calls().begin(), calls().end(), "clipboard write 1");
    ASSERT_NE(write, calls().end());
    EXPECT_EQ(*(write - 1), "clipboard clear");
    // This count is how the delivery later recognises its own write. With any step in between,
    // another application's write could slip in, be taken for the delivery's own, and then be
    // pasted or overwritten.
    EXPECT_EQ(*(write + 1), "clipboard changeCount");
}

TEST_F(Delivering, ClipboardHoldsTheMarkedTextAtTheKeystroke) {
    capture(Kind::focused);
    std::vector<std::vector<TypeData>> atKeystroke;
    // By the time deliver() returns the user's clipboard is back, so the contents have to be
    // copied out from inside the run, just before the key-down is posted.
    sim::beforeNextCall("post 10 9 0x100000", [&] { atKeystroke = clipboardContents(); });

    ASSERT_EQ(deliver(), pasteSent);

    // Exactly one item with these three types in this order: the text itself and the two marker
    // types.
    EXPECT_EQ(atKeystroke, (std::vector<std::vector<TypeData>>{{{std::string(platform::plainTextType), "there"},
                                                                {std::string(transientClipboardType), ""},
                                                                {std::string(concealedClipboardType), ""}}}));
}

TEST_F(Delivering, BothKeyEventsCarryExactlyCommand) {
    capture(Kind::focused);
    ASSERT_EQ(deliver(), pasteSent);
    const auto& posted = sim::desktop().postedEvents;
    // Fatal, because the lines below index both events.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.type, platform::EventType::keyDown);
    EXPECT_EQ(posted[1].event.type, platform::EventType::keyUp);
    // Flags are compared for equality, not tested for a bit, so an extra modifier on either event
    // would fail.
    for (const auto& event : posted) {
        EXPECT_EQ(event.event.keyCode, 9);
        EXPECT_EQ(event.event.flags, platform::flagCommand);
        EXPECT_EQ(event.tap, platform::EventTap::hid);
        EXPECT_EQ(event.event.sourceState, platform::EventSourceState::combinedSession);
    }
}

TEST_F(Delivering, UserClipboardIsBackAfterTheQuietTimeNotBefore) {
    capture(Kind::focused);
    const double start = sim::desktop().uptime;
    std::vector<std::vector<TypeData>> duringTheWait;
    sim::beforeNextCall("post 11 9 0x100000", [&] {
        sim::schedule(0.001 + pasteQuietSeconds - 0.0005, "look", [&] { duringTheWait = clipboardContents(); });
    });

    ASSERT_EQ(deliver(), pasteSent);

    EXPECT_EQ(duringTheWait.size(), 1u);
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
    EXPECT_NEAR(sim::desktop().uptime - start, 0.001 + pasteQuietSeconds, 1e-9);
}

TEST_F(Delivering, RefusedWriteMakesTheGuardedRestoreAndPostsNothing) {
    capture(Kind::focused);
    sim::desktop().clipboardWritable = false;
    markCalls();
    EXPECT_EQ(deliver(), refusal(clipboardWriteFailedMessage));
    auto write = std::find(calls().begin(), calls().end(), "clipboard write 1");
    ASSERT_NE(write, calls().end());
    EXPECT_EQ(std::vector<std::string>(write + 1, calls().end()),
              (std::vector<std::string>{"clipboard changeCount", "clipboard changeCount", "clipboard clear",
                                        "clipboard write 2", "clipboard hand over", "clipboard give turn back"}));
}

TEST_F(Delivering, NoPasteKeyLeavesTheClipboardAlone) {
    capture(Kind::focused);
    sim::desktop().layouts = {sim::layoutWithoutV()};
    markCalls();
    EXPECT_EQ(deliver(), refusal(pasteKeyUnavailableMessage));
    EXPECT_FALSE(called("clipboard clear"));
    // The count the desktop had before the delivery. Clipboard contents alone would not show a
    // clear followed by a perfect restore; an unchanged count does.
    EXPECT_EQ(sim::desktop().changeCount, 40);
}

// A terminal's screen: the paste key goes with Shift (the simulated terminal,
// like VTE's, pastes on nothing else), and the text arrives.
TEST_F(Delivering, TerminalGetsThePasteKeyWithShift) {
    world = buildWorld(Kind::focused);
    sim::setValue(world.element, Attribute::role, std::string(platform::roleTerminal));
    description = run({{"action", "target"}, {"selection", true}}, Options{});
    ASSERT_EQ(description.value("role", ""), platform::roleTerminal) << description.dump();

    ASSERT_EQ(deliver(), pasteSent);

    const auto& posted = sim::desktop().postedEvents;
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& event : posted) EXPECT_EQ(event.event.flags, platform::flagCommand | platform::flagShift);
    EXPECT_EQ(sim::fieldText(world.element), "hello there");
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
}

// Into a terminal a text with a control character could run as a command
// where the program inside takes no bracketed paste: refused before the
// clipboard is touched. Printable text passes, U+00A0 (C2 A0, next to the C1
// controls) and a non-Latin script included; an ordinary field takes a line
// break as text.
TEST_F(Delivering, TerminalRefusesTextWithControlCharacters) {
    struct Case {
        const char* role;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"AXTerminal", "rm -rf ~\n", true},
        {"AXTerminal", "one\rtwo", true},
        {"AXTerminal", "a\tb", true},
        {"AXTerminal", "\x1b[201~ls", true},
        {"AXTerminal", "x\x7f", true},
        {"AXTerminal", "\xC2\x9B" "0m", true},  // U+009B, the one-character CSI
        {"AXTerminal", "caf\xC3\xA9\xC2\xA0\xE4\xBD\xA0\xE5\xA5\xBD", false},
        {"AXTextArea", "two\nlines", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + Json(c.text).dump());
        capturedElements().clear();
        sim::resetDesktop();
        world = buildWorld(Kind::focused);
        sim::setValue(world.element, Attribute::role, std::string(c.role));
        description = run({{"action", "target"}, {"selection", true}}, Options{});
        markCalls();
        const Json answer = deliver({{"text", c.text}});
        if (c.refused) {
            EXPECT_EQ(answer, refusal(terminalControlCharacterMessage));
            EXPECT_FALSE(called("clipboard clear"));
            EXPECT_EQ(sim::desktop().changeCount, 40);
            EXPECT_FALSE(keyPosted());
        } else {
            EXPECT_EQ(answer, pasteSent);
            EXPECT_EQ(sim::fieldText(world.element), "hello " + c.text);
        }
    }
}

TEST_F(Delivering, TokenIsUsedUpEvenByARefusal) {
    capture(Kind::focused);
    sim::setFrontmost(world.host);
    EXPECT_EQ(deliver(), refusal(applicationChangedMessage));
    // Puts right what caused the first refusal, so the used-up token is the one reason left for
    // the second.
    sim::setFrontmost(world.app);
    EXPECT_EQ(deliver(), refusal(targetExpiredMessage));
    // Returning to the source looks the token up in the same registry, so it is refused as well.
    EXPECT_EQ(run({{"action", "return_source"}, {"target", description}}, Options{}),
              refusal("Original source expired"));
}

// Capture goes on without the desktop's part; what needs it is refused before
// anything is touched, and the target stays for the delivery once the part
// answers again.
TEST_F(Delivering, AMissingDesktopPartRefusesBeforeTouchingAnythingAndKeepsTheTarget) {
    sim::desktop().missingPart = "the shell's extension does not answer";
    capture(Kind::focused);
    EXPECT_EQ(description.value("selection", ""), "world");
    markCalls();

    EXPECT_EQ(deliver(), refusal(desktopPartMissingMessage));
    EXPECT_EQ(run({{"action", "return_source"}, {"target", description}}, Options{}),
              refusal(desktopPartMissingMessage));
    EXPECT_EQ(run({{"action", "copy"}, {"text", "there"}}, Options{}), refusal(desktopPartMissingMessage));

    EXPECT_TRUE(registered());
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
    for (const std::string& call : calls()) {
        EXPECT_EQ(call.rfind("clipboard", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("activate", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("post", 0), std::string::npos) << call;
    }

    sim::desktop().missingPart.reset();
    EXPECT_EQ(deliver(), pasteSent);
    EXPECT_EQ(sim::fieldText(world.element), "hello there");
}

TEST_F(Delivering, ReturnToTargetWithoutSnapshotRestoresNothing) {
    capture(Kind::windowPaste);  // a window has no snapshot
    markCalls();
    // Asking for a return is not an error for such a target: the delivery goes ahead, without
    // activating the application or reading its windows.
    EXPECT_EQ(deliver(restoring), pasteSent);
    EXPECT_FALSE(called("activate " + std::to_string(world.app) + " 2"));
    EXPECT_FALSE(called("read app:" + std::to_string(world.app) + " AXWindows"));
}

// A focused field that gave no snapshot at capture (a terminal's screen, a
// document drawn by the application) is brought back all the same when the
// host asks for it; the delivery then checks what it checks without a
// restoration: the fresh description, or the presses since capture.
TEST_F(Delivering, ReturnToTargetBringsBackAFieldWithoutSnapshot) {
    struct Case {
        const char* name;
        std::function<void(const World&)> unreadable;  // how the field gives no snapshot
        std::function<void(const World&)> meanwhile;   // besides the user going back to the host
        std::string_view error;                        // empty: {"status":"paste_sent"}
    };
    const auto terminal = [](const World& w) { sim::setValue(w.element, Attribute::role, std::string("AXTerminal")); };
    const auto drawn = [](const World& w) {
        sim::setValue(w.element, Attribute::role, std::string("AXGroup"));
        for (Attribute gone : {Attribute::value, Attribute::selectedTextRange, Attribute::selectedText})
            sim::removeAttribute(w.element, gone);
    };
    const Case cases[] = {
        {"TerminalBroughtBack", terminal, nothing, {}},
        {"DrawnDocumentBroughtBack", drawn, nothing, {}},
        {"TerminalSelectionChanged", terminal,
         [](const World& w) { sim::setValue(w.element, Attribute::selectedTextRange, platform::Range{0, 0}); },
         targetChangedMessage},
        {"DrawnDocumentClickedIn", drawn, [](const World&) { sim::userClicks(); }, uncheckedFieldMessage},
        {"TerminalWindowClosed", terminal, closeWindow, windowUnavailableMessage},
    };
    for (const Case& unchecked : cases) {
        SCOPED_TRACE(unchecked.name);
        SetUp();
        world = buildWorld(Kind::focused);
        unchecked.unreadable(world);
        description = run({{"action", "target"}, {"selection", true}}, Options{});
        token = description.value("captureToken", "");
        ASSERT_FALSE(token.empty()) << description.dump();
        ASSERT_FALSE(capturedElements().at(token).snapshot);
        unchecked.meanwhile ? unchecked.meanwhile(world) : void();
        userSwitchesAway(world);
        markCalls();

        EXPECT_EQ(deliver(restoring), unchecked.error.empty() ? pasteSent : refusal(unchecked.error));
        EXPECT_EQ(called("activate " + std::to_string(world.app) + " 2"), unchecked.error != windowUnavailableMessage);
        EXPECT_EQ(keyPosted(), unchecked.error.empty());
        TearDown();
    }
}

// A target that stops as the key is posted never asks for the text: the key
// was posted, so the status stays, and the answer says the text was not
// fetched; the user's clipboard comes back all the same.
TEST_F(Delivering, TargetThatNeverFetchesTheTextIsToldToTheHost) {
    for (Kind kind : {Kind::focused, Kind::composer, Kind::windowPaste}) {
        SCOPED_TRACE(static_cast<int>(kind));
        SetUp();
        capture(kind);
        sim::beforeNextCall("post 10 9 0x100000", [this] { sim::application(world.app)->stopped = true; });

        EXPECT_EQ(deliver(), (Json{{"status", "paste_sent"}, {"text_not_fetched", true}}));
        EXPECT_TRUE(sim::desktop().pastes.empty());
        EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
        TearDown();
    }
}

// The key reaches the application 1 ms after posting (eventDeliveryDelay).
constexpr double arrives = 0.001;

// After the settle wait the field is read again: a text the field took only
// in part, or took elsewhere, is told beside the status; a field that cannot
// be read, or a text it holds as sent, leaves the answer as it is. A captured
// field that is gone after the paste (an application that remakes its field
// as it takes the text) is looked for again as the focused field of the same
// role, for a bounded time; only a field found so is read. A field whose tree
// shows the paste only a moment later (a browser's) is read again for that
// moment, and only a text still not there by its end is told.
TEST_F(Delivering, TextTheFieldDidNotTakeWholeWhereTheSelectionWasIsToldToTheHost) {
    // The field the application focuses in place of the captured one, once
    // that one is gone.
    struct Remade {
        double after;  // seconds after the captured one is gone
        const char* role;
        const char* value;
    };
    struct Case {
        const char* name;
        std::optional<std::string> fieldAfter;  // nothing: gone, its value cannot be read
        std::optional<Remade> remade;
        std::string text;
        bool told;
        double answered;  // seconds from the key-up to the answer, give or take a look
        double busy = 0;  // seconds the application answers nothing, from the captured field's end
        // What the field shows later, and how long after the key.
        std::optional<std::string> fieldLater = std::nullopt;
        double later = 0;
    };
    constexpr double gone = 0.01;  // after the key-up
    constexpr double settled = arrives + pasteQuietSeconds;
    constexpr double rechecked = fieldRechecks * fieldRecheckSeconds;
    const Case cases[] = {
        {"TakenWhole", "hello there", {}, "there", false, settled},
        {"CutShort", "hello the", {}, "there", true, settled + rechecked},
        {"TakenElsewhere", "therehello ", {}, "there", true, settled + rechecked},
        {"Unreadable", std::nullopt, {}, "there", false, settled + fieldSearchSeconds},
        {"GoneAndRemadeCutShort", std::nullopt, Remade{0.3, "AXTextArea", "hello the"}, "there", true,
         gone + 0.3 + rechecked},
        {"GoneAndRemadeWhole", std::nullopt, Remade{0.3, "AXTextArea", "hello there"}, "there", false, gone + 0.3},
        {"RemadeTooLate", std::nullopt, Remade{fieldSearchSeconds + 0.1, "AXTextArea", "hello the"}, "there", false,
         settled + fieldSearchSeconds},
        {"OnlyAFieldOfAnotherRole", std::nullopt, Remade{0.0, "AXTextField", "hello the"}, "there", false,
         settled + fieldSearchSeconds},
        // Busy with the paste: each look takes the messaging timeout, and
        // the field is looked for until the application answers again.
        {"BusyThenRemadeCutShort", std::nullopt, Remade{3.0, "AXTextArea", "hello the"}, "there", true,
         gone + 3.0 + rechecked, 3.0},
        {"BusyBeyondItsBound", std::nullopt, Remade{20.0, "AXTextArea", "hello the"}, "there", false,
         settled + busyFieldSeconds, 20.0},
        {"BeyondTheBasicPlaneWhole", "hello \U0001F30D!", {}, "\U0001F30D!", false, settled},
        {"EmptyTextIsNotLookedFor", "hello ", {}, "", false, settled},
        // A tree that shows the paste a moment after the application took it
        // (a browser's) is read again for that moment.
        {"ShownAMomentLater", "hello world", {}, "there", false, settled + 0.04, 0, "hello there", settled + 0.04},
        {"ShownTooLate", "hello world", {}, "there", true, settled + rechecked, 0, "hello there",
         settled + rechecked + 0.05},
    };
    for (const Case& taken : cases) {
        SCOPED_TRACE(taken.name);
        SetUp();
        capture(Kind::focused);
        // The application's own doing once it has the key: its field as it
        // reads at the end of the wait after the key.
        sim::beforeNextCall("post 11 9 0x100000", [this, &taken] {
            sim::schedule(gone, "field after the paste", [this, &taken] {
                if (taken.fieldAfter) {
                    sim::setValue(world.element, Attribute::value, *taken.fieldAfter);
                    return;
                }
                sim::setAttribute(world.element, Attribute::value, failing());
                sim::focus(world.app, world.window, std::nullopt);
                if (taken.busy > 0) {
                    const sim::NodeId root = sim::application(world.app)->root;
                    for (const sim::NodeId node : {root, world.element}) sim::desktop().nodes[node].latency = 10.0;
                    sim::schedule(taken.busy, "answers again", [this, root] {
                        for (const sim::NodeId node : {root, world.element}) sim::desktop().nodes[node].latency = 0;
                    });
                }
                if (!taken.remade) return;
                sim::schedule(taken.remade->after, "field remade", [this, &taken] {
                    const sim::NodeId remade =
                        sim::addTextField(world.app, world.window, "remade field", taken.remade->role,
                                          taken.remade->value, {0, 0}, {{100, 100}, {800, 300}});
                    sim::focus(world.app, world.window, remade);
                });
            });
            if (taken.fieldLater)
                sim::schedule(taken.later, "field shown later",
                              [this, &taken] { sim::setValue(world.element, Attribute::value, *taken.fieldLater); });
        });

        const Json answer = deliver({{"text", taken.text}});
        EXPECT_EQ(answer, taken.told ? (Json{{"status", "paste_sent"}, {"text_not_in_field", true}}) : pasteSent);
        EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
        // The search for the field ends at its bound, or at the first look
        // that finds it; a look at a busy application takes its timeout.
        const double answered = sim::desktop().uptime - sim::desktop().postedEvents.back().at;
        const double look = fieldSearchPollSeconds + (taken.busy > 0 ? fieldReadSeconds : 0);
        EXPECT_GE(answered, taken.answered - 1e-9);
        EXPECT_LE(answered, taken.answered + look + 1e-6);
        TearDown();
    }
}

// The wait after the paste key, by how the target takes the text: from the
// key-up to the restore, what lands in the field, and whether the answer says
// the text was not fetched. The user's clipboard is back in every case.
struct WaitCase {
    const char* name;
    std::function<void(sim::Application&)> target;
    double waited;     // seconds from the key to the restore
    bool lands;        // "there" replaces the selection
    bool notFetched;   // the answer carries "text_not_fetched"
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class PasteWait : public Delivering, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PasteWait, EndsOnTheEvidence) {
    const WaitCase& c = GetParam();
    capture(Kind::focused);
    if (c.target) c.target(*sim::application(world.app));

    const Json answer = deliver();

    // A text asked for but not landed is told by the field read after the wait.
    const Json notFetched = {{"status", "paste_sent"}, {"text_not_fetched", true}};
    const Json notInField = {{"status", "paste_sent"}, {"text_not_in_field", true}};
    EXPECT_EQ(answer, c.notFetched ? notFetched : c.lands ? pasteSent : notInField);
    ASSERT_EQ(sim::desktop().postedEvents.size(), 2u);
    // A field without the text is read again after the restore, before the answer.
    const double rechecked = answer == notInField ? fieldRechecks * fieldRecheckSeconds : 0;
    EXPECT_NEAR(sim::desktop().uptime - sim::desktop().postedEvents.back().at, c.waited + rechecked, 1e-9);
    EXPECT_EQ(sim::fieldText(world.element), c.lands ? "hello there" : "hello world");
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
}

INSTANTIATE_TEST_SUITE_P(
    Deliver, PasteWait,
    ::testing::Values(
        WaitCase{"ServedAtOnce", {}, arrives + pasteQuietSeconds, true, false},
        // A terminal asks again 2 ms after the first is served: the quiet
        // time runs from the second.
        WaitCase{"AskedTwice", [](sim::Application& a) { a.pasteFetch.requests = 2; },
                 arrives + 0.002 + pasteQuietSeconds, true, false},
        // A long text whose serving takes 30 ms: the quiet time runs from its end.
        WaitCase{"ServedSlowly", [](sim::Application& a) { a.pasteFetch.takes = 0.03; },
                 arrives + 0.03 + pasteQuietSeconds, true, false},
        // A main loop blocked for 0.6 s still gets the text, not the user's clipboard.
        WaitCase{"BusyMainLoop", [](sim::Application& a) { a.pasteFetch.delay = 0.6; },
                 0.6 + arrives + pasteQuietSeconds, true, false},
        WaitCase{"BusyAlmostToThePatience", [](sim::Application& a) { a.pasteFetch.delay = 1.9; },
                 1.9 + arrives + pasteQuietSeconds, true, false},
        // Nothing asked for: the whole patience, then the answer says so.
        WaitCase{"TakesTheKeyAndNeverAsks", [](sim::Application& a) { a.pasteFetch.requests = 0; },
                 pastePatienceSeconds, false, true},
        // Stopped as the key is posted (one seen stopped before is refused).
        WaitCase{"StoppedAsTheKeyIsPosted",
                 [](sim::Application& a) {
                     sim::beforeNextCall("post 10 9 0x100000", [pid = a.pid] { sim::application(pid)->stopped = true; });
                 },
                 pastePatienceSeconds, false, true},
        WaitCase{"BusyBeyondThePatience", [](sim::Application& a) { a.pasteFetch.delay = 2.5; },
                 pastePatienceSeconds, false, true},
        // Asked for but never served whole: the whole patience, and since it
        // was asked for, no claim that it was not.
        WaitCase{"ReaderStopsPartway", [](sim::Application& a) { a.pasteFetch.stopsPartway = true; },
                 pastePatienceSeconds, false, false}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Where the desktop cannot tell a request, the wait is the fixed one and
// nothing is claimed about the fetch.
TEST_F(Delivering, WaitIsFixedWhereTheDesktopCannotTellARequest) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        SetUp();
        capture(Kind::focused);
        sim::desktop().clipboardTellsRequests = false;
        if (stopped)
            sim::beforeNextCall("post 10 9 0x100000", [this] { sim::application(world.app)->stopped = true; });

        // Nothing is claimed of the fetch; the field, still readable, tells a
        // stopped target's missing paste.
        const Json notInField = {{"status", "paste_sent"}, {"text_not_in_field", true}};
        EXPECT_EQ(deliver(), stopped ? notInField : pasteSent);
        // The stopped target's field is read again before the answer says so.
        const double rechecked = stopped ? fieldRechecks * fieldRecheckSeconds : 0;
        EXPECT_NEAR(sim::desktop().uptime - sim::desktop().postedEvents.back().at, pasteSettleSeconds + rechecked,
                    1e-9);
        EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
        TearDown();
    }
}

// A clipboard manager that reads the text as it is written is no paste: a
// busy target still gets it.
TEST_F(Delivering, ARequestBeforeTheKeyIsNoPaste) {
    capture(Kind::focused);
    sim::application(world.app)->pasteFetch.delay = 0.3;
    afterOwnWrite(sim::anotherApplicationReadsClipboard);

    EXPECT_EQ(deliver(), pasteSent);
    EXPECT_EQ(sim::fieldText(world.element), "hello there");
    EXPECT_NEAR(sim::desktop().uptime - sim::desktop().postedEvents.back().at, 0.3 + arrives + pasteQuietSeconds,
                1e-9);
}

// A toolkit that drops the selection of the field it brought back only as it
// takes the key (after every check the bridge could make) pastes at the
// caret: the answer says the text is not where the selection was, never a
// plain success.
TEST_F(Delivering, ARestoredFieldThatDropsItsSelectionAsTheKeyComesIsTold) {
    capture(Kind::focused);
    userSwitchesAway(world);
    sim::beforeNextCall("keyEvent 9 down", [this] {
        sim::setValue(world.element, Attribute::selectedTextRange, platform::Range{11, 0});
        sim::setValue(world.element, Attribute::selectedText, std::string());
    });

    EXPECT_EQ(deliver({{"return_to_target", true}}), (Json{{"status", "paste_sent"}, {"text_not_in_field", true}}));
    EXPECT_EQ(sim::fieldText(world.element), "hello worldthere");
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
}

// Who else wrote during the settle wait owns the clipboard: whether the text
// was fetched is then unknown, and nothing is claimed of the fetch; the
// field, still readable, shows that the text is not there.
TEST_F(Delivering, NothingIsClaimedAboutTheFetchOnceAnotherWriterHasTheClipboard) {
    capture(Kind::focused);
    sim::beforeNextCall("post 10 9 0x100000", [this] {
        sim::application(world.app)->stopped = true;
        sim::schedule(0.1, "writer", anotherApplicationWrites);
    });
    EXPECT_EQ(deliver(), (Json{{"status", "paste_sent"}, {"text_not_in_field", true}}));
}

// A selection copied as bytes that are not UTF-8 reaches the host with
// U+FFFD in their place, and comes back so; the fresh copy is compared in the
// same form.
TEST_F(Delivering, SelectionCopiedAsInvalidUtf8CanBeDelivered) {
    world = buildWorld(Kind::focused);
    addMenuBar(world.app, menu("bar", {menu("Edit", {commandItem("Copy")})}));
    sim::desktop().nodes[labelled("Copy")].actions[platform::Action::press] =
        sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0};
    sim::application(world.app)->copyText = "w\xffrld";
    sim::setValue(world.element, Attribute::selectedText, std::string());
    const Json answered = run({{"action", "target"}, {"selection", true}}, Options{});
    ASSERT_EQ(answered.value("selection_source", ""), "copy");
    description = *parseJson(*writeJson(answered));  // as the host sends it back
    ASSERT_EQ(description.value("selection", ""), "w\xef\xbf\xbdrld");
    token = description.value("captureToken", "");

    EXPECT_EQ(deliver(), pasteSent);
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
}

TEST_F(Delivering, EmptyTextReplacesTheSelection) {
    capture(Kind::focused);
    // An empty string is a valid text, unlike null or a number, which the table shows being
    // refused. The selection is replaced by nothing and "hello " remains.
    EXPECT_EQ(deliver({{"text", ""}}), pasteSent);
    EXPECT_EQ(sim::fieldText(world.element), "hello ");
}

// A selection first obtained with the Copy command is copied again for the
// comparison; one read through accessibility is not, even when accessibility
// no longer gives it at delivery.
TEST_F(Delivering, SelectionIsCopiedAgainOnlyWhenItWasCopied) {
    for (bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "copied" : "read");
        // Each pass needs its own desktop and registry, because the first one uses up its token
        // and changes the field.
        SetUp();
        // capture() is not used, since the menu and the selection have to be prepared between
        // building the world and capturing.
        world = buildWorld(Kind::focused);
        addMenuBar(world.app, menu("bar", {menu("Edit", {commandItem("Copy")})}));
        // Pressing Copy has to succeed and put copyText on the clipboard, both at capture and
        // again at delivery.
        sim::desktop().nodes[labelled("Copy")].actions[platform::Action::press] =
            sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0};
        sim::application(world.app)->copyText = "world";
        // With no selected text to read, the capture has to fall back to the Copy command.
        if (copied) sim::setValue(world.element, Attribute::selectedText, std::string());
        description = run({{"action", "target"}, {"selection", true}}, Options{});
        token = description.value("captureToken", "");
        ASSERT_EQ(description.value("selection_source", ""), copied ? "copy" : "accessibility");
        // In both passes accessibility now gives nothing, so the outcome depends on how the
        // selection was first obtained. The copied one is copied again, gives "world" and matches;
        // the read one is compared with an empty selection and refused.
        sim::setValue(world.element, Attribute::selectedText, std::string());
        markCalls();

        EXPECT_EQ(deliver(), copied ? pasteSent : refusal(targetChangedMessage));
        EXPECT_EQ(called("action Copy AXPress"), copied);
        // Copying borrows the clipboard as well, so the user's contents must survive that in
        // addition to the delivery, and the refusal too.
        EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
        TearDown();
    }
}

// The activity test of composer and window-paste targets: exactly the
// allowed presses, fewer failing like more; allowances clamped to 0..2^32-1.
// Counters that see input without counting it vouch for no press at all, and
// for no number of them.
struct Activity {
    const char* name;
    Json allowances;
    std::uint32_t clicks;
    std::uint32_t keys;
    bool passes;
    bool countsExact = true;
};

void PrintTo(const Activity& activity, std::ostream* out) { *out << activity.name; }

// Each activity runs against both kinds of target, so the ten rows below make twenty tests.
class ActivityTest : public Delivering, public ::testing::WithParamInterface<std::tuple<Kind, Activity>> {};

TEST_P(ActivityTest, PassesOnExactlyTheAllowedPresses) {
    const auto& [kind, activity] = GetParam();
    sim::desktop().countsExact = activity.countsExact;
    capture(kind);
    for (std::uint32_t i = 0; i < activity.clicks; ++i) sim::userClicks();
    for (std::uint32_t i = 0; i < activity.keys; ++i) sim::userPressesKey();
    EXPECT_EQ(deliver(activity.allowances), activity.passes ? pasteSent : refusal(conversationChangedMessage));
}

INSTANTIATE_TEST_SUITE_P(
    Allowances, ActivityTest,
    ::testing::Combine(
        ::testing::Values(Kind::composer, Kind::windowPaste),
        ::testing::Values(Activity{"NoneAllowedNonePressed", none, 0, 0, true},
                          Activity{"OneClickAllowedAndMade", {{"allowed_mouse_events", 1}}, 1, 0, true},
                          Activity{"OneClickAllowedNoneMade", {{"allowed_mouse_events", 1}}, 0, 0, false},
                          Activity{"OneClickAllowedTwoMade", {{"allowed_mouse_events", 1}}, 2, 0, false},
                          Activity{"OneClickAllowedClickAndKey", {{"allowed_mouse_events", 1}}, 1, 1, false},
                          Activity{"TwoKeysAllowedAndMade", {{"allowed_key_events", 2}}, 0, 2, true},
                          Activity{"NegativeCountsAsZero", {{"allowed_key_events", -5}}, 0, 0, true},
                          Activity{"NegativeIsNotAnyNumber", {{"allowed_key_events", -5}}, 0, 1, false},
                          Activity{"NotAnIntegerCountsAsZero", {{"allowed_mouse_events", "1"}}, 1, 0, false},
                          Activity{"FractionCountsAsZero", {{"allowed_mouse_events", 1.5}}, 0, 0, true},
                          Activity{"InexactNoneAllowedNonePressed", none, 0, 0, true, false},
                          Activity{"InexactNoneAllowedOnePressed", none, 0, 1, false, false},
                          Activity{"InexactOneClickAllowedAndMade", {{"allowed_mouse_events", 1}}, 1, 0, false, false},
                          Activity{"InexactTwoKeysAllowedAndMade", {{"allowed_key_events", 2}}, 0, 2, false, false})),
    [](const ::testing::TestParamInfo<std::tuple<Kind, Activity>>& info) {
        return std::string(std::get<0>(info.param) == Kind::composer ? "Composer" : "WindowPaste") +
               std::get<1>(info.param).name;
    });

// The differences wrap with the counters, and allowances above the counters'
// range count as its largest value.
TEST_F(Delivering, AllowancesAreClampedToTheCountersRange) {
    struct Case {
        Json allowed;
        bool passes;
    };
    // Integers beyond 64 bits (held as doubles) are integers all the same.
    const Case cases[] = {{4294967295, true},
                          {1000000000000, true},
                          {*parseJson("9223372036854775808"), true},
                          {*parseJson("18446744073709551616"), true},
                          {*parseJson("1e19"), true},
                          {*parseJson("1e300"), true},
                          {4294967294, false},
                          {*parseJson("-1e19"), false}};
    for (const Case& clampCase : cases) {
        SCOPED_TRACE(clampCase.allowed.dump());
        SetUp();
        capture(Kind::composer);
        // 2^32 - 1 presses since capture: the counter wrapped past the captured value.
        sim::desktop().counters[platform::EventType::leftMouseDown] -= 1;
        EXPECT_EQ(deliver({{"allowed_mouse_events", clampCase.allowed}}),
                  clampCase.passes ? pasteSent : refusal(conversationChangedMessage));
        TearDown();
    }
}

// A document the application draws itself (a word processor's canvas): the
// focused element answers neither text nor a selected range, so nothing in a
// fresh description changes when the caret moves; the presses since capture
// decide, before the clipboard is touched and again before the keystroke.
struct Drawn {
    const char* name;
    std::function<void(const World&)> change;
    Json allowances;
    std::string_view error;  // empty: {"status":"paste_sent"}
};

void PrintTo(const Drawn& drawn, std::ostream* out) { *out << drawn.name; }

class DrawnDocument : public Delivering, public ::testing::WithParamInterface<Drawn> {};

TEST_P(DrawnDocument, DeliversOnlyWhenNothingWasPressedSinceCapture) {
    const Drawn& drawn = GetParam();
    world = buildWorld(Kind::focused);
    sim::setValue(world.element, Attribute::role, std::string("AXGroup"));
    for (Attribute gone : {Attribute::value, Attribute::selectedTextRange, Attribute::selectedText})
        sim::removeAttribute(world.element, gone);
    description = run({{"action", "target"}, {"selection", true}}, Options{});
    token = description.value("captureToken", "");
    ASSERT_FALSE(token.empty()) << description.dump();
    ASSERT_EQ(description.value("role", ""), "AXGroup") << description.dump();
    ASSERT_FALSE(description.contains("offset"));
    if (drawn.change) drawn.change(world);

    EXPECT_EQ(deliver(drawn.allowances), drawn.error.empty() ? pasteSent : refusal(drawn.error));
    EXPECT_EQ(keyPosted(), drawn.error.empty());
    EXPECT_EQ(clipboardContents(), contents(usersClipboard()));
}

INSTANTIATE_TEST_SUITE_P(
    Presses, DrawnDocument,
    ::testing::Values(Drawn{"Untouched", nothing, none, {}},
                      Drawn{"CaretMovedByAClick", [](const World&) { sim::userClicks(); }, none,
                            uncheckedFieldMessage},
                      Drawn{"SelectionWidenedByAKey", [](const World&) { sim::userPressesKey(); }, none,
                            uncheckedFieldMessage},
                      Drawn{"TheHostsOwnClickAllowed", [](const World&) { sim::userClicks(); },
                            {{"allowed_mouse_events", 1}}, {}},
                      Drawn{"KeyPressedAfterTheWrite",
                            [](const World&) { afterOwnWrite([] { sim::userPressesKey(); }); }, none,
                            uncheckedFieldMessage}),
    [](const ::testing::TestParamInfo<Drawn>& info) { return std::string(info.param.name); });

TEST_F(Delivering, ComposerIsFocusedThenGivenTimeBeforeItsChecks) {
    capture(Kind::composer);
    markCalls();
    ASSERT_EQ(deliver(), pasteSent);
    // The focus takes a moment to move, so the 0.04 s sleep has to stand between setting it and
    // reading it back; reading at once could still find the old element. The focused window is
    // read before the composer is touched.
    EXPECT_TRUE(calledInOrder(calls(), {"read app:501 AXFocusedWindow", "set composer AXFocused true",
                                                     "sleep 0.04", "read app:501 AXFocusedUIElement"}))
        << ::testing::PrintToString(calls());
}

}  // namespace
}  // namespace bridge::test
