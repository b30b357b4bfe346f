// Delivery end to end on a wlroots desktop: bridge-wayland driven as the host
// drives it, in line mode, into the GTK fixture editor running natively on
// Wayland, while wl-copy owns the user's clipboard with an image: the cases
// every data-control desktop shares (support/WaylandDeliverySuite.h), and
// sway's own. What the fixtures report of their own fields, and what
// wl-paste reads, is the truth.
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/ClipboardSnapshot.h"
#include "delivery/Deliver.h"
#include "delivery/WindowRestoration.h"
#include "platform/Clipboard.h"
#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/PeakMemory.h"
#include "support/Subprocess.h"
#include "support/WaylandDeliverySuite.h"
#include "support/WaylandUser.h"
#include "wayland/PipeOwner.h"

namespace bridge::testing {
namespace {

using nlohmann::json;
using wayland::Copier;
using namespace waylandDelivery;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("wayland"));

// sway compares the clipboard's types as wl-paste lists them, each as often.
struct Sway {
    static inline const char* const executable = BRIDGE_EXECUTABLE;
    static bool inFront(FixtureApp& app) { return wayland::inFront(app); }
    static void pressKey(xkb_keysym_t key) { wayland::pressKey(key); }
    static std::vector<std::string> typesOffered() { return sortedLines(offeredTypes()); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sway, SharedDelivery, Sway);

using Delivery = Stage<Sway>;

// A bridge in line mode follows the focus the editor announces: moved to the
// entry while the bridge waited, the capture and the paste go there.
TEST_F(Delivery, GoesIntoTheFieldTheFocusMovedToWhileTheBridgeWaited) {
    capture();
    capture();
    ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "entry"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "entry"}, {"text", "good day"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "entry"}, {"start", 5}, {"length", 3}}), (json{{"ok", true}}));
    // A capture that saw the focus move while it looked describes the entry
    // without a token to deliver to: asked again until one comes with it.
    json target;
    ASSERT_TRUE(eventually([&] {
        target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
        return target.contains("captureToken") && target.value("selection", "") == "day";
    })) << target.dump();
    EXPECT_EQ(deliver(target, "night"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editor->state()["fields"]["entry"].value("text", "") == "good night"; }))
        << editor->state().dump();
    EXPECT_EQ(editorText(), "hello world");
    expectUsersClipboard(image);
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
    expectUsersClipboard(image);
}

// The editor is busy past the bridge's patience when the key comes: it never
// asks for the text while the bridge waits, the answer says so, and the
// user's clipboard is back (the editor's late paste then finds the image,
// no text).
TEST_F(Delivery, AnEditorThatNeverFetchesTheTextIsToldToTheHost) {
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 3000}}), (json{{"ok", true}}));
    const json target = capture();
    const json answer = deliver(target, "there");
    expectUsersClipboard(image);
    EXPECT_EQ(answer, (json{{"status", "paste_sent"}, {"text_not_fetched", true}}));
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(editorText(), "hello world");
}

// A user's clipboard of 200 MiB, over what a save keeps: the delivery is
// refused before the clipboard is touched, and its owner keeps it. A Wayland
// owner does not tell the size: the bridge reads up to the limit and no
// further, so its memory peaks near the limit, not at the clipboard's size.
TEST_F(Delivery, AClipboardOverTheSaveLimitIsRefusedAndKeptByItsOwner) {
    const json target = capture();
    users.reset();  // a wl-copy that goes clears the clipboard as it goes
    users = std::make_unique<Copier>(std::string(200u << 20, 'x'), "image/png");
    ASSERT_TRUE(eventually([] { return offeredTypes() == "image/png\n"; }, milliseconds(5000))) << offeredTypes();
    EXPECT_EQ(deliver(target, "there"), refusal(clipboardTooLargeMessage));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_TRUE(users->serving()) << "the owner lost the clipboard";
    EXPECT_EQ(offeredTypes(), "image/png\n");
    expectPeakBelow(bridge->pid(), static_cast<long>(clipboardSaveByteLimit) + (64l << 20));
}

// A target with a caret and no selection: the caret moved by its offset
// alone, the text and everything else as they were, is another place to type,
// and the delivery is refused with the clipboard untouched.
TEST_F(Delivery, ACaretOnlyTargetWhoseCaretMovedIsRefused) {
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 5}, {"length", 0}}), (json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({5, 0}); }));
    json target;
    eventually([&] {
        target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
        return target.contains("captureToken") && target.value("selection", "").empty();
    });
    ASSERT_TRUE(target.contains("captureToken")) << target.dump();
    ASSERT_EQ(target.value("pid", 0), editor->pid()) << target.dump();
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 0}}), (json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({6, 0}); }));
    EXPECT_EQ(deliver(target, "there"), refusal(targetChangedMessage));
    EXPECT_EQ(editorText(), "hello world");
    expectUsersClipboard(image);
}

