// The bridge on the Linux desktop driven as the host drives it, in line mode,
// against the fixture applications; each fixture's own report is the truth.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accessibility/ElementAccess.h"
#include "linux/DesktopClients.h"
#include "platform/Applications.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

TEST(EndToEnd, TheEditorsSelectionIsCapturedWithItsField) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(inFront(editor));
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello brave 😀 world"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 7}}), (nlohmann::json{{"ok", true}}));

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    EXPECT_EQ(askBridge(bridge, {{"action", "permissions"}}), (nlohmann::json{{"accessibility", true}}));
    const nlohmann::json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("pid", 0), editor.pid());
    EXPECT_EQ(target.value("bundle", ""), "app.lyrlyr.fixtureeditor");
    EXPECT_EQ(target.value("target_mode", ""), "focused");
    EXPECT_EQ(target.value("role", ""), "AXTextArea");
    EXPECT_EQ(target.value("selection", ""), "brave 😀");
    EXPECT_EQ(target.value("selection_source", ""), "accessibility");
    EXPECT_EQ(target.value("offset", -1), 6);
    EXPECT_EQ(target.value("length", -1), 8);  // UTF-16 units: the emoji counts twice
    EXPECT_EQ(target.value("window", 0UL), editor.window());
    EXPECT_TRUE(target.contains("captureToken"));
    EXPECT_FALSE(target.contains("capture_reason")) << target.dump();
    // Capturing reads; the field is as the user left it.
    EXPECT_EQ(editor.ask({{"do", "state"}})["selection"], (nlohmann::json{6, 7}));
    EXPECT_EQ(bridge.finish(), 0);
}

TEST(EndToEnd, ReturnSourceBringsTheEditorBackInFront) {
    FixtureApp editor("fixture-editor");
    FixtureApp other("fixture-composer");
    ASSERT_TRUE(editor.ready() && other.ready());
    ASSERT_TRUE(inFront(editor));
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const nlohmann::json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    ASSERT_TRUE(target.contains("captureToken")) << target.dump();
    ASSERT_TRUE(inFront(other));
    EXPECT_EQ(askBridge(bridge, {{"action", "return_source"}, {"target", target}}),
              (nlohmann::json{{"status", "source_restored"}}));
    EXPECT_TRUE(eventually([&] { return editor.ask({{"do", "state"}}).value("active", false); }));
    EXPECT_EQ(editor.ask({{"do", "state"}}).value("focus", ""), "text");
    EXPECT_EQ(bridge.finish(), 0);
}

// Chat windows: the one composer is found though the focus is elsewhere; a
// window with two is not guessed at.
struct ChatCase {
    const char* fixture;
    const char* mode;    // the target mode, or nullptr for a refusal
};

class Chats : public ::testing::TestWithParam<ChatCase> {};

TEST_P(Chats, TheComposerSearchDecides) {
    FixtureApp chat(GetParam().fixture);
    ASSERT_TRUE(chat.ready());
    ASSERT_TRUE(inFront(chat));
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const nlohmann::json target = askBridge(bridge, {{"action", "target"}, {"selection", false}});
    if (GetParam().mode) {
        EXPECT_EQ(target.value("target_mode", ""), GetParam().mode) << target.dump();
        EXPECT_EQ(target.value("role", ""), "AXTextArea");
    } else {
        EXPECT_TRUE(target.contains("capture_reason")) << target.dump();
        EXPECT_FALSE(target.contains("captureToken")) << target.dump();
    }
    EXPECT_EQ(bridge.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Chats,
                         ::testing::Values(ChatCase{"fixture-composer", "composer"},
                                           ChatCase{"fixture-ambiguous", nullptr}));

}  // namespace
}  // namespace bridge::testing
