// Which bridge the installed command starts for what a session offers, what
// it says, and how it ends when nothing there can be served.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "launcher/Launcher.h"
#include "support/Subprocess.h"

namespace bridge::launcher {
namespace {

// Checks the choice of a bridge at two levels. The first table hands chooseBridge a made-up Offer
// and a list of installed names, so it needs no display or compositor, and compares the chosen
// executable and the whole sentence that explains it. The second table runs the built command
// through env with the session's variables cleared, and checks its exit status and both output
// streams. The sets of globals below are the compositors that the first table's rows share, so a
// change to one set alters the expected sentence of every row that uses it. A last test asks the
// command for its version with neither display variable set.
const std::set<std::string> wlroots{"wl_compositor", "wl_seat", "zwlr_data_control_manager_v1",
                                    "zwp_virtual_keyboard_manager_v1", "zwlr_virtual_pointer_manager_v1"};
// What KWin offers any client: data-control and its own globals, but not the
// fake input it keeps for the programs its desktop files name.
const std::set<std::string> kwin{"wl_compositor", "wl_seat", "zwlr_data_control_manager_v1",
                                 "org_kde_kwin_server_decoration_manager", "org_kde_plasma_shell"};
// A compositor that offers none of those, nor GNOME's own gtk_shell1 (weston).
const std::set<std::string> unserved{"wl_compositor", "wl_seat", "xdg_wm_base"};
// GNOME's compositor: no data-control, no virtual input, its gtk_shell1.
const std::set<std::string> gnome{"wl_compositor", "wl_seat", "xdg_wm_base", "gtk_shell1"};

// The rows fill these fields by position, so reordering them means reordering every row. The
// expected values are written out by hand rather than computed, so a change of wording in the
// launcher has to be repeated here.
struct SessionCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only what GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    // Rows name just the members they need, in the order Offer declares them, as designated
    // initializers require. The rest keep their defaults: UnservedCompositorAndDeadDisplay sets
    // display but leaves out displayAnswers, and so expects to hear that no X server answers.
    Offer offer;
    std::set<std::string> installed;
    std::optional<std::string> executable;  // nothing: the command starts none and ends with cannotServeStatus
    std::string line;                       // the whole line it writes on standard error, after "a11y-bridge: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SessionCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const SessionCase& session, std::ostream* out) { *out << session.name; }

class ChooseBridge : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ChooseBridge, StartsTheBridgeThatCanServeTheSession) {
    const SessionCase& given = GetParam();
    // The predicate stands in for looking on disk: a bridge counts as installed when its exact
    // name is in the row's set.
    const Choice choice = chooseBridge(given.offer, [&](const std::string& name) { return given.installed.contains(name); });
    // An expectation rather than an assertion, so that a wrong choice still goes on to show the
    // message, which tells why it was made.
    EXPECT_EQ(choice.executable, given.executable);
    EXPECT_EQ(choice.message, given.line);
}

// Holds three names: every bridge but bridge-kde. PlasmaWithoutItsBridgeInstalled relies on that
// gap to be told that bridge-kde is not installed.
const std::set<std::string> both{"bridge-linux", "bridge-wayland", "bridge-gnome"};
// KWinOutsidePlasma needs this full set: with bridge-kde installed, only the desktop's name can be
// what rules it out.
const std::set<std::string> all{"bridge-linux", "bridge-wayland", "bridge-kde", "bridge-gnome"};
// Starts with a semicolon because it follows an earlier reason, and ends without punctuation so
// that a row can add either the X11 fallback after a colon or a further reason after a semicolon.
const std::string gnomeLacks = "; the compositor on WAYLAND_DISPLAY=wayland-0 lacks what bridge-gnome needs (gtk_shell1)";
const std::string gnomeLacksOn1 =
    "; the compositor on WAYLAND_DISPLAY=wayland-1 lacks what bridge-gnome needs (gtk_shell1)";

// Reasons come in a fixed order: bridge-wayland, bridge-kde, bridge-gnome, then the X server. An
// answering X server is used only when no Wayland bridge fits, as Wlroots shows by choosing
// bridge-wayland with DISPLAY=:0 alive. Missing globals are not listed in the set's sorted order,
// which would put the pointer before the keyboard. For example, kwin has data-control but neither
// virtual input global nor sway's socket, so three items are named. bridge-kde is mentioned only
// if KDE is a whole entry of the colon-separated desktop names: ubuntu:KDE counts, KDEish does
// not.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ChooseBridge,
    ::testing::Values(
        SessionCase{"X11", {.display = ":1", .displayAnswers = true}, both, "bridge-linux",
                    "an X11 session (DISPLAY=:1): the X11 bridge"},
        SessionCase{"Wlroots",
                    {.waylandDisplay = "wayland-1", .waylandGlobals = wlroots, .swayIpc = true, .display = ":0",
                     .displayAnswers = true},
                    both, "bridge-wayland",
                    "a Wayland session (WAYLAND_DISPLAY=wayland-1) on a wlroots compositor (sway): bridge-wayland"},
        SessionCase{"WlrootsWithoutSwayIpcThroughXwayland",
                    {.waylandDisplay = "wayland-1", .waylandGlobals = wlroots, .display = ":0", .displayAnswers = true},
                    both, "bridge-linux",
                    "the compositor on WAYLAND_DISPLAY=wayland-1 lacks what bridge-wayland needs (sway's IPC socket "
                    "(SWAYSOCK))" + gnomeLacksOn1 + ": the X11 bridge through Xwayland (DISPLAY=:0), which reaches "
                    "the applications that run on Xwayland"},
        SessionCase{"UnservedCompositorThroughXwayland",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = unserved, .display = ":0", .displayAnswers = true},
                    both, "bridge-linux",
                    "the compositor on WAYLAND_DISPLAY=wayland-0 lacks what bridge-wayland needs "
                    "(zwlr_data_control_manager_v1, zwp_virtual_keyboard_manager_v1, "
                    "zwlr_virtual_pointer_manager_v1, sway's IPC socket (SWAYSOCK))" + gnomeLacks +
                        ": the X11 bridge through Xwayland (DISPLAY=:0), which reaches the applications that run on "
                        "Xwayland"},
        SessionCase{"UnservedCompositorWithoutDisplay",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = unserved}, both, std::nullopt,
                    "no bridge can serve this session: the compositor on WAYLAND_DISPLAY=wayland-0 lacks what "
                    "bridge-wayland needs (zwlr_data_control_manager_v1, zwp_virtual_keyboard_manager_v1, "
                    "zwlr_virtual_pointer_manager_v1, sway's IPC socket (SWAYSOCK))" + gnomeLacks},
        SessionCase{"UnservedCompositorAndDeadDisplay",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = unserved, .swayIpc = true, .display = ":0"},
                    both, std::nullopt,
                    "no bridge can serve this session: the compositor on WAYLAND_DISPLAY=wayland-0 lacks what "
                    "bridge-wayland needs (zwlr_data_control_manager_v1, zwp_virtual_keyboard_manager_v1, "
                    "zwlr_virtual_pointer_manager_v1)" + gnomeLacks + "; no X server answers on DISPLAY=:0"},
        SessionCase{"WlrootsWithoutItsBridgeInstalled",
                    {.waylandDisplay = "wayland-1", .waylandGlobals = wlroots, .swayIpc = true, .display = ":0",
                     .displayAnswers = true},
                    {"bridge-linux"}, "bridge-linux",
                    "bridge-wayland is not installed"
                        "; the compositor on WAYLAND_DISPLAY=wayland-1 lacks what bridge-gnome needs (gtk_shell1): the X11 bridge through Xwayland (DISPLAY=:0), which reaches the "
                    "applications that run on Xwayland"},
        SessionCase{"Plasma",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = kwin, .display = ":1", .displayAnswers = true,
                     .currentDesktop = "KDE"},
                    all, "bridge-kde", "a Wayland session (WAYLAND_DISPLAY=wayland-0) on KWin (Plasma): bridge-kde"},
        SessionCase{"PlasmaAmongOtherDesktopNames",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = kwin, .currentDesktop = "ubuntu:KDE"}, all,
                    "bridge-kde", "a Wayland session (WAYLAND_DISPLAY=wayland-0) on KWin (Plasma): bridge-kde"},
        SessionCase{"PlasmaWithoutItsBridgeInstalled",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = kwin, .display = ":1", .displayAnswers = true,
                     .currentDesktop = "KDE"},
                    both, "bridge-linux",
                    "the compositor on WAYLAND_DISPLAY=wayland-0 lacks what bridge-wayland needs "
                    "(zwp_virtual_keyboard_manager_v1, zwlr_virtual_pointer_manager_v1, sway's IPC socket (SWAYSOCK)); "
                    "bridge-kde is not installed" + gnomeLacks + ": the X11 bridge through Xwayland (DISPLAY=:1), which "
                    "reaches the applications that run on Xwayland"},
        // KWin's globals outside a session that names KDE (a nested KWin in another desktop) choose no KDE bridge.
        SessionCase{"KWinOutsidePlasma",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = kwin, .display = ":1", .displayAnswers = true,
                     .currentDesktop = "KDEish"},
                    all, "bridge-linux",
                    "the compositor on WAYLAND_DISPLAY=wayland-0 lacks what bridge-wayland needs "
                    "(zwp_virtual_keyboard_manager_v1, zwlr_virtual_pointer_manager_v1, sway's IPC socket (SWAYSOCK))" +
                        gnomeLacks + ": the X11 bridge through Xwayland (DISPLAY=:1), which reaches the applications "
                        "that run on Xwayland"},
        SessionCase{"Gnome",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = gnome, .display = ":0", .displayAnswers = true},
                    both, "bridge-gnome",
                    "a Wayland session (WAYLAND_DISPLAY=wayland-0) on GNOME Shell (mutter): bridge-gnome"},
        SessionCase{"GnomeWithoutItsBridgeInstalled",
                    {.waylandDisplay = "wayland-0", .waylandGlobals = gnome, .display = ":0", .displayAnswers = true},
                    {"bridge-linux", "bridge-wayland"}, "bridge-linux",
                    "the compositor on WAYLAND_DISPLAY=wayland-0 lacks what bridge-wayland needs "
                    "(zwlr_data_control_manager_v1, zwp_virtual_keyboard_manager_v1, "
                    "zwlr_virtual_pointer_manager_v1, sway's IPC socket (SWAYSOCK)); bridge-gnome is not installed: "
                    "the X11 bridge through Xwayland (DISPLAY=:0), which reaches the applications that run on "
                    "Xwayland"},
        SessionCase{"NoCompositorAnswers", {.waylandDisplay = "wayland-9"}, both, std::nullopt,
                    "no bridge can serve this session: no Wayland compositor answers on WAYLAND_DISPLAY=wayland-9"},
        SessionCase{"DeadDisplay", {.display = ":9"}, both, std::nullopt,
                    "no bridge can serve this session: no X server answers on DISPLAY=:9"},
        SessionCase{"NothingAtAll", {}, both, std::nullopt,
                    "no bridge can serve this session: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        SessionCase{"EmptyVariablesAreUnset", {.waylandDisplay = "", .display = ""}, both, std::nullopt,
                    "no bridge can serve this session: neither WAYLAND_DISPLAY nor DISPLAY is set"}),
    [](const auto& info) { return std::string(info.param.name); });