// The owner of the user's image is stopped (a hung application): the save
// gets no end of the data, and the delivery is refused before the clipboard is
// touched; the owner keeps it, and serves it once it resumes.
TEST_F(Delivery, AStoppedOwnerOfTheUsersClipboardIsRefusedBeforeTheClipboardIsTouched) {
    const json target = capture();
    ASSERT_EQ(::kill(users->pid(), SIGSTOP), 0);
    const json answer = deliver(target, "there");
    ::kill(users->pid(), SIGCONT);
    EXPECT_EQ(answer, refusal(clipboardUnreadableMessage));
    EXPECT_EQ(editorText(), "hello world");
    expectUsersClipboard(image);
}

// The editor is stopped while it is in front: the delivery is refused before
// the key, and the user's clipboard is whole.
TEST_F(Delivery, AStoppedTargetIsRefusedBeforeTheKey) {
    const json target = capture();
    expectStoppedEditorRefused([&] { return deliver(target, "there"); });
    expectUsersClipboard(image);
}

// Two bridges (two hosts) deliver into the one field a few milliseconds
// apart: they take the clipboard in turns, so the user's image comes back
// byte for byte whatever the interleaving, and a bridge that refused has none
// of its text in the field.
TEST_F(Delivery, TwoBridgesAtOnceLeaveTheUsersClipboard) {
    for (int apart : {0, 2, 6, 12}) {
        SCOPED_TRACE(apart);
        users.reset();  // a wl-copy that goes clears the clipboard as it goes
        SetUp();
        LiveProcess second(BRIDGE_EXECUTABLE, {"--daemon"});
        const json first = capture();
        const json secondTarget = askBridge(second, {{"action", "target"}, {"selection", true}});
        ASSERT_TRUE(secondTarget.contains("captureToken")) << secondTarget.dump();
        auto a = std::async(std::launch::async, [&] { return deliver(first, "AAA"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(apart));
        auto b = std::async(std::launch::async, [&] {
            return askBridge(second, {{"action", "deliver"}, {"text", "BBB"}, {"target", secondTarget}});
        });
        const json aAnswer = a.get();
        const json bAnswer = b.get();
        expectUsersClipboard(image);
        const std::string text = editorText();
        if (aAnswer.value("status", "") != "paste_sent") {
            EXPECT_EQ(text.find("AAA"), std::string::npos) << text << " after " << aAnswer.dump();
        }
        if (bAnswer.value("status", "") != "paste_sent") {
            EXPECT_EQ(text.find("BBB"), std::string::npos) << text << " after " << bAnswer.dump();
        }
        EXPECT_EQ(second.finish(), 0);
        TearDown();
    }
}

// After the bridge has gone: one process of its executable is left, the
// keeper, and it ends once another client copies.
void expectOneKeeperUntilTheNextCopy() {
    const std::vector<pid_t> keepers = bridgeProcessesHere(BRIDGE_EXECUTABLE);
    ASSERT_EQ(keepers.size(), 1u) << "one keeper, and no bridge left";
    expectKeeper(keepers.front());
    Copier next("next");
    const bool ended = eventually([&] { return !running(keepers.front()); });
    EXPECT_TRUE(ended) << "the keeper outlives its content";
    if (!ended) ::kill(keepers.front(), SIGTERM);
}

// A bridge that is killed (SIGKILL, a crash) gets no exit at which to hand
// the clipboard over: what its restore put back is served by the keeper from
// the restore on, however soon after its answer the bridge dies.
TEST_F(Delivery, AKillAfterTheAnswerCostsTheUserNothing) {
    const json target = capture();
    EXPECT_EQ(deliver(target, "then killed"), (json{{"status", "paste_sent"}}));
    ASSERT_EQ(::kill(bridge->pid(), SIGKILL), 0);
    EXPECT_EQ(bridge->finish(), -1);
    bridge.reset();
    expectUsersClipboard(image);
    expectOneKeeperUntilTheNextCopy();
}

// Killed (SIGKILL, a crash) between its save and its restore, while its paste
// waits for an editor busy when the key came, the bridge's source is the
// selection, which goes with it: the user's items wait outside it meanwhile
// and are back once it has died, every type byte for byte, served by the
// keeper.
TEST_F(Delivery, AKillBeforeTheRestoreCostsTheUserNothing) {
    users.reset();
    const std::string text = "the user's text ✓";
    wayland::PipeOwner owner(wayland::PipeOwner::Typed{{"image/png", {image.begin(), image.end()}},
                                                       {"text/plain;charset=utf-8", {text.begin(), text.end()}}});
    ASSERT_TRUE(owner.owns());
    ASSERT_TRUE(eventually([&] { return pasted("image/png") == image; }));
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 1500}}), (json{{"ok", true}}));
    const json target = capture();
    const json request = {{"action", "deliver"}, {"text", "then killed"}, {"target", target}};
    auto answer = std::async(std::launch::async, [&] { return bridge->ask(request.dump()); });
    // Its markers show its paste (a list of types fetches nothing).
    ASSERT_TRUE(eventually([] { return offeredTypes().find("org.nspasteboard.TransientType") != std::string::npos; }))
        << "the bridge never wrote the clipboard";
    ASSERT_EQ(::kill(bridge->pid(), SIGKILL), 0);
    EXPECT_EQ(answer.get(), "") << "the bridge answered before it was killed";
    EXPECT_EQ(bridge->finish(), -1);
    bridge.reset();
    EXPECT_TRUE(eventually([&] { return pasted("image/png") == image; })) << "the user's image is gone";
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), text);
    expectUsersClipboard(image);
    // (The editor's paste, once its work is done, reads whatever GTK's offer
    // of that moment still gives.)
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    expectOneKeeperUntilTheNextCopy();
}

