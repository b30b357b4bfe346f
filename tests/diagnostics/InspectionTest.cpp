// Preparing an Electron application's tree, and the inspection report.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "capture/CapturedTarget.h"
#include "platform/simulated/Desktop.h"
#include "support/SimulatedDesktop.h"

namespace bridge {
namespace {

// Tests two requests against the simulated desktop: "prepare_input_tree", which asks an Electron
// application in front to build its accessibility tree, and "inspect_app", which enables the tree
// and reports what it finds. A fixture for each sets up a chat application in front, and a test
// then changes one condition, such as permission, focus or an answer code, and sends the request.
// The answers are compared as Json. The recorded calls prove what the answers cannot show: the
// order of steps, the timeouts in force and that a refused request set nothing.
constexpr const char* chatBundle = "/Applications/Chat.app";

// An Electron chat application in front, whose root takes `manualAccessibility`.
class PrepareInputTree : public test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        sim::Application app;
        app.pid = 4100;
        app.bundleIdentifier = "com.example.chat";
        app.bundleLocation = chatBundle;
        pid = sim::addApplication(app);
        // This path makes the application count as Electron; the case that clears existingPaths is
        // answered as obsolete.
        sim::desktop().existingPaths.insert(std::string(chatBundle) + "/Contents/Frameworks/Electron Framework.framework");
        root = sim::application(pid)->root;
        // With the store effect the value lands among the node's attributes, where a test can read
        // it back.
        sim::desktop().nodes[root].settable[platform::Attribute::manualAccessibility] = {platform::axSuccess, sim::SetEffect::store};
        sim::setFrontmost(pid);
        markCalls();
    }

    // Takes any Json, so that a missing, textual or fractional pid can be sent too.
    Json prepare(Json pid) { return run({{"action", "prepare_input_tree"}, {"pid", std::move(pid)}}, Options{}); }

    // Looks for recorded calls that begin with "set ", whichever attribute or element they name.
    bool setSomething() const {
        for (const std::string& call : calls())
            if (call.rfind("set ", 0) == 0) return true;
        return false;
    }

    sim::ProcessId pid = 0;
    sim::NodeId root = -1;
};

// The answer when the request cannot be served for this pid: no permission, an unusable pid, an
// application that is gone, or one that is not Electron.
const Json obsolete = {{"prepared", false}, {"obsolete", true}};
// The answer when the application qualifies but is not in front at the moment.
const Json retry = {{"prepared", false}, {"retry", true}};

TEST_F(PrepareInputTree, SetsManualAccessibilityOnlyUnderAShortTimeout) {
    EXPECT_EQ(prepare(pid), Json({{"prepared", true}, {"ax", 0}}));
    const std::vector<std::string> expectedTail = {"timeout app:4100 0.15", "set app:4100 AXManualAccessibility true"};
    // Guards the step back by two from the end of the list just below.
    ASSERT_GE(calls().size(), 2u);
    // Only the last two calls are compared, so the checks before them may change. The timeout has
    // to come first to apply to the set.
    EXPECT_EQ(std::vector<std::string>(calls().end() - 2, calls().end()), expectedTail);
    const auto& stored = sim::desktop().nodes[root].attributes[platform::Attribute::manualAccessibility].value;
    ASSERT_TRUE(stored && std::holds_alternative<bool>(*stored));
    EXPECT_TRUE(std::get<bool>(*stored));
}

// Electron reports a failure yet builds its tree; the code is passed on as is.
TEST_F(PrepareInputTree, ARefusingApplicationAnswersItsCode) {
    for (platform::AXError code : {platform::axAttributeUnsupported, platform::axFailure}) {
        sim::desktop().nodes[root].settable[platform::Attribute::manualAccessibility].code = code;
        // The answer is not prepared for either code, and the code itself stays visible in "ax".
        EXPECT_EQ(prepare(pid), Json({{"prepared", false}, {"ax", code}})) << code;
    }
}

