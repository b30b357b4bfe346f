// Capture and delivery in the editors of the other toolkits, Qt 5 Widgets and
// GTK 4, driven as the host drives the bridge: trees without Collection,
// several focused elements (Qt), a text view deep in its frame that is not
// "showing" (GTK 4). What the fixtures report of their own fields, and what
// xclip reads, is the truth.
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "support/X11Clients.h"
#include "support/Subprocess.h"

// Xlib's key symbols after everything that has members of those names.
#include <X11/keysym.h>

namespace bridge::testing {
namespace {

using nlohmann::json;

json refusal(std::string_view message) { return {{"error", message}}; }

struct Toolkit {
    const char* name;
    const char* fixture;
    const char* applicationId;
};

// Each toolkit's editor, and another application owning the user's
// clipboard, live for the whole suite; each test starts its own bridge.
class ToolkitEditor : public ::testing::TestWithParam<Toolkit> {
protected:
    static void TearDownTestSuite() {
        running.reset();
        other.reset();
    }

    void SetUp() override {
        const std::string executable = std::string(FIXTURES_DIR) + "/" + GetParam().fixture;
        if (::access(executable.c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam().fixture << " was not built (its toolkit's development files are missing)";
        if (!other) other = std::make_unique<FixtureApp>("fixture-composer");
        if (!running || running->first != GetParam().fixture) {
            running.reset();
            running.emplace(GetParam().fixture, std::make_unique<FixtureApp>(GetParam().fixture));
        }
        editor = running->second.get();
        ASSERT_TRUE(editor->ready() && other->ready()) << GetParam().fixture << " did not start";
        ASSERT_EQ(other->ask(users.offer()), (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "text"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
        ASSERT_TRUE(inFront(*editor));
        ASSERT_TRUE(focusShown(*editor));
        bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
    }

    json capture() { return askBridge(*bridge, {{"action", "target"}, {"selection", true}}); }

    json deliver(const json& target, bool returnToTarget = false) {
        return askBridge(*bridge, {{"action", "deliver"},
                                   {"text", "there 🌍"},
                                   {"return_to_target", returnToTarget},
                                   {"target", target}});
    }

    std::string editorText() { return editor->state()["fields"]["text"].value("text", ""); }

    // The editor of the toolkit whose tests run, by its fixture's name.
    static inline std::optional<std::pair<std::string, std::unique_ptr<FixtureApp>>> running;
    static inline std::unique_ptr<FixtureApp> other;
    FixtureApp* editor = nullptr;
    UsersClipboard users;
    std::unique_ptr<LiveProcess> bridge;
};

TEST_P(ToolkitEditor, CapturesTheSelectionAndTheCaretOfItsTextField) {
    const json selected = capture();
    EXPECT_EQ(selected.value("bundle", ""), GetParam().applicationId) << selected.dump();
    EXPECT_EQ(selected.value("target_mode", ""), "focused") << selected.dump();
    EXPECT_EQ(selected.value("role", ""), "AXTextArea") << selected.dump();
    EXPECT_EQ(selected.value("selection", ""), "world") << selected.dump();
    EXPECT_EQ(selected.value("selection_source", ""), "accessibility") << selected.dump();
    EXPECT_EQ(selected.value("offset", -1), 6) << selected.dump();
    EXPECT_EQ(selected.value("length", -1), 5) << selected.dump();
    EXPECT_EQ(selected.value("window", 0UL), editor->window()) << selected.dump();
    EXPECT_TRUE(selected.contains("captureToken")) << selected.dump();

    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 11}, {"length", 0}}), (json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({11, 0}); }));
    const json caret = capture();
    EXPECT_EQ(caret.value("offset", -1), 11) << caret.dump();
    EXPECT_EQ(caret.value("length", -1), 0) << caret.dump();
    EXPECT_FALSE(caret.contains("selection")) << caret.dump();
    EXPECT_FALSE(caret.contains("selection_error")) << caret.dump();
}

TEST_P(ToolkitEditor, ReplacesTheSelectionAndGivesTheUsersClipboardBackByteForByte) {
    const json target = capture();
    EXPECT_EQ(deliver(target), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there 🌍"; })) << editor->state().dump();
    EXPECT_EQ(other->state().value("owns_clipboard", true), false) << "the clipboard was never written";
    expectUsersClipboard(users);
}

// The caret moved, or the selection widened, by the user's keys after the
// capture: refused, the text and the clipboard untouched.
TEST_P(ToolkitEditor, RefusesWhenTheCaretMovedOrTheSelectionWidened) {
    struct Move {
        const char* name;
        bool withShift;
        json selection;  // in the editor afterwards
    };
    for (const Move& move : {Move{"caret moved", false, json::array({6, 0})},
                             Move{"selection widened", true, json::array({6, 4})}}) {
        SCOPED_TRACE(move.name);
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
        ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({6, 5}); }));
        const json target = capture();
        ASSERT_EQ(target.value("selection", ""), "world") << target.dump();
        userPresses(XK_Left, move.withShift);
        ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == move.selection; }))
            << editor->state().dump();
        EXPECT_EQ(deliver(target), refusal(targetChangedMessage));
        EXPECT_EQ(editorText(), "hello world");
        EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    }
    expectUsersClipboard(users);
}

