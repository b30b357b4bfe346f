// Delivery end to end: the bridge on the Linux desktop driven as the host
// drives it, in line mode, into the fixture editor, while another application
// owns the user's clipboard with a text and an image. What the fixtures report
// of their own fields, and what xclip reads, is the truth.
#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accessibility/ElementAccess.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopySelection.h"
#include "delivery/Deliver.h"
#include "delivery/InputRestoration.h"
#include "support/PeakMemory.h"
#include "support/X11Clients.h"
#include "support/DeliverySuite.h"
#include "support/DesktopPrograms.h"
#include "support/Subprocess.h"

// Xlib's macros (None, Bool, ...) after everything that has members of those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bridge::testing {
namespace {

using nlohmann::json;

json refusal(std::string_view message) { return {{"error", message}}; }

// Where a window is on the screen: its top left corner and size.
struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

Frame frameOf(unsigned long window) {
    Display* display = testDisplay();
    Frame frame;
    Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &frame.x, &frame.y, &child);
    frame.width = attributes.width;
    frame.height = attributes.height;
    return frame;
}

// The user's hands, through XTest on the test's own connection: the bridge
// counts these as the user's presses.
void userClicks(int x, int y) {
    Display* display = testDisplay();
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}


// The editor in front with "world" selected in its text view, and the user's
// clipboard owned by the other application. The two applications live for the
// whole suite; each test starts its own bridge, as each host session does.
class Delivery : public DeliverySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setTheStage([&] { ASSERT_EQ(other->ask(users.offer()), (json{{"ok", true}})); }, inFront));
        ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "entry"}, {"text", "elsewhere"}}), (json{{"ok", true}}));
        ASSERT_TRUE(focusShown(*editor));
        bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
    }

    json capture() {
        const json target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
        EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
        EXPECT_EQ(target.value("pid", 0), editor->pid()) << target.dump();
        return target;
    }

    json deliver(const json& target, const std::string& text) {
        return askBridge(*bridge, {{"action", "deliver"}, {"text", text}, {"target", target}});
    }

    UsersClipboard users;
    std::unique_ptr<LiveProcess> bridge;
};

TEST_F(Delivery, ReplacesTheSelectionAndGivesTheUsersClipboardBackByteForByte) {
    const json target = capture();
    EXPECT_EQ(deliver(target, "there 🌍"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there 🌍"; })) << editor->state().dump();
    EXPECT_EQ(other->state().value("owns_clipboard", true), false) << "the clipboard was never written";
    expectUsersClipboard(users);
    // The capture is used up.
    EXPECT_EQ(deliver(target, "again"), refusal(targetExpiredMessage));
}

// A text over what the bridge sends in one piece (256 KiB) reaches the field whole,
// though the application fetches it in pieces.
TEST_F(Delivery, ALongTextArrivesWhole) {
    std::string text;
    for (int line = 0; text.size() < 300'000; ++line) text += "line " + std::to_string(line) + " of the long result ✓\n";
    const json target = capture();
    EXPECT_EQ(deliver(target, text), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello " + text; }))
        << editorText().size() << " bytes instead of " << text.size() + 6;
    expectUsersClipboard(users);
}

// What the user may do between capture and delivery that makes the bridge
// refuse, with its own message; the clipboard is not touched then.
struct Disturbance {
    const char* name;
    std::function<void(FixtureApp& editor, FixtureApp& other)> act;
    std::string_view message;
    bool returnToTarget = false;  // the host asks for the field back
};

class Refusals : public Delivery, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(Refusals, PasteNothingAndLeaveTheClipboardAlone) {
    const json target = capture();
    GetParam().act(*editor, *other);
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"},
                                  {"text", "there"},
                                  {"return_to_target", GetParam().returnToTarget},
                                  {"target", target}}),
              refusal(GetParam().message));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    expectUsersClipboard(users);
}

// The caret moved by the user's key; a click into the text; a click into the
// other field; another application brought to the front; and, for a host that
// asks for the field back, a field that changed while the user was away.
const Disturbance disturbances[] = {
    {"caret_moved",
     [](FixtureApp& editor, FixtureApp&) {
         userPresses(XK_Left);
         ASSERT_TRUE(eventually([&] { return editor.state()["selection"] == json::array({6, 0}); }));
     },
     targetChangedMessage},
    {"click_in_the_text",
     [](FixtureApp& editor, FixtureApp&) {
         const Frame frame = frameOf(editor.window());
         userClicks(frame.x + frame.width / 2, frame.y + frame.height / 2);
         ASSERT_TRUE(eventually([&] { return editor.state()["selection"] == json::array({11, 0}); }));
     },
     targetChangedMessage},
    {"click_in_another_field",
     [](FixtureApp& editor, FixtureApp&) {
         const Frame frame = frameOf(editor.window());
         userClicks(frame.x + frame.width / 2, frame.y + frame.height - 12);
         ASSERT_TRUE(eventually([&] { return editor.state()["focus"] == "entry"; }));
     },
     inputControlChangedMessage},
    {"another_window_in_front",
     [](FixtureApp&, FixtureApp& other) { ASSERT_TRUE(inFront(other)); },
     applicationChangedMessage},
    {"editor_busy",
     [](FixtureApp& editor, FixtureApp&) {
         ASSERT_EQ(editor.ask({{"do", "stall"}, {"milliseconds", 800}}), (json{{"ok", true}}));
     },
     inputControlChangedMessage},
    {"changed_while_away",
     [](FixtureApp& editor, FixtureApp& other) {
         ASSERT_TRUE(inFront(other));
         ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 0}, {"length", 5}}), (json{{"ok", true}}));
     },
     inputChangedMessage, true},
};

