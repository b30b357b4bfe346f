// The bridge on the Linux desktop driven as the host drives it, in line mode,
// against the fixture applications; each fixture's own report is the truth.
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accessibility/ElementAccess.h"
#include "support/X11Clients.h"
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

// The first line a spawned program writes, without its line feed.
std::string firstLine(Spawned& spawned) {
    std::string line;
    char byte = 0;
    while (::read(spawned.output, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    return line;
}

// A bridge on an accessibility bus of the test's own (a bus and a registry),
// which then goes away: "permissions" answers false from then on, however
// libatspi's cache still answers for the desktop.
// Started with its input closed, the bridge must see the end of its input,
// not a pipe of its own that took the number (which it would wait on forever;
// `timeout` bounds that here).
TEST(EndToEnd, AClosedInputIsTheEndOfTheInput) {
    const ProcessResult run =
        runProcess("/bin/sh", {"-c", "exec timeout 20 \"$0\" 0<&-", BRIDGE_EXECUTABLE}, "");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "{\"error\":\"invalid request\"}\n");
}

TEST(EndToEnd, PermissionsAnswerFalseOnceTheAccessibilityBusHasGone) {
    const std::string registryd = "/usr/libexec/at-spi2-registryd";
    if (programPath("dbus-daemon").empty() || ::access(registryd.c_str(), X_OK) != 0)
        GTEST_SKIP() << "dbus-daemon or at-spi2-registryd is not installed";
    Spawned bus = spawn({programPath("dbus-daemon"), "--session", "--nofork", "--print-address=1"}, "/dev/null", true);
    const std::string address = firstLine(bus);
    ASSERT_FALSE(address.empty());
    const char* previous = std::getenv("AT_SPI_BUS_ADDRESS");
    const std::string kept = previous ? previous : "";
    ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    Spawned registry = spawn({registryd});
    auto bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    if (previous) ::setenv("AT_SPI_BUS_ADDRESS", kept.c_str(), 1); else ::unsetenv("AT_SPI_BUS_ADDRESS");

    EXPECT_TRUE(eventually([&] {
        return askBridge(*bridge, {{"action", "permissions"}}) == nlohmann::json{{"accessibility", true}};
    })) << "the bridge never reached its registry";
    registry.stop();
    bus.stop();
    EXPECT_EQ(askBridge(*bridge, {{"action", "permissions"}}), (nlohmann::json{{"accessibility", false}}));
    EXPECT_EQ(bridge->finish(), 0);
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
