// Preparing an Electron application's tree, and the inspection report.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "accessibility/SimulatedWorld.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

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
        sim::desktop().existingPaths.insert(std::string(chatBundle) + "/Contents/Frameworks/Electron Framework.framework");
        root = sim::application(pid)->root;
        sim::desktop().nodes[root].settable[platform::Attribute::manualAccessibility] = {platform::axSuccess, sim::SetEffect::store};
        sim::setFrontmost(pid);
        markCalls();
    }

    Json prepare(Json pid) { return run({{"action", "prepare_input_tree"}, {"pid", std::move(pid)}}, Options{}); }

    bool setSomething() const {
        for (const std::string& call : calls())
            if (call.rfind("set ", 0) == 0) return true;
        return false;
    }

    sim::ProcessId pid = 0;
    sim::NodeId root = -1;
};

const Json obsolete = {{"prepared", false}, {"obsolete", true}};
const Json retry = {{"prepared", false}, {"retry", true}};

TEST_F(PrepareInputTree, SetsManualAccessibilityOnlyUnderAShortTimeout) {
    EXPECT_EQ(prepare(pid), Json({{"prepared", true}, {"ax", 0}}));
    const std::vector<std::string> expectedTail = {"timeout app:4100 0.15", "set app:4100 AXManualAccessibility true"};
    ASSERT_GE(calls().size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls().end() - 2, calls().end()), expectedTail);
    const auto& stored = sim::desktop().nodes[root].attributes[platform::Attribute::manualAccessibility].value;
    ASSERT_TRUE(stored && std::holds_alternative<bool>(*stored));
    EXPECT_TRUE(std::get<bool>(*stored));
}

// Electron reports a failure yet builds its tree; the code is passed on as is.
TEST_F(PrepareInputTree, ARefusingApplicationAnswersItsCode) {
    for (platform::AXError code : {platform::axAttributeUnsupported, platform::axFailure}) {
        sim::desktop().nodes[root].settable[platform::Attribute::manualAccessibility].code = code;
        EXPECT_EQ(prepare(pid), Json({{"prepared", false}, {"ax", code}})) << code;
    }
}

TEST_F(PrepareInputTree, WithoutPermissionAnswersObsoleteBeforeLookingAtThePid) {
    sim::desktop().trusted = false;
    EXPECT_EQ(prepare(pid), obsolete);
    EXPECT_EQ(calls(), std::vector<std::string>{"trusted"});
}

struct PrepareCase {
    const char* name;
    std::function<Json(sim::ProcessId)> pid;  // the request's "pid"
    std::function<void(sim::ProcessId)> change;
    Json answer;
};

void PrintTo(const PrepareCase& prepareCase, std::ostream* out) { *out << prepareCase.name; }

class PrepareInputTreeAnswers : public PrepareInputTree, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareInputTreeAnswers, WithoutSettingAnything) {
    GetParam().change(pid);
    markCalls();
    EXPECT_EQ(prepare(GetParam().pid(pid)), GetParam().answer);
    EXPECT_FALSE(setSomething()) << ::testing::PrintToString(calls());
}

const auto samePid = [](sim::ProcessId pid) { return Json(pid); };
const auto nothing = [](sim::ProcessId) {};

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
