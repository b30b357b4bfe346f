// scripts/start-bridge, the README's main command, in a Wayland session that
// the wlroots bridge serves: it runs that bridge against the session, says so,
// and starts nothing of its own.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("wayland"));

TEST(StartBridge, InASwaySessionTheWaylandBridgeRunsAgainstIt) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "in the session"}}),
              (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 3}, {"length", 3}}),
              (nlohmann::json{{"ok", true}}));
    ASSERT_TRUE(wayland::inFront(editor));
    ::setenv("BRIDGE_BUILD_DIR", BUILD_DIR, 1);
    ::unsetenv("BRIDGE_RUN_DESKTOP");

    // GTK tells accessibility of the focus a moment after the fixture answered.
    ProcessResult result;
    nlohmann::json target;
    eventually([&] {
        result = runProcess("/bin/bash", {START_BRIDGE_SCRIPT}, "{\"action\":\"target\",\"selection\":true}\n");
        target = nlohmann::json::parse(result.output, nullptr, false);
        return target.is_object() && target.value("selection", "") == "the";
    });
    EXPECT_EQ(target.value("pid", 0), editor.pid()) << result.output;
    EXPECT_EQ(target.value("selection", ""), "the") << result.output;
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("running the Wayland bridge on the desktop session " +
                                 std::string(std::getenv("WAYLAND_DISPLAY"))),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("stopped"), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace bridge::testing