TEST_F(PrepareInputTree, WithoutPermissionAnswersObsoleteBeforeLookingAtThePid) {
    sim::desktop().trusted = false;
    EXPECT_EQ(prepare(pid), obsolete);
    // The permission check is the only call, so nothing was asked about the application.
    EXPECT_EQ(calls(), std::vector<std::string>{"trusted"});
}

// One row of the table below. The pid and the change are functions because the application exists
// only once SetUp has run, after the table was built.
struct PrepareCase {
    const char* name;
    std::function<Json(sim::ProcessId)> pid;  // the request's "pid"
    std::function<void(sim::ProcessId)> change;
    Json answer;
};

// GoogleTest finds this by its name and prints the row's name instead of the bytes of the struct.
void PrintTo(const PrepareCase& prepareCase, std::ostream* out) { *out << prepareCase.name; }

class PrepareInputTreeAnswers : public PrepareInputTree, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareInputTreeAnswers, WithoutSettingAnything) {
    GetParam().change(pid);
    // Marked after the change, so that calls made by the change itself do not count as the
    // request's.
    markCalls();
    EXPECT_EQ(prepare(GetParam().pid(pid)), GetParam().answer);
    EXPECT_FALSE(setSomething()) << ::testing::PrintToString(calls());
}

// Shared by the rows that vary only one side: this one sends the real pid, the next leaves the
// desktop as it is.
const auto samePid = [](sim::ProcessId pid) { return Json(pid); };
const auto nothing = [](sim::ProcessId) {};

