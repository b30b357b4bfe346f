// Delivery end to end on KDE Plasma's Wayland session: bridge-kde driven as
// the host drives it, in line mode, into the GTK fixture editor running
// natively on Wayland under KWin, while wl-copy owns the user's clipboard with
// an image: the cases every data-control desktop shares
// (support/WaylandDeliverySuite.h), and KWin's own. What the fixtures report
// of their own fields, and what wl-paste reads, is the truth.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "delivery/WindowRestoration.h"
#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/KdeUser.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/WaylandDeliverySuite.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

using nlohmann::json;
using namespace waylandDelivery;

const auto* const desktopEnvironment =
    (kde::trustPrograms({BRIDGE_EXECUTABLE}), ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("kde")));

// wl-copy, asked for a text type, offers that type twice under KWin (as its
// own and as one of its aliases): KWin's clipboard types are compared each
// once.
struct KWin {
    static inline const char* const executable = BRIDGE_EXECUTABLE;
    static bool inFront(FixtureApp& app) { return kde::inFront(app); }
    static void pressKey(xkb_keysym_t key) { kde::pressKey(key); }
    static std::vector<std::string> typesOffered() { return distinctLines(offeredTypes()); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(KWin, SharedDelivery, KWin);

using Delivery = Stage<KWin>;

class Refusals : public Delivery, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(Refusals, PasteNothingAndLeaveTheClipboardAlone) { expectRefusedAfter(GetParam()); }

// What every data-control desktop refuses, and a field brought back from
// behind another window, which needs the user to have pressed nothing
// meanwhile, what no Wayland protocol can vouch for.
std::vector<Disturbance> disturbances() {
    std::vector<Disturbance> all = sharedDisturbances<KWin>();
    all.push_back({"field_brought_back_unseen_input",
                   [](FixtureApp&, FixtureApp& other) { ASSERT_TRUE(kde::inFront(other)); }, inputMeanwhileMessage,
                   {{"return_to_target", true}}});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Disturbances, Refusals, ::testing::ValuesIn(disturbances()), disturbanceName);

// An Electron application builds its tree only once asked, and the capture
// waits for it while watching for the user's clicks, which no Wayland protocol
// shows: the capture answers as interrupted rather than vouch for a quiet user.
TEST(LateTree, TheWaitForThePageCannotSeeClicksAndIsRefused) {
    ASSERT_TRUE(setAccessibilityEnabled(false));
    FixtureApp browser("browser/fixture-browser", {"--delay-ms=150"});
    ASSERT_TRUE(browser.ready());
    ASSERT_TRUE(kde::inFront(browser));
    ASSERT_EQ(browser.state()["focus"], nullptr) << "the page is there already";
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("capture_reason", ""), "interaction_changed_during_initialization") << target.dump();
    EXPECT_FALSE(target.contains("captureToken")) << target.dump();
    EXPECT_EQ(bridge.finish(), 0);
}

// A file panel is GTK's file chooser on Wayland, in front with its title;
// the user's Escape cancels it. A panel that never shows is no reason to wait
// for the bridge for ever: it is stopped by its process id.
TEST(Panel, ComesToTheFrontAndTheUsersEscapeCancelsIt) {
    int input = -1, output = -1;
    const pid_t bridge = detail::startChild({BRIDGE_EXECUTABLE}, input, output, nullptr, true);
    ASSERT_GT(bridge, 0);
    const std::string request = "{\"action\":\"dictionary_import\"}";
    ASSERT_EQ(::write(input, request.data(), request.size()), ssize_t(request.size()));
    ::close(input);
    std::optional<platform::kwin::Window> focused;
    const bool shown = eventually(
        [&] {
            focused = platform::kwin::activeWindow();
            return focused && focused->title == "导入 Lyr 词典 / Import dictionary";
        },
        milliseconds(30000));
    if (!shown) {
        detail::endChild(bridge, milliseconds(0));
        ::close(output);
        FAIL() << "the panel did not come to the front";
    }
    kde::pressKey(XKB_KEY_Escape);
    const std::optional<int> status = detail::waitForChild(bridge, milliseconds(10000));
    if (!status) detail::endChild(bridge, milliseconds(0));
    EXPECT_EQ(detail::readAll(output), "{\"cancelled\":true}\n");
    ::close(output);
    ASSERT_TRUE(status) << "the bridge did not end once the panel was cancelled";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The bridge that copied a text and ended leaves it on the clipboard: a
// KWin clipboard empties when its owner goes, so the keeper serves it.
TEST(Copy, OutlivesTheBridge) { expectACopyOutlivesTheBridge(BRIDGE_EXECUTABLE); }

// A session the bridge cannot serve is refused at start, in one line: no
// display at all, and a copy of bridge-kde that no desktop file names, which
// KWin gives no fake input; the line says what to install.
TEST(Start, WhatIsMissingIsNamedInOneLine) {
    const ProcessResult none = runProcess("/usr/bin/env", {"WAYLAND_DISPLAY=wayland-none", BRIDGE_EXECUTABLE, "--daemon"},
                                          "{\"action\":\"permissions\"}\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors,
              "bridge: this Plasma session cannot be served: the Wayland display wayland-none does not answer or "
              "has no seat\n");

    const std::string untrusted = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/tmp/bridge-kde-untrusted";
    std::filesystem::copy_file(BRIDGE_EXECUTABLE, untrusted, std::filesystem::copy_options::overwrite_existing);
    const ProcessResult copy = runProcess(untrusted, {"--daemon"}, "{\"action\":\"permissions\"}\n");
    std::filesystem::remove(untrusted);
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.output, "");
    EXPECT_EQ(copy.errors,
              "bridge: this Plasma session cannot be served: it lacks fake input (org_kde_kwin_fake_input 4), which "
              "KWin offers only to a program a desktop file names: put Exec=" +
                  untrusted +
                  " and X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management in a "
                  ".desktop file in an applications folder (the package installs one for its bridge-kde), then start "
                  "the bridge again\n");
}

}  // namespace
}  // namespace bridge::testing
