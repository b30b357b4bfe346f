#include "accessibility/Electron.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario/Scenario.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class Electron : public DesktopTest {};

// The record is filled in by hand and not added to the desktop, so the bundle location is what
// decides the answer.
platform::RunningApplication applicationAt(std::optional<std::string> bundleLocation) {
    platform::RunningApplication application;
    application.pid = 100;
    application.bundleLocation = std::move(bundleLocation);
    return application;
}

TEST_F(Electron, LooksForTheFrameworkInsideTheBundle) {
    const std::string framework = "/Applications/Chat.app/Contents/Frameworks/Electron Framework.framework";
    struct Case {
        // Has to be set in every row, because the failure message below dereferences it.
        std::optional<std::string> bundleLocation;
        // A path listed here makes its parent folders exist too, which is why the row with a file
        // deep inside the framework still counts.
        std::set<std::string> existing;
        bool electron;
    };
    const Case cases[] = {
        {"/Applications/Chat.app", {framework}, true},
        {"/Applications/Chat.app/", {framework}, true},
        {"/Applications/Chat.app//", {framework}, true},
        {"/Applications/Chat.app", {framework + "/Versions/A/Electron Framework"}, true},  // a directory
        {"/Applications/Chat.app", {"/Applications/Chat.app/Contents/MacOS/Chat"}, false},
        {"/Applications/Other.app", {framework}, false},
    };
    for (const auto& electronCase : cases) {
        sim::desktop().existingPaths = electronCase.existing;
        markCalls();
        EXPECT_EQ(isElectronApplication(applicationAt(electronCase.bundleLocation)), electronCase.electron)
            << *electronCase.bundleLocation;
        // One lookup settles it, whether the answer is yes or no. Trailing slashes have to be
        // removed before the framework's path is appended: "/Applications/Chat.app//" must not
        // lead to a lookup with a double slash in it.
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].find("//"), std::string::npos) << calls()[0];
    }
}

// A scenario that marks an application Electron is believed, however its
// bundle location ends.
TEST_F(Electron, AgreesWithTheScenarioOnWhichApplicationsAreElectron) {
    for (const char* location : {"/Apps/X.app", "/Apps/X.app/", "/Apps/X.app//"}) {
        // The second application's location begins with the first one's, so treating paths as
        // related by plain string prefix would mark both as Electron.
        const Json scenario = {{"applications",
                                {{{"pid", 300}, {"bundle_location", location}, {"electron", true}},
                                 {{"pid", 301}, {"bundle_location", "/Apps/X.app.old"}}}}};
        // Loading answers an error or nothing, so nothing means that the scenario was accepted.
        ASSERT_EQ(sim::loadScenario(scenario), std::nullopt) << location;
        EXPECT_TRUE(isElectronApplication(platform::runningApplication(300).value())) << location;
        EXPECT_FALSE(isElectronApplication(platform::runningApplication(301).value())) << location;
    }
}

TEST_F(Electron, ApplicationWithoutBundleLocationIsNotElectron) {
    // This is the path that results from appending the framework's location to an empty string. It
    // exists here, so the test would fail if a missing location were looked up instead of refused.
    sim::desktop().existingPaths = {"/Contents/Frameworks/Electron Framework.framework"};
    markCalls();
    EXPECT_FALSE(isElectronApplication(applicationAt(std::nullopt)));
    EXPECT_FALSE(isElectronApplication(applicationAt("")));
    EXPECT_TRUE(calls().empty());
}

TEST_F(Electron, EnablementSetsBothAttributesAndReportsEachCode) {
    Editor editor = addEditor();
    sim::NodeId root = sim::application(editor.pid)->root;
    platform::Element application = platform::applicationElement(editor.pid);

    markCalls();
    // The report lists AXEnhancedUserInterface first although AXManualAccessibility is written
    // first, so its order says nothing about the order of the calls.
    EXPECT_THAT(enableAccessibility(application),
                ElementsAre(Pair("AXEnhancedUserInterface", platform::axAttributeUnsupported),
                            Pair("AXManualAccessibility", platform::axAttributeUnsupported)));
    EXPECT_THAT(calls(), ElementsAre("set app:100 AXManualAccessibility true",
                                     "set app:100 AXEnhancedUserInterface true"));

    auto& settable = sim::desktop().nodes[root].settable;
    // The two codes differ so that a mix-up would show. The attribute written first fails here,
    // and the second must still be written and reported.
    settable[platform::Attribute::manualAccessibility] = {platform::axCannotComplete, sim::SetEffect::none, 0};
    settable[platform::Attribute::enhancedUserInterface] = {platform::axSuccess, sim::SetEffect::store, 0};
    EXPECT_THAT(enableAccessibility(application),
                ElementsAre(Pair("AXEnhancedUserInterface", platform::axSuccess),
                            Pair("AXManualAccessibility", platform::axCannotComplete)));
}

}  // namespace
}  // namespace bridge::test