// The first five rows send a pid that names no running application and leave the desktop alone.
// The last four send the real pid and change the desktop instead. Both rows about the front expect
// a retry, the others obsolete.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareInputTreeAnswers,
    ::testing::Values(
        PrepareCase{"PidMissing", [](sim::ProcessId) { return Json(); }, nothing, obsolete},
        PrepareCase{"PidAsText", [](sim::ProcessId pid) { return Json(std::to_string(pid)); }, nothing, obsolete},
        PrepareCase{"PidWithFraction", [](sim::ProcessId pid) { return Json(pid + 0.5); }, nothing, obsolete},
        // 2^32 + 4100 would name the application if it were cut to 32 bits.
        PrepareCase{"PidBeyondProcessIds",
                    [](sim::ProcessId pid) { return Json((std::int64_t{1} << 32) + pid); }, nothing, obsolete},
        PrepareCase{"NoSuchApplication", [](sim::ProcessId pid) { return Json(pid + 1); }, nothing, obsolete},
        PrepareCase{"Terminated", samePid, [](sim::ProcessId pid) { sim::application(pid)->terminated = true; },
                    obsolete},
        PrepareCase{"NotElectron", samePid, [](sim::ProcessId) { sim::desktop().existingPaths.clear(); },
                    obsolete},
        PrepareCase{"NothingInFront", samePid, [](sim::ProcessId) { sim::setFrontmost(std::nullopt); }, retry},
        PrepareCase{"InTheBackground", samePid, [](sim::ProcessId) { test::addEditor(); }, retry}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

const Options verifying{.daemon = true, .verifySelection = true};

// A chat application in front: a window with a message composer in its lower
// half, both enablement attributes settable on its root.
class InspectApp : public test::DesktopTest {
protected:
    // The window is 1000 by 800 and the composer spans 600 to 700 from the top, so its middle at
    // 650 lies well below the window's at 400.
    void SetUp() override {
        DesktopTest::SetUp();
        sim::Application app;
        app.pid = 4200;
        app.bundleIdentifier = "com.example.chat";
        pid = sim::addApplication(app);
        root = sim::application(pid)->root;
        for (platform::Attribute name : {platform::Attribute::manualAccessibility,
                                         platform::Attribute::enhancedUserInterface})
            sim::desktop().nodes[root].settable[name] = {platform::axSuccess, sim::SetEffect::store};
        window = sim::addWindow(pid, "chat window", {{0, 0}, {1000, 800}}, 5);
        composer = sim::addTextField(pid, window, "composer", "AXTextArea", "", {0, 0}, {{100, 600}, {800, 100}});
        sim::focus(pid, window, composer);
        sim::setFrontmost(pid);
    }

    // Marks the calls itself, so the log covers one request and leaves out what the test prepared.
    Json inspect(const Options& options = verifying) {
        markCalls();
        return run({{"action", "inspect_app"}, {"pid", pid}}, options);
    }

    // Without a frame the node gets neither position nor size, and its entry in the report then
    // has no "rect".
    sim::NodeId addChild(sim::NodeId parent, const std::string& label, const std::string& role,
                         std::optional<platform::Rect> frame = std::nullopt) {
        const sim::NodeId node = sim::addNode(pid, label, parent);
        sim::setValue(node, platform::Attribute::role, role);
        if (frame) {
            sim::setValue(node, platform::Attribute::position, frame->origin);
            sim::setValue(node, platform::Attribute::size, frame->size);
        }
        return node;
    }

    sim::ProcessId pid = 0;
    sim::NodeId root = -1;
    sim::NodeId window = -1;
    sim::NodeId composer = -1;
};

TEST_F(InspectApp, ReportsTheWindowTheComposerAndTheTarget) {
    const Json answer = inspect();
    EXPECT_EQ(answer["target_mode"], "focused");
    EXPECT_EQ(answer["enable_results"], Json({{"AXManualAccessibility", 0}, {"AXEnhancedUserInterface", 0}}));
    EXPECT_EQ(answer["trusted"], true);
    EXPECT_EQ(answer["before_role"], "AXTextArea");
    EXPECT_EQ(answer["after_role"], "AXTextArea");
    EXPECT_EQ(answer["window"], true);
    EXPECT_EQ(answer["composer"], true);
    // The entries come parent first, and "children" is the number of direct children.
    EXPECT_EQ(answer["nodes"], Json::parse(R"([{"role":"AXWindow","rect":[0,0,1000,800],"children":1},
                                               {"role":"AXTextArea","rect":[100,600,800,100],"children":0}])"));
    // Together with the eight members compared above, the size shows that the report holds nothing
    // else.
    EXPECT_EQ(answer.size(), 8u);
    EXPECT_TRUE(capturedElements().empty()) << "inspection registers nothing";
}

// Before, enablement twice, a blocking sleep, after; then the window.
TEST_F(InspectApp, EnablesTwiceAndSleepsBetweenTheTwoLooksAtTheFocus) {
    inspect();
    // Keeps only the steps whose order matters here; the other calls in between are ignored.
    std::vector<std::string> steps;
    for (const std::string& call : calls())
        if (call.rfind("set ", 0) == 0 || call.rfind("sleep", 0) == 0 || call == "timeout app:4200 0.2" ||
            call == "read app:4200 AXFocusedUIElement" || call == "read app:4200 AXFocusedWindow")
            steps.push_back(call);
    ASSERT_GE(steps.size(), 9u) << ::testing::PrintToString(calls());
    // Only the first nine steps are compared, because the same reads may occur again later in the
    // report.
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 9),
              (std::vector<std::string>{"timeout app:4200 0.2", "read app:4200 AXFocusedUIElement",
                                        "set app:4200 AXManualAccessibility true",
                                        "set app:4200 AXEnhancedUserInterface true",
                                        "set app:4200 AXManualAccessibility true",
                                        "set app:4200 AXEnhancedUserInterface true", "sleep 0.15",
                                        "read app:4200 AXFocusedUIElement", "read app:4200 AXFocusedWindow"}));
}

