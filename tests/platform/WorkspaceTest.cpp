// Panels, the workspace's applications, files and the per-request scope.
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using test::Editor;
using test::addEditor;
using SimWorkspace = test::DesktopTest;

// Drives the simulated workspace by setting fields of desktop(), calling the platform functions
// and reading back results, records and the call log. Panel answers and request steps are queues
// that the calls use up, so the order of calls decides who gets what. Activation can depend on the
// clock, so its delayed effect shows only after the run loop has turned. The application and file
// tests check which entries count as present.
TEST_F(SimWorkspace, PanelsRecordTheirConfigurationAndAnswerInTurn) {
    // Two answers for three panels: the first has a path, the second is ok without one, and the
    // third panel finds the list used up and counts as cancelled.
    desktop().panelAnswers = {PanelAnswer{PanelResponse::ok, "/Users/me/words.json"},
                              PanelAnswer{PanelResponse::ok, {}}};
    // The last three fields are the name field, multiple selection and choosing directories. The
    // save panel leaves the last two unset, the open panel leaves the name field unset.
    PanelConfiguration save{PanelKind::save, "Export", {ContentType::json}, "words.json", std::nullopt, std::nullopt};
    PanelConfiguration open{PanelKind::open, "Import", {ContentType::plainText, ContentType::json}, std::nullopt, false,
                            false};

    PanelResult first = runPanelModal(save);
    PanelResult second = runPanelModal(open);
    PanelResult third = runPanelModal(open);

    EXPECT_EQ(first.response, PanelResponse::ok);
    EXPECT_EQ(first.path, "/Users/me/words.json");
    EXPECT_EQ(second.path, std::nullopt);
    EXPECT_EQ(third.response, PanelResponse::cancel);
    // The cancelled third panel is recorded too, so the record counts panels shown and not panels
    // answered.
    ASSERT_EQ(desktop().panelsShown.size(), 3u);
    EXPECT_EQ(desktop().panelsShown[0].nameFieldValue, "words.json");
    EXPECT_EQ(desktop().panelsShown[1].allowedContentTypes,
              (std::vector<ContentType>{ContentType::plainText, ContentType::json}));
    EXPECT_EQ(desktop().panelsShown[1].canChooseDirectories, false);
    EXPECT_TRUE(test::calledInOrder(desktop().calls, {"panel save", "panel open", "panel open"}));
}

TEST_F(SimWorkspace, SelfActivationIsRecordedInOrder) {
    setActivationPolicy(ActivationPolicy::accessory);
    finishLaunching();
    activateSelf();
    // The log writes the policy as a number, accessory being 1, and the order of entries is part
    // of the check.
    EXPECT_EQ(desktop().appActivity, (std::vector<std::string>{"policy 1", "finishLaunching", "activateSelf"}));
}

TEST_F(SimWorkspace, ActivationTakesTheApplicationsDelay) {
    Editor editor = addEditor();
    Application slow;
    slow.pid = 700;
    // The delay runs on the simulated clock, so this application comes to the front only once
    // runLoopFor has covered it.
    slow.activationDelay = 0.1;
    addApplication(slow);
    Application stubborn;
    stubborn.pid = 701;
    stubborn.ignoresActivation = true;
    addApplication(stubborn);

    activateApplication(700, ActivationOptions::ignoringOtherApps);
    activateApplication(701, ActivationOptions::ignoringOtherApps);
    // Neither request has moved the front yet: 700 is still waiting out its delay, and 701 ignores
    // activation altogether.
    EXPECT_EQ(frontmostApplication()->pid, editor.pid);
    runLoopFor(0.1);
    EXPECT_EQ(frontmostApplication()->pid, 700);
    EXPECT_EQ(desktop().accessibilityFocused, 700);

    // Separates two things that moved together above: the editor comes to the front at once,
    // having no delay, while the accessibility focus stays with 700.
    desktop().focusFollowsFrontmost = false;
    activateApplication(editor.pid, ActivationOptions::ignoringOtherApps);
    EXPECT_EQ(desktop().frontmost, editor.pid);
    EXPECT_EQ(desktop().accessibilityFocused, 700);
    // An activation is logged with its pid and its options as a number, and the ignored one for
    // 701 is logged as well.
    EXPECT_TRUE(test::calledInOrder(desktop().calls, {"activate 700 2", "activate 701 2", "frontmostApplication"}));
}

TEST_F(SimWorkspace, RunningApplicationsAreTheListedOnes) {
    Application app;
    app.pid = 800;
    app.bundleLocation = "/Applications/Chat.app";
    // A terminated application is still listed and merely carries the flag; one marked quit below
    // is no longer found.
    app.terminated = true;
    addApplication(app);
    std::optional<RunningApplication> running = runningApplication(800);
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->terminated);
    EXPECT_EQ(running->bundleIdentifier, std::nullopt);
    EXPECT_EQ(running->bundleLocation, "/Applications/Chat.app");

    setFrontmost(800);
    application(800)->quit = true;
    EXPECT_EQ(runningApplication(800), std::nullopt);
    // The pid 800 is still set as frontmost, but it belongs to an application that has quit, so
    // there is no frontmost application to report.
    EXPECT_EQ(frontmostApplication(), std::nullopt);
    EXPECT_EQ(runningApplication(801), std::nullopt);
}

TEST_F(SimWorkspace, FileExistsForListedPathsAndTheirDirectories) {
    // One listed path makes its parent directories exist as well, so the framework and the bundle
    // need no entries of their own.
    desktop().existingPaths = {"/Applications/Chat.app/Contents/Frameworks/Electron Framework.framework/Resources"};
    EXPECT_TRUE(fileExists("/Applications/Chat.app/Contents/Frameworks/Electron Framework.framework"));
    EXPECT_TRUE(fileExists("/Applications/Chat.app/"));
    // Whole path components have to match: this is a leading part of the text of a listed path but
    // not one of its directories.
    EXPECT_FALSE(fileExists("/Applications/Chat.ap"));
    EXPECT_FALSE(fileExists("/Applications/Chat.app/Contents/Frameworks/Electron Framework.framework/Resources/x"));
    EXPECT_FALSE(fileExists(""));
}

TEST_F(SimWorkspace, RequestScopeRunsTheStepsBeforeItsRequest) {
    std::vector<int> ran;
    // Keys are request numbers counted from 1. Request 2 has no steps, which must not disturb the
    // count.
    desktop().beforeRequest[1] = {[&] { ran.push_back(1); }};
    desktop().beforeRequest[3] = {[&] { ran.push_back(3); }, [&] { ran.push_back(33); }};
    for (int request = 0; request < 3; ++request) {
        // Creating the scope starts a request, so three passes make requests 1, 2 and 3; the steps
        // of request 3 run in list order, 3 and then 33.
        RequestScope scope;
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 33}));
    EXPECT_EQ(desktop().requestsServed, 3);
    // Steps are removed once they have run, so a later request cannot run them again.
    EXPECT_TRUE(desktop().beforeRequest.empty());
}

}  // namespace
}  // namespace bridge::sim
