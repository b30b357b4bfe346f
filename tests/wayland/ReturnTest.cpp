// Handing the user back to a captured field on sway: the editor is moved
// behind another application between capture and delivery, and the bridge
// brings it back. Sway's idle protocol shows that nothing reached the seat
// while the window came back; what changed before is the field's own to show.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "delivery/InputRestoration.h"
#include "delivery/WindowRestoration.h"
#include "support/DeliverySuite.h"
#include "support/FixtureApp.h"
#include "support/Subprocess.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

using nlohmann::json;

json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

class Return : public DeliverySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setTheStage([] {}, wayland::inFront));
        bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
    }

    json capture() { return captureTheSelection(*bridge); }

    // The window sway focuses now is the editor's.
    bool editorFocused() {
        auto focused = platform::sway::focusedWindow();
        return focused && focused->pid == editor->pid();
    }

    std::unique_ptr<LiveProcess> bridge;
};

TEST_F(Return, ToTargetBringsTheEditorBackAndPastes) {
    const json target = capture();
    ASSERT_TRUE(wayland::inFront(*other));
    const json answer =
        askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}, {"return_to_target", true}});
    EXPECT_EQ(answer, (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
    EXPECT_TRUE(editorFocused());
}

// The user's key moved the caret before the editor went behind: the field is
// not as captured, and nothing is pasted nor any window moved.
TEST_F(Return, ToTargetRefusesAMovedCaret) {
    const json target = capture();
    wayland::pressKey(XKB_KEY_Left);
    ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({6, 0}); }));
    ASSERT_TRUE(wayland::inFront(*other));
    const json answer =
        askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}, {"return_to_target", true}});
    EXPECT_EQ(answer, (json{{"error", inputChangedMessage}}));
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_FALSE(editorFocused());
}

TEST_F(Return, SourceBringsTheEditorBackUntouched) {
    const json target = capture();
    ASSERT_TRUE(wayland::inFront(*other));
    const json answer = askBridge(*bridge, {{"action", "return_source"}, {"target", target}});
    EXPECT_EQ(answer, (json{{"status", "source_restored"}}));
    EXPECT_TRUE(editorFocused());
    EXPECT_EQ(editorText(), "hello world");
}

// While a window holds idle off, sway tells nothing of the user's input: the
// editor comes back, and the answer says so rather than vouch for a quiet user.
TEST_F(Return, SourceUnderAnIdleInhibitorCannotRuleInputOut) {
    const json target = capture();
    ASSERT_TRUE(wayland::inFront(*other));
    const auto inhibit = [&](const char* mode) {
        auto window = wayland::windowOf(other->pid());
        const std::string command = "[con_id=" + std::to_string(window ? window->id : 0) + "] inhibit_idle " + mode;
        auto reply = platform::sway::request(0, command);
        return reply && reply->is_array() && !reply->empty() && (*reply)[0].value("success", false);
    };
    ASSERT_TRUE(inhibit("open"));
    const json answer = askBridge(*bridge, {{"action", "return_source"}, {"target", target}});
    EXPECT_TRUE(inhibit("none"));
    EXPECT_EQ(answer, (json{{"error", inputMeanwhileMessage}}));
    EXPECT_TRUE(editorFocused());
}

}  // namespace
}  // namespace bridge::testing