// The host showed its own window meanwhile: with "return_to_target" the
// bridge brings the editor's window back, its field as it was, and pastes.
TEST_P(ToolkitEditor, ReturnsToTheCapturedWindowAndPastes) {
    const json target = capture();
    ASSERT_TRUE(inFront(*other));
    EXPECT_EQ(deliver(target, true), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there 🌍"; })) << editor->state().dump();
    EXPECT_EQ(editor->state().value("active", false), true);
    expectUsersClipboard(users);
}

// One toolkit's tests after the other's, each with only its own editor
// running: an editor holding a selection in the background would own the
// primary selection, and GTK drops its own selection when it loses that.
INSTANTIATE_TEST_SUITE_P(Qt5, ToolkitEditor,
                         ::testing::Values(Toolkit{"qt5", "fixture-qt-editor", "app.lyrlyr.fixtureqteditor"}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Gtk4, ToolkitEditor,
                         ::testing::Values(Toolkit{"gtk4", "fixture-gtk4-editor", "app.lyrlyr.fixturegtk4editor"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Qt 5 reads the desktop's accessibility switch once, at its start; the
// Qt of Debian 12 serves its tree on the accessibility bus with the switch
// off all the same, so an editor started before accessibility was switched
// on is captured as any other.
TEST(QtStartedWithAccessibilityOff, IsCapturedAllTheSame) {
    const std::string executable = std::string(FIXTURES_DIR) + "/fixture-qt-editor";
    if (::access(executable.c_str(), X_OK) != 0) GTEST_SKIP() << "fixture-qt-editor was not built";
    ASSERT_TRUE(setAccessibilityEnabled(false));
    FixtureApp editor("fixture-qt-editor", {"--accessibility=desktop"});
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
    ASSERT_TRUE(inFront(editor));
    ASSERT_TRUE(focusShown(editor));
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(accessibilityEnabled(), false) << "the capture needed the switch";
    EXPECT_EQ(bridge.finish(), 0);
}

// A Qt window of about 2,000 elements, most of them a table's cells and a
// list's items before and beside the field, and a panel of buttons below it:
// the field is found, its selection read, and the delivery goes in.
TEST(QtLargeWindow, FieldAmongTwoThousandElementsIsCapturedAndDeliveredTo) {
    const std::string executable = std::string(FIXTURES_DIR) + "/fixture-qt-editor";
    if (::access(executable.c_str(), X_OK) != 0) GTEST_SKIP() << "fixture-qt-editor was not built";
    FixtureApp editor("fixture-qt-editor", {"--elements=2000"});
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "focus"}, {"field", "text"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
    ASSERT_TRUE(inFront(editor));
    ASSERT_TRUE(focusShown(editor));
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("target_mode", ""), "focused") << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
    EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editor.state()["fields"]["text"].value("text", "") == "hello there"; }))
        << editor.state().dump();
    EXPECT_EQ(bridge.finish(), 0);
}

// With every core busy (a loop of the shell's on each), a delivery into the
// GTK 4 and the Qt editor is not refused: the focus walk is bounded by the
// calls it makes, not by the time a loaded machine takes for them, so the
// same field is found as on an idle machine.
TEST(LoadedMachine, GtkFourAndQtDeliveriesAreNotRefused) {
    for (const char* fixture : {"fixture-gtk4-editor", "fixture-qt-editor"})
        if (::access((std::string(FIXTURES_DIR) + "/" + fixture).c_str(), X_OK) != 0)
            GTEST_SKIP() << fixture << " was not built (its toolkit's development files are missing)";
    std::vector<std::unique_ptr<Spawned>> hogs;
    for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core)
        hogs.push_back(std::make_unique<Spawned>(spawn({"/bin/sh", "-c", "while :; do :; done"})));
    for (const char* fixture : {"fixture-gtk4-editor", "fixture-qt-editor"}) {
        SCOPED_TRACE(fixture);
        FixtureApp editor(fixture);
        ASSERT_TRUE(editor.ready());
        ASSERT_EQ(editor.ask({{"do", "focus"}, {"field", "text"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
        ASSERT_TRUE(inFront(editor));
        ASSERT_TRUE(focusShown(editor));
        LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
        const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
        EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
                  (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(eventually([&] { return editor.state()["fields"]["text"].value("text", "") == "hello there"; }))
            << editor.state().dump();
        EXPECT_EQ(bridge.finish(), 0);
    }
}

}  // namespace
}  // namespace bridge::testing