// The answer holds what the second enablement said: here the application
// accepts the attributes only once it has been asked the first time.
TEST_F(InspectApp, KeepsTheSecondEnablementResult) {
    for (platform::Attribute name : {platform::Attribute::manualAccessibility,
                                     platform::Attribute::enhancedUserInterface})
        sim::desktop().nodes[root].settable[name].code = platform::axCannotComplete;
    // With 0.01 s for each call the first round is over at about 0.03 s, after the change at 0.025
    // s. Both sets of the second round therefore succeed. A report of the first round would show
    // axCannotComplete for AXManualAccessibility, which was answered at about 0.02 s.
    sim::desktop().nodes[root].latency = 0.01;
    // During the first "AXEnhancedUserInterface": after the focus read and the
    // first "AXManualAccessibility", 0.01 s each.
    sim::schedule(0.025, "the application wakes up", [this] {
        for (platform::Attribute name : {platform::Attribute::manualAccessibility,
                                         platform::Attribute::enhancedUserInterface})
            sim::desktop().nodes[root].settable[name].code = platform::axSuccess;
    });
    EXPECT_EQ(inspect()["enable_results"], Json({{"AXManualAccessibility", 0}, {"AXEnhancedUserInterface", 0}}));
}

// An Electron application whose tree shows 0.1 s after it is asked for it.
TEST_F(InspectApp, SeesTheTreeAppearDuringTheSleep) {
    sim::application(pid)->treeHidden = true;
    // The delay of 0.1 s is shorter than the sleep of 0.15 s, so the tree is hidden at the first
    // look and there at the second.
    sim::desktop().nodes[root].settable[platform::Attribute::manualAccessibility] = {
        platform::axSuccess, sim::SetEffect::revealTree, 0.1};
    const Json answer = inspect();
    EXPECT_EQ(answer["before_role"], "");
    EXPECT_EQ(answer["after_role"], "AXTextArea");
    EXPECT_EQ(answer["window"], true);
}

// 1 window, the composer and three groups of 50: breadth first, the walk ends
// within the second group.
TEST_F(InspectApp, WalksAtMostAHundredNodesBreadthFirstFromTheWindow) {
    // A role of its own for each group's items tells from the report which group an entry came
    // from.
    const char* roles[] = {"AXButton", "AXCheckBox", "AXRadioButton"};
    for (int group = 0; group < 3; ++group) {
        const sim::NodeId node = addChild(window, "group " + std::to_string(group), "AXGroup");
        for (int index = 0; index < 50; ++index)
            addChild(node, "item " + std::to_string(group) + "." + std::to_string(index), roles[group]);
    }
    const Json nodes = inspect()["nodes"];
    // The window, the composer and the three groups take 5 places and the first group's items 50,
    // which leaves 45 for the second group: items 1.0 to 1.44.
    ASSERT_EQ(nodes.size(), 100u);
    // The four children are the composer and the three groups.
    EXPECT_EQ(nodes[0], Json::parse(R"({"role":"AXWindow","rect":[0,0,1000,800],"children":4})"));
    EXPECT_EQ(nodes[1]["role"], "AXTextArea");
    // The third group still reports its 50 children although none of them is visited: the count
    // comes from the group, not from the walk.
    for (int index = 2; index < 5; ++index) EXPECT_EQ(nodes[index], Json({{"role", "AXGroup"}, {"children", 50}}));
    for (int index = 5; index < 55; ++index) EXPECT_EQ(nodes[index], Json({{"role", "AXButton"}, {"children", 0}}));
    for (int index = 55; index < 100; ++index) EXPECT_EQ(nodes[index]["role"], "AXCheckBox") << index;
    // Every node visited gets the short timeout, and nothing past the hundredth is visited.
    EXPECT_EQ(std::count_if(calls().begin(), calls().end(),
                            [](const std::string& call) { return call.rfind("timeout item ", 0) == 0 &&
                                                                 call.ends_with(" 0.05"); }),
              95);
    // Item 1.45 would be the hundred and first node, the first one past the limit. The 95 items
    // counted above are the 50 and 45 of the first two groups.
    EXPECT_FALSE(called("timeout item 1.45 0.05"));
}