// The built command itself, in the build tree, where the bridges lie beside it.
struct CommandCase {
    const char* name;
    std::vector<std::string> environment;  // for env(1), after every session variable is unset
    // Given to the command itself, after its path, and not to env.
    std::vector<std::string> arguments;
    int status;
    // All of standard error, with the a11y-bridge prefix and the final newline, unlike
    // SessionCase's line, which leaves out the prefix.
    std::string errors;
};

// Needed beside CommandCase for the same reason as the one for SessionCase: readable parameters in
// failure reports.
void PrintTo(const CommandCase& command, std::ostream* out) { *out << command.name; }

class Command : public ::testing::TestWithParam<CommandCase> {};

// Builds one env command line and runs it. The second row becomes: env, the four -u pairs,
// DISPLAY=:4093, WAYLAND_DISPLAY=/nonexistent/wayland-0, the launcher's path, --daemon.
TEST_P(Command, SaysWhyInOneLineAndEndsWithItsStatus) {
    const CommandCase& given = GetParam();
    // Clears the variables of whatever desktop the tests run in; otherwise the command could find
    // a real session there and start a bridge. The -u options must come first, since env stops
    // reading options at the first assignment or program name.
    std::vector<std::string> arguments{"-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", "-u", "SWAYSOCK", "-u",
                                       "XDG_CURRENT_DESKTOP"};
    // env applies assignments after its -u options, so a row can set again a variable that was
    // just cleared.
    arguments.insert(arguments.end(), given.environment.begin(), given.environment.end());
    // Must follow the assignments: env takes the first word without an equals sign as the program,
    // and hands it everything after.
    arguments.emplace_back(LAUNCHER_EXECUTABLE);
    arguments.insert(arguments.end(), given.arguments.begin(), given.arguments.end());
    // Inside bridge::launcher, testing means bridge::testing, which is why GoogleTest's own
    // namespace is written with leading colons in this file. The request on standard input is a
    // real one, so that the empty output checked below shows it went unanswered.
    const testing::ProcessResult run = testing::runProcess("/usr/bin/env", arguments, R"({"action":"permissions"})");
    EXPECT_EQ(run.status, given.status) << run.errors;
    // Compares the whole stream, so an additional warning from the command or a library fails the
    // test too.
    EXPECT_EQ(run.errors, given.errors);
    EXPECT_EQ(run.output, "");
}