class Refusals : public Delivery, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(Refusals, PasteNothingAndLeaveTheClipboardAlone) { expectRefusedAfter(GetParam()); }

// What every data-control desktop refuses.
INSTANTIATE_TEST_SUITE_P(Disturbances, Refusals, ::testing::ValuesIn(sharedDisturbances<Sway>()), disturbanceName);

// An Electron application builds its tree only once asked, and the capture
// waits for it while watching for the user's input, which sway's idle
// protocol shows: a quiet user gets the page's field, a click during the wait
// interrupts the capture.
struct LateTreeCase {
    const char* name;
    const char* delay;
    bool userClicks;
    const char* reason;  // empty: the page's field is captured
};

class LateTree : public ::testing::TestWithParam<LateTreeCase> {};

TEST_P(LateTree, TheWaitForThePageSeesTheUsersInput) {
    ASSERT_TRUE(setAccessibilityEnabled(false));
    FixtureApp browser("browser/fixture-browser", {GetParam().delay});
    ASSERT_TRUE(browser.ready());
    ASSERT_TRUE(wayland::inFront(browser));
    ASSERT_EQ(browser.state()["focus"], nullptr) << "the page is there already";
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    auto answer = std::async(std::launch::async,
                             [&] { return askBridge(bridge, {{"action", "target"}, {"selection", true}}); });
    if (GetParam().userClicks) {
        // The bridge switches accessibility on as its wait begins.
        ASSERT_TRUE(eventually([] { return accessibilityEnabled() == true; }, milliseconds(1000)));
        wayland::click();
    }
    const json target = answer.get();
    if (*GetParam().reason) {
        EXPECT_EQ(target.value("capture_reason", ""), GetParam().reason) << target.dump();
        EXPECT_FALSE(target.contains("captureToken")) << target.dump();
    } else {
        EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
        EXPECT_TRUE(target.contains("captureToken")) << target.dump();
    }
    EXPECT_EQ(bridge.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, LateTree,
                         ::testing::Values(LateTreeCase{"quiet", "--delay-ms=150", false, ""},
                                           LateTreeCase{"click", "--delay-ms=5000", true,
                                                        "interaction_changed_during_initialization"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sketch in front with "a circle" in it, over the user's image, its
// next Copy coming 1.5 s late (it is busy).
class LateCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eventually([&] { return pasted("image/png") == image; }));
        ASSERT_TRUE(sketch.ready());
        ASSERT_EQ(sketch.ask({{"do", "set_text"}, {"field", "sketch"}, {"text", "a circle"}}), (json{{"ok", true}}));
        ASSERT_TRUE(wayland::inFront(sketch));
        ASSERT_EQ(sketch.ask({{"do", "copy_late"}, {"milliseconds", 1500}}), (json{{"ok", true}}));
        before = platform::clipboardChangeCount();
    }

    // The copy and its undoing (a clear and the user's image) are three
    // changes; a copy left in place is one. The image is read from the bridge
    // then, which serves a reader to its end even as it hands the image to
    // the keeper and exits.
    void expectTheCopyUndone() {
        EXPECT_TRUE(eventually([&] { return platform::clipboardChangeCount() >= before + 3; }, milliseconds(5000)))
            << platform::clipboardChangeCount() - before << " changes";
        expectUsersClipboard(image);
    }

    // The keeper that serves the image ends with the next copy.
    void TearDown() override {
        const std::vector<pid_t> keepers = bridgeProcessesHere(BRIDGE_EXECUTABLE);
        Copier next("next");
        for (pid_t keeper : keepers) {
            if (!eventually([&] { return !running(keeper); })) ::kill(keeper, SIGTERM);
        }
    }

    const std::string image = imageBytes();
    Copier users{image, "image/png"};
    FixtureApp sketch{"fixture-sketch"};
    std::int64_t before = 0;
};

// Wayland names no clipboard owner: the watch, while the bridge waits for the
// next request, tells the copy by its text with the sketch still in front,
// and puts the user's image back.
TEST_F(LateCopy, IsUndoneWhileTheBridgeWaitsForTheNextRequest) {
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json answer = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_FALSE(answer.contains("selection")) << answer.dump();
    expectTheCopyUndone();
    EXPECT_EQ(bridge.finish(), 0);
}

// A one-shot bridge watches for the late copy after its answer, but lets its
// output go first: a host that reads to the end of the output has it while
// the bridge still watches.
TEST_F(LateCopy, AOneShotBridgeEndsItsOutputBeforeItsWatch) {
    int input = -1;
    int output = -1;
    const pid_t bridge = detail::startChild({BRIDGE_EXECUTABLE}, input, output, nullptr, true);
    ASSERT_GT(bridge, 0);
    const std::string request = json{{"action", "target"}, {"selection", true}}.dump() + "\n";
    EXPECT_EQ(::write(input, request.data(), request.size()), ssize_t(request.size()));
    ::close(input);
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = ::read(output, chunk, sizeof chunk)) > 0;) answer.append(chunk, std::size_t(got));
    ::close(output);
    EXPECT_FALSE(detail::waitForChild(bridge, milliseconds(0))) << "the output ended only with the bridge";
    EXPECT_EQ(json::parse(answer, nullptr, false).contains("selection"), false) << answer;
    expectTheCopyUndone();
    const std::optional<int> status = detail::waitForChild(bridge, milliseconds(8000));
    if (!status) detail::endChild(bridge, milliseconds(0));
    EXPECT_EQ(status, 0);
}