TEST_F(InspectApp, DescribesWhatEachNodeLetsBeRead) {
    // Position and size can both be read, yet a width of 0 leaves the entry without a "rect".
    addChild(window, "zero width", "AXImage", platform::Rect{{10, 10}, {0, 20}});
    const sim::NodeId unreadable = addChild(window, "unreadable children", "AXList", platform::Rect{{5, 6}, {7, 8}});
    // A failed read of the children leaves "children" out, which keeps it apart from a node that
    // has 0 of them.
    sim::setAttribute(unreadable, platform::Attribute::children, test::failing(platform::axCannotComplete));
    const sim::NodeId oddRole = addChild(window, "odd role", "x");
    // Replaces the role with a number, which is reported as the empty string and not as an error.
    sim::setValue(oddRole, platform::Attribute::role, std::int64_t{3});
    const sim::NodeId wrongChildren = addChild(window, "children not elements", "AXGroup");
    // Children of the wrong type are treated like unreadable ones: the member is left out.
    sim::setValue(wrongChildren, platform::Attribute::children, std::string("none"));
    const Json nodes = inspect()["nodes"];
    // The window and the composer come first, so the four nodes added here are entries 2 to 5 in
    // the order they were added.
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(nodes[2], Json({{"role", "AXImage"}, {"children", 0}}));
    EXPECT_EQ(nodes[3], Json::parse(R"({"role":"AXList","rect":[5,6,7,8]})"));
    EXPECT_EQ(nodes[4], Json({{"role", ""}, {"children", 0}}));
    EXPECT_EQ(nodes[5], Json({{"role", "AXGroup"}}));
}

TEST_F(InspectApp, WithoutFocusedWindowReportsNoTree) {
    // The composer keeps the focus but no window has it, and the walk needs the window to start
    // from.
    sim::focus(pid, std::nullopt, composer);
    const Json answer = inspect();
    EXPECT_EQ(answer["window"], false);
    EXPECT_EQ(answer["composer"], false);
    EXPECT_EQ(answer["nodes"], Json::array());
    EXPECT_EQ(answer["enable_results"], Json({{"AXManualAccessibility", 0}, {"AXEnhancedUserInterface", 0}}));
    // The report keeps all its members, with false and an empty list in place of what was not
    // found.
    EXPECT_EQ(answer.size(), 8u);
}

TEST_F(InspectApp, InTheBackgroundReportsNoTargetMode) {
    // Brings another application to the front. The window is still reported since the request
    // names its pid, but the target is not described and its selection is not read.
    test::addEditor();
    const Json answer = inspect();
    EXPECT_EQ(answer["target_mode"], "");
    EXPECT_EQ(answer["window"], true);
    EXPECT_FALSE(called("read app:4200 AXSelectedTextRange"));
}

TEST_F(InspectApp, WithoutPermissionSaysSo) {
    // Missing permission does not refuse the request: the report still comes, and each enablement
    // carries the code that explains it.
    sim::desktop().trusted = false;
    const Json answer = inspect();
    EXPECT_EQ(answer["trusted"], false);
    EXPECT_EQ(answer["enable_results"], Json({{"AXManualAccessibility", platform::axAPIDisabled},
                                              {"AXEnhancedUserInterface", platform::axAPIDisabled}}));
    EXPECT_EQ(answer["window"], false);
}

TEST_F(InspectApp, RefusesWithoutTheSwitchOrAProcessIdBeforeAskingAnything) {
    const Json refused = {{"error", "Diagnostic only"}};
    // The pid is valid here, so the refusal comes from the missing switch alone.
    EXPECT_EQ(inspect(Options{}), refused);
    EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
    // The last value is 2^32 + 4200, which would name the application if it were cut to 32 bits.
    // The pid cases get the same error as a missing switch.
    for (const Json& pidMember : {Json(), Json("4200"), Json(4200.5), Json((std::int64_t{1} << 32) + 4200)}) {
        markCalls();
        EXPECT_EQ(run({{"action", "inspect_app"}, {"pid", pidMember}}, verifying), refused) << pidMember;
        EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
    }
}

}  // namespace
}  // namespace bridge