INSTANTIATE_TEST_SUITE_P(Disturbances, Refusals, ::testing::ValuesIn(disturbances),
                         [](const auto& info) { return std::string(info.param.name); });

// The user switched the editor itself to another of its windows, whose own
// field takes the focus: the application in front is the captured one, the
// field is not. Refused as another field; with "return_to_target" the bridge
// brings the captured window back and the paste lands in its field, not in
// the other window's. Two windows of one title (two untitled documents) are
// told apart as well.
struct OtherWindow {
    const char* name;
    bool sameTitle;
    bool returnToTarget;
};

class AnotherWindowOfTheEditor : public Delivery, public ::testing::WithParamInterface<OtherWindow> {
protected:
    void TearDown() override {
        EXPECT_EQ(editor->ask({{"do", "close_window"}}), (json{{"ok", true}}));
        Delivery::TearDown();
    }

    // Opens the editor's second window, with a draft of its own, and brings it
    // to the front until the accessibility bus shows its field focused.
    bool secondWindowInFront() {
        json open{{"do", "open_window"}};
        if (GetParam().sameTitle) open["title"] = "Fixture Editor";
        if (editor->ask(open).value("ok", false) != true) return false;
        if (editor->ask({{"do", "set_text"}, {"field", "second_text"}, {"text", secondDraft}}) != json{{"ok", true}})
            return false;
        if (editor->ask({{"do", "focus"}, {"field", "second_text"}}) != json{{"ok", true}}) return false;
        const bool active = eventually([&] {
            editor->ask({{"do", "present"}, {"window", "second"}});
            return eventually([&] { return editor->state()["second_window"].value("active", false); },
                              milliseconds(500));
        });
        return active && eventually([&] {
                   const platform::Element application = platform::applicationElement(editor->pid());
                   platform::setMessagingTimeout(application, 0.3f);
                   const auto focused = focusedElement(application, editor->pid());
                   return focused && textAttribute(*focused, platform::Attribute::value) == secondDraft;
               });
    }

    std::string secondText() { return editor->state()["fields"]["second_text"].value("text", ""); }

    static inline const std::string secondDraft = "the other window's draft";
};

