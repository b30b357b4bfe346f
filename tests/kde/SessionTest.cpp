// The commands a Plasma user starts, in a Plasma Wayland session: the
// installed command (a11y-bridge, as built beside the bridges) and
// scripts/start-bridge, the README's main command. Each chooses the KDE
// bridge, says so, runs it against the session and starts nothing of its own.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FixtureApp.h"
#include "support/KdeUser.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

const auto* const desktopEnvironment =
    (kde::trustPrograms({BRIDGE_EXECUTABLE}), ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("kde")));

struct Starter {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string says;  // a part of what it says on standard error, the session's display for "@"
};

void PrintTo(const Starter& starter, std::ostream* out) { *out << starter.name; }

class Starters : public ::testing::TestWithParam<Starter> {};

TEST_P(Starters, ChooseTheKdeBridgeAndRunItAgainstTheSession) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "in the session"}}),
              (nlohmann::json{{"ok", true}}));
    ASSERT_TRUE(kde::inFront(editor));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 3}, {"length", 3}}),
              (nlohmann::json{{"ok", true}}));
    ::setenv("BRIDGE_BUILD_DIR", BUILD_DIR, 1);
    ::unsetenv("BRIDGE_RUN_DESKTOP");

    // GTK tells accessibility of the focus a moment after the fixture answered.
    ProcessResult result;
    nlohmann::json target;
    eventually([&] {
        result = runProcess(GetParam().program, GetParam().arguments, "{\"action\":\"target\",\"selection\":true}\n");
        target = nlohmann::json::parse(result.output, nullptr, false);
        return target.is_object() && target.value("selection", "") == "the";
    });
    EXPECT_EQ(target.value("pid", 0), editor.pid()) << result.output;
    EXPECT_EQ(target.value("selection", ""), "the") << result.output;
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string display = std::getenv("WAYLAND_DISPLAY");
    std::string says = GetParam().says;
    says.replace(says.find('@'), 1, display);
    EXPECT_NE(result.errors.find(says), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("stopped"), std::string::npos) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Plasma, Starters,
    ::testing::Values(
        Starter{"StartBridge", "/bin/bash", {START_BRIDGE_SCRIPT}, "running the KDE bridge on the desktop session @"},
        Starter{"InstalledCommand", LAUNCHER_EXECUTABLE, {},
                "a11y-bridge: a Wayland session (WAYLAND_DISPLAY=@) on KWin (Plasma): bridge-kde"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::testing