// Both rows end in cannotServeStatus, so the outcome does not depend on which bridges were built.
// The second sets DISPLAY first yet expects the compositor's reason first: the order is the
// launcher's, not the environment's. An absolute WAYLAND_DISPLAY is used as the socket's path,
// without XDG_RUNTIME_DIR.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Command,
    ::testing::Values(
        CommandCase{"NothingAtAll", {}, {}, cannotServeStatus,
                    "a11y-bridge: no bridge can serve this session: neither WAYLAND_DISPLAY nor DISPLAY is set\n"},
        // No one listens on a display this far up, nor on an absolute socket path that does not exist.
        CommandCase{"DeadDisplayAndCompositor",
                    {"DISPLAY=:4093", "WAYLAND_DISPLAY=/nonexistent/wayland-0"},
                    {"--daemon"},
                    cannotServeStatus,
                    "a11y-bridge: no bridge can serve this session: no Wayland compositor answers on "
                    "WAYLAND_DISPLAY=/nonexistent/wayland-0; no X server answers on DISPLAY=:4093\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --version answers whatever the session, from the bridge built beside the command.
TEST(CommandInTheBuildTree, FindsTheBridgesBuiltBesideIt) {
    // The skip returns from the test, so the command is not run at all in a build without the X11
    // bridge.
    if (!BRIDGE_LINUX_BUILT) GTEST_SKIP() << "the X11 bridge is not built here (its libraries were not found)";
    // With both display variables cleared, a plain start would end in cannotServeStatus, as the
    // NothingAtAll row shows; --version must succeed all the same.
    const testing::ProcessResult run =
        testing::runProcess("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", LAUNCHER_EXECUTABLE, "--version"}, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    // Only the start is compared, so a new version number needs no change here.
    EXPECT_TRUE(run.output.starts_with("a11y-bridge ")) << run.output;
}

}  // namespace
}  // namespace bridge::launcher