TEST_P(AnotherWindowOfTheEditor, RefusesOrPastesIntoTheCapturedWindowOnly) {
    const json target = capture();
    ASSERT_TRUE(secondWindowInFront()) << editor->state().dump();
    const json answer = askBridge(*bridge, {{"action", "deliver"},
                                            {"text", "there"},
                                            {"return_to_target", GetParam().returnToTarget},
                                            {"target", target}});
    if (GetParam().returnToTarget) {
        EXPECT_EQ(answer, (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
        EXPECT_EQ(editor->state().value("active", false), true) << "the captured window is not in front";
        EXPECT_EQ(editor->state()["second_window"].value("active", true), false);
    } else {
        EXPECT_EQ(answer, refusal(inputControlChangedMessage));
        EXPECT_EQ(editorText(), "hello world");
        EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    }
    EXPECT_EQ(secondText(), secondDraft);
    expectUsersClipboard(users);
}

INSTANTIATE_TEST_SUITE_P(Switches, AnotherWindowOfTheEditor,
                         ::testing::Values(OtherWindow{"refused", false, false},
                                           OtherWindow{"brought_back", false, true},
                                           OtherWindow{"refused_same_title", true, false},
                                           OtherWindow{"brought_back_same_title", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another application writes the clipboard while the bridge waits to put the
// user's clipboard back (the editor busy when the key comes, so the wait
// lasts): the newer content is someone's and stays. Written before the key
// went out, it is refused as a changed clipboard, and stays all the same.
TEST_F(Delivery, AWriterDuringTheWaitKeepsItsContent) {
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 800}}), (json{{"ok", true}}));
    const json target = capture();
    auto answer = std::async(std::launch::async, [&] { return deliver(target, "there"); });
    ASSERT_TRUE(eventually([&] { return other->state().value("owns_clipboard", true) == false; }))
        << "the bridge never wrote the clipboard";
    ASSERT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the bridge answered before the other application could write";
    ASSERT_EQ(other->ask({{"do", "offer"}, {"items", {{{"target", "UTF8_STRING"}, {"data", base64("newer")}}}}}),
              (json{{"ok", true}}));
    const json answered = answer.get();
    const json sent = {{"status", "paste_sent"}};
    // The busy editor may paste the newer content instead, which the field then tells.
    const json notInField = {{"status", "paste_sent"}, {"text_not_in_field", true}};
    EXPECT_TRUE(answered == sent || answered == notInField || answered == refusal(clipboardChangedMessage)) << answered.dump();
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(xclipReads("UTF8_STRING"), "newer");
    EXPECT_EQ(other->state().value("owns_clipboard", false), true);
}

// The editor's main loop is busy for 0.6 s when the paste key comes: the
// bridge waits until it asks for the text, so the text lands, not the user's
// clipboard, and the user's clipboard is back afterwards.
TEST_F(Delivery, AnEditorBusyWhenTheKeyComesStillGetsTheText) {
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 600}}), (json{{"ok", true}}));
    const json target = capture();
    const json answer = deliver(target, "there");
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(answer, (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
    expectUsersClipboard(users);
}

// The application that owns the user's clipboard is stopped: it answers no
// request for its content. Saving it would save nothing, and the restore would
// take the clipboard from it for good; the delivery is refused before the
// clipboard is touched, and the content is there when the owner resumes.
TEST_F(Delivery, AStoppedOwnerOfTheUsersClipboardIsRefusedBeforeTheClipboardIsTouched) {
    const json target = capture();
    ASSERT_EQ(::kill(other->pid(), SIGSTOP), 0);
    const json answer = deliver(target, "there");
    ::kill(other->pid(), SIGCONT);
    EXPECT_EQ(answer, refusal(clipboardUnreadableMessage));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    expectUsersClipboard(users);
}

// The editor is stopped while it is in front: the delivery is refused before
// the key, and the user's clipboard is whole.
TEST_F(Delivery, AStoppedTargetIsRefusedBeforeTheKey) {
    const json target = capture();
    expectStoppedEditorRefused([&] { return deliver(target, "there"); });
    expectUsersClipboard(users);
}

// An owner of the test's own, on a connection and a thread of its own, whose
// only content target is served with 32-bit data (as some applications offer
// their private types): nothing of it can be saved.
struct WideOwner {
    Display* display = XOpenDisplay(nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom wide = XInternAtom(display, "application/x-example-wide", False);
    std::atomic<bool> ending{false};
    std::thread thread;

    WideOwner() {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        thread = std::thread([this] { serve(); });
    }
    ~WideOwner() {
        ending = true;
        thread.join();
        XCloseDisplay(display);
    }
    bool owns() { return XGetSelectionOwner(testDisplay(), XInternAtom(testDisplay(), "CLIPBOARD", False)) == window; }

    void serve() {
        while (!ending) {
            if (XPending(display) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            bool answered = true;
            if (request.target == targets) {
                const Atom offered[] = {targets, wide};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
            } else if (request.target == wide) {
                const long values[] = {1, 2, 3};
                XChangeProperty(display, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(values), 3);
            } else {
                answered = false;
            }
            XEvent notify{};
            notify.xselection = XSelectionEvent{SelectionNotify, 0, True, display, request.requestor, request.selection,
                                                request.target, answered ? request.property : None, request.time};
            XSendEvent(display, request.requestor, False, NoEventMask, &notify);
            XFlush(display);
        }
    }
};

// A save that got no type's data would be put back as an empty clipboard
// after the paste, clearing what the owner offered.
TEST_F(Delivery, AnOwnerOfNoReadableTypeIsRefusedAndKeepsTheClipboard) {
    const json target = capture();
    WideOwner owner;
    EXPECT_EQ(deliver(target, "there"), refusal(clipboardUnreadableMessage));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_TRUE(owner.owns()) << "the clipboard was taken";
}

// A user's clipboard of 200 MiB, over what a save keeps: the delivery is
// refused before the clipboard is touched, and its owner keeps it. xclip
// announces no size with its transfer: the bridge reads up to the limit and
// no further, so its memory peaks near the limit, not at the clipboard's size.
TEST_F(Delivery, AClipboardOverTheSaveLimitIsRefusedAndKeptByItsOwner) {
    const json target = capture();
    Display* display = testDisplay();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(display, clipboard);
    XclipOwner owner(std::string(200u << 20, 'x'), "image/png");
    Window owners = None;
    ASSERT_TRUE(eventually([&] { return (owners = XGetSelectionOwner(display, clipboard)) != before; }));
    EXPECT_EQ(deliver(target, "there"), refusal(clipboardTooLargeMessage));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_TRUE(owner.serving()) << "the owner lost the clipboard";
    EXPECT_EQ(XGetSelectionOwner(display, clipboard), owners);
    expectPeakBelow(bridge->pid(), static_cast<long>(clipboardSaveByteLimit) + (64l << 20));
}

// Clipboard tools and password managers write the transient and concealed
// markers too: such content is the user's, saved at once and put back, not
// waited for as another bridge's paste.
TEST_F(Delivery, AUsersClipboardWithTheMarkersIsSavedAtOnceAndComesBack) {
    json offer = users.offer();
    offer["items"].push_back({{"target", "org.nspasteboard.TransientType"}, {"data", ""}});
    offer["items"].push_back({{"target", "x-kde-passwordManagerHint"}, {"data", base64("secret")}});
    ASSERT_EQ(other->ask(offer), (json{{"ok", true}}));
    const json target = capture();
    EXPECT_EQ(deliver(target, "there"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
    EXPECT_EQ(xclipReads("UTF8_STRING"), users.text);
    EXPECT_EQ(xclipReads("x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(xclipReads("image/png") == users.image);
}

// The user holds Shift as the paste key goes out: the paste carries Control
// alone (Control+Shift+V is no paste), and Shift is held again afterwards.
TEST_F(Delivery, AModifierTheUserHoldsIsLetGoOfForThePaste) {
    const json target = capture();
    Display* display = testDisplay();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    const json answer = deliver(target, "there");
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const bool heldAgain = (keys[shift / 8] & (1 << (shift % 8))) != 0;
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(answer, (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
    EXPECT_TRUE(heldAgain);
    expectUsersClipboard(users);
}

// Two bridges (two hosts) deliver into the one field a few milliseconds
// apart: the user's clipboard comes back byte for byte whatever the
// interleaving, and a bridge that refused has none of its text in the field.
// (Two writes a millisecond apart can leave a bridge that answered
// paste_sent whose paste never landed; it says text_not_fetched where it can
// tell.)
TEST_F(Delivery, TwoBridgesAtOnceLeaveTheUsersClipboard) {
    for (int apart : {0, 2, 6, 12}) {
        SCOPED_TRACE(apart);
        SetUp();
        LiveProcess second(BRIDGE_EXECUTABLE, {"--daemon"});
        const json first = capture();
        const json secondTarget = askBridge(second, {{"action", "target"}, {"selection", true}});
        ASSERT_TRUE(secondTarget.contains("captureToken")) << secondTarget.dump();
        auto a = std::async(std::launch::async, [&] { return deliver(first, "AAA"); });
        std::this_thread::sleep_for(milliseconds(apart));
        auto b = std::async(std::launch::async, [&] {
            return askBridge(second, {{"action", "deliver"}, {"text", "BBB"}, {"target", secondTarget}});
        });
        const json aAnswer = a.get();
        const json bAnswer = b.get();
        const bool aSent = aAnswer.value("status", "") == "paste_sent";
        const bool bSent = bAnswer.value("status", "") == "paste_sent";
        expectUsersClipboard(users);
        const std::string text = editorText();
        if (!aSent) EXPECT_EQ(text.find("AAA"), std::string::npos) << text << " after " << aAnswer.dump();
        if (!bSent) EXPECT_EQ(text.find("BBB"), std::string::npos) << text << " after " << bAnswer.dump();
        EXPECT_EQ(second.finish(), 0);
        TearDown();
    }
}

// A bridge that is killed (SIGKILL, a crash) gets no exit at which to hand
// the clipboard over: what its restore put back is served by the keeper from
// the restore on, however long the bridge lives after its answer.
TEST_F(Delivery, AKillAfterTheAnswerCostsTheUserNothing) {
    const json target = capture();
    EXPECT_EQ(deliver(target, "then killed"), (json{{"status", "paste_sent"}}));
    ASSERT_EQ(::kill(bridge->pid(), SIGKILL), 0);
    EXPECT_EQ(bridge->finish(), -1);
    bridge.reset();
    expectUsersClipboard(users);
    // The keeper ends once the next test's offer takes the clipboard.
}

// Killed (SIGKILL, a crash) between its save and its restore, while its paste
// waits for an editor busy when the key came, the bridge owns the clipboard
// with its own text: the user's items wait outside it meanwhile and are back
// once it has died, every type byte for byte.
TEST_F(Delivery, AKillBeforeTheRestoreCostsTheUserNothing) {
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 1500}}), (json{{"ok", true}}));
    const json target = capture();
    const json request = {{"action", "deliver"}, {"text", "then killed"}, {"target", target}};
    auto answer = std::async(std::launch::async, [&] { return bridge->ask(request.dump()); });
    ASSERT_TRUE(eventually([&] { return other->state().value("owns_clipboard", true) == false; }))
        << "the bridge never wrote the clipboard";
    ASSERT_EQ(::kill(bridge->pid(), SIGKILL), 0);
    EXPECT_EQ(answer.get(), "") << "the bridge answered before it was killed";
    EXPECT_EQ(bridge->finish(), -1);
    bridge.reset();
    EXPECT_TRUE(eventually([&] { return xclipReads("image/png") == users.image; })) << "the user's image is gone";
    expectUsersClipboard(users);
    // The editor's paste, when its work is done, asks with the key's time,
    // before the keeper took the clipboard: it gets nothing, and the field
    // keeps its text.
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(editorText(), "hello world");
}

// The host showed its own window meanwhile: with "return_to_target" the
// bridge brings the user's window and field back, as they were, and pastes.
class BackToTheField : public Delivery, public ::testing::WithParamInterface<const char*> {};

TEST_P(BackToTheField, TheWindowAndTheFieldComeBackAndTakeThePaste) {
    const std::string field = GetParam();
    ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", field}}), (json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", field}, {"text", "hello world"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", field}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
    ASSERT_TRUE(focusShown(*editor));
    const json target = capture();
    ASSERT_TRUE(inFront(*other));
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"return_to_target", true}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editor->state()["fields"][field]["text"] == "hello there"; }))
        << editor->state().dump();
    EXPECT_EQ(editor->state()["focus"], field);
    expectUsersClipboard(users);
}

INSTANTIATE_TEST_SUITE_P(Fields, BackToTheField, ::testing::Values("text", "entry"),
                         [](const auto& info) { return std::string(info.param); });

// Chat windows: the composer found though the focus is on the messages, and
// the window of a composer that accessibility cannot see, pasted into as a
// whole (the opaque fixture, whose focus the bridge ignores in its
// verification runs, stands for such applications). The host says how many clicks it expects since the capture, and
// exactly those let the delivery through (fewer fail like more).
struct ConversationCase {
    const char* name;
    const char* fixture;
    const char* field;  // where the text lands
    const char* mode;   // the capture's target mode; "window_paste" under --verify-selection
    int clicks;         // the user's, after the capture
    double clickAt;     // where, down the window (a fraction of its height)
    int allowed;        // "allowed_mouse_events"
    bool pasted;
};

class Conversation : public ::testing::TestWithParam<ConversationCase> {
protected:
    static void TearDownTestSuite() {
        chats.clear();
        owner.reset();
    }

    // Started on first use and kept for the suite.
    static FixtureApp& chat(const std::string& fixture) {
        auto& app = chats[fixture];
        if (!app) app = std::make_unique<FixtureApp>(fixture);
        return *app;
    }
    static FixtureApp& clipboardOwner() {
        if (!owner) owner = std::make_unique<FixtureApp>("fixture-editor");
        return *owner;
    }

    static inline std::map<std::string, std::unique_ptr<FixtureApp>> chats;
    static inline std::unique_ptr<FixtureApp> owner;
};

TEST_P(Conversation, OnlyTheExpectedClicksLetThePasteIn) {
    const ConversationCase& which = GetParam();
    const UsersClipboard users;
    FixtureApp& owner = clipboardOwner();
    FixtureApp& app = chat(which.fixture);
    ASSERT_TRUE(owner.ready() && app.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    ASSERT_EQ(app.ask({{"do", "set_text"}, {"field", which.field}, {"text", "draft: "}}), (json{{"ok", true}}));
    ASSERT_EQ(app.ask({{"do", "focus"}, {"field", std::string(which.mode) == "composer" ? "messages" : which.field}}),
              (json{{"ok", true}}));
    ASSERT_TRUE(inFront(app));
    ASSERT_TRUE(focusShown(app));
    const bool wholeWindow = std::string(which.mode) == "window_paste";
    LiveProcess bridge(BRIDGE_EXECUTABLE, wholeWindow ? std::vector<std::string>{"--daemon", "--verify-selection"}
                                                      : std::vector<std::string>{"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    ASSERT_EQ(target.value("target_mode", ""), which.mode) << target.dump();

    const Frame frame = frameOf(app.window());
    for (int click = 0; click < which.clicks; ++click)
        userClicks(frame.x + frame.width / 2, frame.y + static_cast<int>(frame.height * which.clickAt));
    const json answer = askBridge(bridge, {{"action", "deliver"},
                                           {"text", "see you"},
                                           {"allowed_mouse_events", which.allowed},
                                           {"target", target}});
    const auto fieldText = [&] { return app.state()["fields"][which.field]["text"]; };
    if (which.pasted) {
        EXPECT_EQ(answer, (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(eventually([&] { return fieldText() == "draft: see you"; })) << app.state().dump();
        EXPECT_EQ(owner.state().value("owns_clipboard", true), false);
    } else {
        EXPECT_EQ(answer, refusal(conversationChangedMessage));
        EXPECT_EQ(fieldText(), "draft: ");
        EXPECT_EQ(owner.state().value("owns_clipboard", false), true);
    }
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

// The composer's clicks go to the messages, the opaque window's to its canvas.
INSTANTIATE_TEST_SUITE_P(
    Clicks, Conversation,
    ::testing::Values(
        ConversationCase{"composer_none_expected_none_made", "fixture-composer", "composer", "composer", 0, 0.2, 0, true},
        ConversationCase{"composer_one_expected_one_made", "fixture-composer", "composer", "composer", 1, 0.2, 1, true},
        ConversationCase{"composer_none_expected_one_made", "fixture-composer", "composer", "composer", 1, 0.2, 0, false},
        ConversationCase{"composer_one_expected_none_made", "fixture-composer", "composer", "composer", 0, 0.2, 1, false},
        ConversationCase{"window_none_expected_none_made", "fixture-opaque", "canvas", "window_paste", 0, 0.9, 0, true},
        ConversationCase{"window_none_expected_one_made", "fixture-opaque", "canvas", "window_paste", 1, 0.9, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A field whose text accessibility cannot see: its selection is copied
// through the application's Copy item at capture, and again before the
// delivery; the user's clipboard is back byte for byte after each.
TEST(CopiedSelection, IsCapturedCheckedAgainAndDeliveredWithTheClipboardBackEachTime) {
    const UsersClipboard users;
    FixtureApp owner("fixture-composer");
    FixtureApp sketch("fixture-sketch");
    ASSERT_TRUE(owner.ready() && sketch.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    ASSERT_EQ(sketch.ask({{"do", "set_text"}, {"field", "sketch"}, {"text", "a circle, "}}), (json{{"ok", true}}));
    ASSERT_TRUE(inFront(sketch));
    ASSERT_TRUE(focusShown(sketch));
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});

    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("target_mode", ""), "focused") << target.dump();
    EXPECT_EQ(target.value("selection", ""), "a circle, ") << target.dump();
    EXPECT_EQ(target.value("selection_source", ""), "copy") << target.dump();
    ASSERT_TRUE(target.contains("captureToken")) << target.dump();
    expectUsersClipboard(users);

    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "a square"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return sketch.state()["fields"]["sketch"]["text"] == "a circle, a square"; }))
        << sketch.state().dump();
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

// The sketch's selection is had only through its Copy, over the user's
// clipboard that another application owns.
class CopyGoneWrong : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(owner.ready() && sketch->ready());
        ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
        ASSERT_EQ(sketch->ask({{"do", "set_text"}, {"field", "sketch"}, {"text", "a circle"}}), (json{{"ok", true}}));
        ASSERT_TRUE(inFront(*sketch));
        ASSERT_TRUE(focusShown(*sketch));
    }

    const UsersClipboard users;
    FixtureApp owner{"fixture-composer"};
    std::unique_ptr<FixtureApp> sketch = std::make_unique<FixtureApp>("fixture-sketch");
};

// The process whose window owns the clipboard, as its window says.
std::optional<pid_t> ownerOf(Display* display) {
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    if (owner == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, owner, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType,
                       &type, &format, &items, &after, &data);
    std::optional<pid_t> pid;
    if (data && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
}

// Watches, on a connection of its own, for `target` to own the clipboard, and
// then does `act` once.
class OwnerWatch {
public:
    OwnerWatch(pid_t target, std::function<void()> act)
        : thread([this, target, act = std::move(act)] {
              Display* display = XOpenDisplay(nullptr);
              while (display && !stop && !seen) {
                  if (ownerOf(display) == target) {
                      if (act) act();
                      seen = true;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(300));
              }
              if (display) XCloseDisplay(display);
          }) {}
    ~OwnerWatch() {
        stop = true;
        thread.join();
    }
    std::atomic<bool> seen{false};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The sketch dies the moment its Copy takes the clipboard, before it serves
// it: nobody owns the clipboard then, and the user's items go back.
TEST_F(CopyGoneWrong, ATargetKilledAsItsCopyTakesTheClipboardLeavesTheUsersItems) {
    const pid_t target = sketch->pid();
    auto killed = std::make_unique<OwnerWatch>(target, [target] { ::kill(target, SIGKILL); });
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json answer = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    const bool seen = killed->seen;
    killed.reset();
    ASSERT_TRUE(seen) << "the copy never took the clipboard: " << answer.dump();
    EXPECT_FALSE(answer.contains("selection")) << answer.dump();
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
    sketch.reset();
}

// Over a user's clipboard of 200 MiB, more than the Copy fallback touches
// (10 MiB), the capture goes without the selection, the sketch is never asked
// to copy, and the owner keeps the clipboard. The reading stopped at 10 MiB.
TEST_F(CopyGoneWrong, AClipboardOverTheCopyLimitIsLeftAloneAndReadNoFurther) {
    Display* display = testDisplay();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(display, clipboard);
    XclipOwner large(std::string(200u << 20, 'x'), "image/png");
    Window owners = None;
    ASSERT_TRUE(eventually([&] { return (owners = XGetSelectionOwner(display, clipboard)) != before; }));
    OwnerWatch copied(sketch->pid(), nullptr);
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json answer = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_FALSE(answer.contains("selection")) << answer.dump();
    EXPECT_EQ(answer.value("pid", 0), sketch->pid()) << answer.dump();
    EXPECT_FALSE(copied.seen) << "the sketch was made to copy";
    EXPECT_TRUE(large.serving()) << "the owner lost the clipboard";
    EXPECT_EQ(XGetSelectionOwner(display, clipboard), owners);
    expectPeakBelow(bridge.pid(), static_cast<long>(copyClipboardByteLimit) + (64l << 20));
    EXPECT_EQ(bridge.finish(), 0);
}

// The sketch copies late, after the bridge gave up waiting for it (it was
// busy): the bridge watches for it while it waits for the next request, and
// puts the user's items back when it lands.
TEST_F(CopyGoneWrong, ALateCopyIsUndoneWhileTheBridgeWaitsForTheNextRequest) {
    ASSERT_EQ(sketch->ask({{"do", "copy_late"}, {"milliseconds", 1500}}), (json{{"ok", true}}));
    OwnerWatch copied(sketch->pid(), nullptr);
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json answer = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_FALSE(answer.contains("selection")) << answer.dump();
    ASSERT_TRUE(eventually([&] { return copied.seen.load(); }, milliseconds(4000))) << "the copy never came";
    EXPECT_TRUE(eventually([&] { return xclipReads("UTF8_STRING") == users.text; }, milliseconds(3000)));
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

// A browser builds its page only a moment after accessibility is switched
// on, as Chromium and Electron do. Capturing switches it on and waits for the
// page; the delivery lands in the page's text area.
class LateTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Whatever an earlier test switched on, this browser starts without a page.
        ASSERT_TRUE(setAccessibilityEnabled(false));
        browser = std::make_unique<FixtureApp>("browser/fixture-browser", std::vector<std::string>{delay()});
        ASSERT_TRUE(browser->ready());
        ASSERT_TRUE(inFront(*browser));
        ASSERT_EQ(browser->state()["focus"], nullptr) << "the page is there already";
        // A description does not wait for the page, and starts the bridge's
        // watch on the user's presses.
        EXPECT_EQ(askBridge(bridge, {{"action", "target"}}).value("capture_reason", ""), "focused_element_unavailable");
    }

    virtual std::string delay() const { return "--delay-ms=150"; }

    std::unique_ptr<FixtureApp> browser;
    LiveProcess bridge{BRIDGE_EXECUTABLE, {"--daemon"}};
};

TEST_F(LateTree, ThePageIsFoundWithinTheSettleWaitAndTakesTheDelivery) {
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("target_mode", ""), "focused") << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
    ASSERT_TRUE(target.contains("captureToken")) << target.dump();
    EXPECT_EQ(browser->state()["focus"], "input");
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "typed into the page"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return browser->state()["fields"]["input"]["text"] == "typed into the page"; }))
        << browser->state().dump();
    EXPECT_EQ(bridge.finish(), 0);
}

// The page comes long after the wait; the user's click during the wait is
// what the capture reports.
class SlowTree : public LateTree {
    std::string delay() const override { return "--delay-ms=5000"; }
};

TEST_F(SlowTree, AClickDuringTheSettleWaitRefusesTheCapture) {
    auto answer = std::async(std::launch::async,
                             [&] { return askBridge(bridge, {{"action", "target"}, {"selection", true}}); });
    // The bridge switches accessibility on as its wait begins.
    ASSERT_TRUE(eventually([] { return accessibilityEnabled() == true; }, milliseconds(1000)));
    const Frame frame = frameOf(browser->window());
    userClicks(frame.x + frame.width / 2, frame.y + frame.height / 2);
    const json target = answer.get();
    EXPECT_EQ(target.value("capture_reason", ""), "interaction_changed_during_initialization") << target.dump();
    EXPECT_FALSE(target.contains("captureToken")) << target.dump();
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing
