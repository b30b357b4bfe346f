// "return_source": the captured window brought back, or why not.
#include "delivery/ReturnSource.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "delivery/DeliveryWorld.h"
#include "delivery/WindowRestoration.h"

namespace bridge::test {
namespace {

// Runs the "return_source" action through run() and compares its JSON answer with the one
// expected. Setup captures a target, registers it under a token, builds the description that a
// host sends and lets the user switch away, so there is a window to bring back. The parameterized
// test then changes the world, alters the description, sends it and looks at the answer, the
// desktop and the token. A token is used up once the pid and token of a request are accepted,
// whether or not the window returns; a request refused before that leaves it registered.
class ReturnSource : public CapturedWorld {
protected:
    void SetUp() override {
        CapturedWorld::SetUp();
        // Registration hands out the token, so it has to come before the description that carries
        // it. The user leaves last, after the capture has been made.
        token = registerTarget(captured());
        description = {{"pid", world.app}, {"captureToken", token}, {"role", "AXTextArea"}};
        userSwitchesAway(world);
    }

    Json returnSource(const Json& target) { return run({{"action", "return_source"}, {"target", target}}, Options{}); }
    // Looks the token up in the shared registry rather than trusting the answer, so a request that
    // fails can still be seen to have used it up.
    bool registered() const { return capturedElements().count(token) == 1; }

    std::string token;
    Json description;
};

struct ReturnCase {
    const char* name;
    std::function<void(const World&)> world;  // what happened since capture
    std::function<Json(Json)> target;          // the target the host sends
    std::string_view error;                    // empty: {"status":"source_restored"}
    bool tokenUsed;
};

void PrintTo(const ReturnCase& returnCase, std::ostream* out) { *out << returnCase.name; }

class ReturnSourceAnswers : public ReturnSource, public ::testing::WithParamInterface<ReturnCase> {};

// The world changes before the request is sent, as it would between capture and return. The
// description is altered on a copy, which leaves the fixture's own intact.
TEST_P(ReturnSourceAnswers, AsTheCaseSays) {
    const ReturnCase& returnCase = GetParam();
    returnCase.world(world);
    const Json answer = returnSource(returnCase.target(description));
    if (returnCase.error.empty()) {
        EXPECT_EQ(answer, (Json{{"status", "source_restored"}}));
        // The status alone would not prove that anything moved, so the simulated desktop must show
        // the application in front and the captured window focused.
        EXPECT_EQ(sim::desktop().frontmost, world.app);
        EXPECT_EQ(sim::application(world.app)->focusedWindow, world.window);
    } else {
        // The whole object is compared, so an error answer may carry no status or other member
        // beside the message.
        EXPECT_EQ(answer, (Json{{"error", returnCase.error}}));
    }
    EXPECT_EQ(registered(), !returnCase.tokenUsed);
}

const auto unchanged = [](const World&) {};
const auto sent = [](Json target) { return target; };
Json without(Json target, const char* member) {
    target.erase(member);
    return target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnSourceAnswers,
    ::testing::Values(
        ReturnCase{"Restored", unchanged, sent, {}, true},
        ReturnCase{"MinimizedWindowIsBroughtBack",
                   [](const World& e) { sim::desktop().nodes[e.window].minimized = true; }, sent, {}, true},
        ReturnCase{"NoTarget", unchanged, [](Json) { return Json(); }, sourceExpiredMessage, false},
        ReturnCase{"TargetNotAnObject", unchanged, [](Json) { return Json::array({1}); }, sourceExpiredMessage, false},
        ReturnCase{"NoPid", unchanged, [](Json t) { return without(t, "pid"); }, sourceExpiredMessage, false},
        ReturnCase{"PidAsText", unchanged,
                   [](Json t) {
                       t["pid"] = std::to_string(t["pid"].get<int>());
                       return t;
                   },
                   sourceExpiredMessage, false},
        ReturnCase{"PidBeyondProcessIds", unchanged,
                   [](Json t) {
                       t["pid"] = t["pid"].get<std::int64_t>() + (std::int64_t{1} << 32);
                       return t;
                   },
                   sourceExpiredMessage, false},
        ReturnCase{"NoToken", unchanged, [](Json t) { return without(t, "captureToken"); }, sourceExpiredMessage,
                   false},
        ReturnCase{"UnknownToken", unchanged,
                   [](Json t) {
                       t["captureToken"] = "00000000-0000-0000-0000-000000000000";
                       return t;
                   },
                   sourceExpiredMessage, false},
        ReturnCase{"WindowClosed", [](const World& e) { closeWindow(e); }, sent, windowUnavailableMessage, true},
        ReturnCase{"ApplicationQuit", [](const World& e) { sim::application(e.app)->quit = true; }, sent,
                   windowUnavailableMessage, true},
        ReturnCase{"WindowStaysBehind",
                   [](const World& e) {
                       sim::desktop().nodes[e.window].actions[platform::Action::raise].effect = sim::ActionEffect::none;
                       sim::desktop().nodes[e.window].settable[platform::Attribute::main].effect = sim::SetEffect::none;
                   },
                   sent, windowNotRestoredMessage, true},
        ReturnCase{"UserClicksMeanwhile",
                   [](const World& e) {
                       sim::application(e.app)->activationDelay = 0.2;
                       sim::schedule(0.1, "click", [] { sim::userClicks(); });
                   },
                   sent, inputMeanwhileMessage, true},
        ReturnCase{"CountersThatCannotTell", [](const World&) { sim::desktop().countersUncertain = true; }, sent,
                   inputMeanwhileMessage, true}));

// The same description is sent twice. The window is still there the second time, so the error can
// come only from the token.
TEST_F(ReturnSource, SecondReturnFindsTheTokenUsedUp) {
    EXPECT_EQ(returnSource(description), (Json{{"status", "source_restored"}}));
    EXPECT_EQ(returnSource(description), (Json{{"error", sourceExpiredMessage}}));
}

// The field and the clipboard are left alone; only the window moves.
TEST_F(ReturnSource, TouchesNeitherFieldNorClipboard) {
    sim::otherApplicationWritesClipboard("the user's");
    // Read after the other application's write, so that a later write would show in the count even
    // if it put the same text back.
    const auto changeCount = sim::desktop().changeCount;
    markCalls();
    EXPECT_EQ(returnSource(description), (Json{{"status", "source_restored"}}));
    EXPECT_EQ(sim::desktop().changeCount, changeCount);
    EXPECT_EQ(sim::clipboardText(), "the user's");
    EXPECT_FALSE(called("set field AXFocused true"));
    // The restoration focuses the window only; no element inside it is given the focus.
    EXPECT_EQ(sim::application(world.app)->focusedElement, std::nullopt);
    EXPECT_FALSE(called("trusted"));
}

}  // namespace
}  // namespace bridge::test
