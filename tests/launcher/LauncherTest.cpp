// Which bridge the installed command starts for a session, and what it says.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "launcher/Launcher.h"

namespace bridge::launcher {
namespace {

struct SessionCase {
    const char* name;
    Session session;
    std::set<std::string> installed;
    std::string executable;
    std::string says;  // a part of the line on standard error
};

void PrintTo(const SessionCase& session, std::ostream* out) { *out << session.name; }

class ChooseBridge : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ChooseBridge, StartsTheBridgeOfTheSessionsDesktop) {
    const SessionCase& given = GetParam();
    const Choice choice = chooseBridge(given.session, [&](const std::string& name) { return given.installed.contains(name); });
    EXPECT_EQ(choice.executable, given.executable);
    EXPECT_NE(choice.message.find(given.says), std::string::npos) << choice.message;
}

const std::set<std::string> x11Only{"bridge-linux"};
const std::set<std::string> both{"bridge-linux", "bridge-wayland"};

INSTANTIATE_TEST_SUITE_P(
    Sessions, ChooseBridge,
    ::testing::Values(
        SessionCase{"X11", {.display = ":1"}, x11Only, "bridge-linux", "an X11 session (DISPLAY=:1): the X11 bridge"},
        SessionCase{"WaylandWithItsBridge", {.waylandDisplay = "wayland-0", .display = ":0"}, both, "bridge-wayland",
                    "WAYLAND_DISPLAY=wayland-0"},
        SessionCase{"WaylandToldBySessionType", {.display = ":0", .sessionType = "wayland"}, both, "bridge-wayland",
                    "the Wayland bridge"},
        SessionCase{"WaylandWithoutItsBridgeUsesXwayland", {.waylandDisplay = "wayland-0", .display = ":0"}, x11Only,
                    "bridge-linux", "through Xwayland (DISPLAY=:0)"},
        SessionCase{"WaylandWithoutEither", {.waylandDisplay = "wayland-0"}, x11Only, "bridge-linux",
                    "finds no desktop"},
        SessionCase{"EmptyVariablesAreUnset", {.waylandDisplay = "", .display = ""}, both, "bridge-linux",
                    "no desktop session"},
        SessionCase{"NoSession", {}, x11Only, "bridge-linux", "neither WAYLAND_DISPLAY nor DISPLAY"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::launcher