// A file panel is GTK's file chooser on Wayland, in front with its title;
// the user's Escape cancels it.
TEST(Panel, ComesToTheFrontAndTheUsersEscapeCancelsIt) {
    auto answer = std::async(std::launch::async, [] {
        return runProcess(BRIDGE_EXECUTABLE, {}, "{\"action\":\"dictionary_import\"}");
    });
    std::optional<platform::sway::Window> focused;
    ASSERT_TRUE(eventually(
        [&] {
            focused = platform::sway::focusedWindow();
            return focused && focused->title == "导入 Lyr 词典 / Import dictionary";
        },
        milliseconds(10000)));
    wayland::pressKey(XKB_KEY_Escape);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const ProcessResult result = answer.get();
    EXPECT_EQ(result.output, "{\"cancelled\":true}\n");
    EXPECT_EQ(result.status, 0);
}

// The bridge that copied a text and ended leaves it on the clipboard: a
// wlroots clipboard empties when its owner goes, so the keeper serves it.
TEST(Copy, OutlivesTheBridge) { expectACopyOutlivesTheBridge(BRIDGE_EXECUTABLE); }

// A compositor without what the bridge needs is refused at start, in one line.
TEST(Start, ACompositorWithoutThePrivilegedProtocolsIsRefusedInOneLine) {
    const ProcessResult result = runProcess("/usr/bin/env", {"WAYLAND_DISPLAY=wayland-none", BRIDGE_EXECUTABLE, "--daemon"},
                                            "{\"action\":\"permissions\"}\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "bridge: this Wayland session cannot be served: the Wayland display wayland-none does not answer or "
              "has no seat\n");
}

// With BRIDGE_DEBUG=1 the refusal at start is preceded by the call that
// failed, named as the library names it, with its errno.
TEST(Start, TheFailedCallIsNamedWithBridgeDebug) {
    struct Case {
        std::string variable;
        std::string failure;
    };
    const Case cases[] = {
        {"WAYLAND_DISPLAY=wayland-none",
         "bridge-wayland: wl_display_connect failed (code 2): No such file or directory"},
        {"SWAYSOCK=no-such-socket", "bridge-wayland: connect(SWAYSOCK) failed (code 2): No such file or directory"},
    };
    for (const Case& each : cases) {
        const ProcessResult result = runProcess("/usr/bin/env",
                                                {"BRIDGE_DEBUG=1", each.variable, BRIDGE_EXECUTABLE, "--daemon"},
                                                "{\"action\":\"permissions\"}\n");
        EXPECT_EQ(result.status, 1) << each.variable;
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), each.failure) << result.errors;
        EXPECT_NE(result.errors.find("bridge: this Wayland session cannot be served: "), std::string::npos)
            << result.errors;
    }
}

}  // namespace
}  // namespace bridge::testing
