// Finding the captured window, the bounded wait, and bringing the window back.
#include "delivery/WindowRestoration.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "delivery/DeliveryWorld.h"

namespace bridge::test {
namespace {

using ::testing::ElementsAre;

// waitFor on the clock alone: the condition holds from a given moment on.
struct WaitCase {
    const char* name;
    // Three states matter to the test: 0.0 means the condition is true before the wait begins, a
    // positive number schedules it, and an empty optional leaves it false for good.
    std::optional<double> holdsAfter;  // seconds after the start; nothing: never
    bool answer;
    int tests;  // how often the condition is tested
    // Each turn is followed by one more test, so tests is turns + 1 in every row, for example 34
    // turns and 35 tests.
    int turns;  // run-loop turns of 0.015 s
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const WaitCase& waitCase, std::ostream* out) { *out << waitCase.name; }

class WaitFor : public CapturedWorld, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitFor, TestsFirstThenEveryTurnThenOnceAfterTheDeadline) {
    const WaitCase& waitCase = GetParam();
    const double start = sim::desktop().uptime;
    bool holds = false;
    // An empty optional compares unequal to 0.0 and also fails the next branch, so the "never"
    // case schedules nothing. The 0.0 case sets the flag directly, because its single test is
    // expected before any run-loop turn.
    if (waitCase.holdsAfter == 0.0) {
        holds = true;
    } else if (waitCase.holdsAfter) {
        // The event holds a reference to a local variable, so it has to fire before this function
        // returns. The latest one, at 1.001 s, still falls inside the 67th turn of the wait.
        sim::schedule(*waitCase.holdsAfter, "condition holds", [&holds] { holds = true; });
    }
    std::vector<double> testedAt;
    markCalls();

    const bool answer = waitFor([&] {
        // The moments are kept relative to the start, so the first test can be compared with
        // exactly 0.0 whatever the simulated uptime was.
        testedAt.push_back(sim::desktop().uptime - start);
        return holds;
    });

    EXPECT_EQ(answer, waitCase.answer);
    EXPECT_EQ(static_cast<int>(testedAt.size()), waitCase.tests);
    // Comparing with a vector of equal entries checks two things at once: the number of turns and
    // that each one lasts 0.015 s.
    EXPECT_EQ(callsStartingWith({"runLoop "}), std::vector<std::string>(waitCase.turns, "runLoop 0.015"));
    // This has to be an ASSERT, since front() on an empty vector on the next line would be
    // undefined behaviour.
    ASSERT_FALSE(testedAt.empty());
    EXPECT_EQ(testedAt.front(), 0.0);  // the first test is made before any wait
    // The uptime is a floating-point value, so the gaps are compared with a tiny tolerance and not
    // for equality.
    for (std::size_t i = 1; i < testedAt.size(); ++i) EXPECT_NEAR(testedAt[i] - testedAt[i - 1], 0.015, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, WaitFor,
    ::testing::Values(WaitCase{"AlreadyTrue", 0.0, true, 1, 0},
                      WaitCase{"TrueAfterHalfASecond", 0.5, true, 35, 34},  // holds from the turn ending at 0.51
                      // The 67th turn ends at 1.005, past the deadline: the last test finds it.
                      WaitCase{"TrueOnlyAtTheLastTest", 1.001, true, 68, 67},
                      WaitCase{"Never", std::nullopt, false, 68, 67}));

// A wall clock set back during the wait does not stretch it: the deadline is
// taken on the monotonic clock.
using WaitForClock = CapturedWorld;

TEST_F(WaitForClock, IgnoresTheWallClockBeingSetBack) {
    // The event fires at 0.3 s, well inside the wait. A deadline kept on the date would then lie
    // more than an hour ahead, and the condition below would be tested far more often.
    sim::schedule(0.3, "clock set back an hour", [] { sim::desktop().dateOffset -= 3600; });
    int tests = 0;
    markCalls();

    EXPECT_FALSE(waitFor([&] {
        ++tests;
        return false;
    }));

    // The same number of tests as in the "Never" case above, where the clock is left alone: 67
    // turns and the first test.
    EXPECT_EQ(tests, 68);
    // Stronger than the count: the wait does not even ask for the date.
    EXPECT_FALSE(called("date"));
}

// Shared start of the restoration tests. The record has to be captured before the user switches
// away, because it describes the window to bring back, and the switch gives activation something
// to do.
class WindowRestoration : public CapturedWorld {
protected:
    void SetUp() override {
        CapturedWorld::SetUp();
        record = captured();
        userSwitchesAway(world);
    }

    CapturedTarget record;
};

TEST_F(WindowRestoration, LiveWindowIsTheRecordsOwnHandle) {
    markCalls();
    auto window = liveLockedWindow(record, world.app);
    ASSERT_TRUE(window);
    // Equal references show that the answer is the handle kept in the record and not another
    // handle to the same window taken from the application's list.
    EXPECT_EQ(window->reference, record.window->reference);
    const std::string app = "app:" + std::to_string(world.app);
    // ElementsAre wants the complete list in this order, so an additional call to the application
    // would fail the test. The timeout comes before the window list is read, which puts that read
    // under the 0.3 limit.
    EXPECT_THAT(calls(), ElementsAre("runningApplication " + std::to_string(world.app), "pid field",
                                     "application " + std::to_string(world.app), "timeout " + app + " 0.3",
                                     "read " + app + " AXWindows"));
}

// Each way the captured window can be gone; activation then touches nothing.
struct GoneCase {
    const char* name;
    // Receives both the record and the world, because a window can be lost on either side: one
    // case empties the record, the others alter the simulated desktop.
    std::function<void(CapturedTarget&, const World&)> change;
};

void PrintTo(const GoneCase& goneCase, std::ostream* out) { *out << goneCase.name; }

class GoneWindow : public WindowRestoration, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneWindow, IsNotFoundAndNothingIsTouched) {
    // The change is made after SetUp has captured the record, so the record itself was made while
    // the window was still there.
    GetParam().change(record, world);
    EXPECT_FALSE(liveLockedWindow(record, world.app));
    // Marked only after the direct lookup above, so that the checks below see the calls of
    // activateLockedWindow alone.
    markCalls();
    EXPECT_EQ(activateLockedWindow(record, world.app), std::string(windowUnavailableMessage));
    EXPECT_FALSE(touchedAnything()) << ::testing::PrintToString(calls());
    // The input counters are taken only once the window has been found, so a failed lookup ends
    // before them.
    EXPECT_FALSE(called("counter 1"));
}

// The two element cases leave the window list as it is: a window that is still listed does not
// count when its captured element belongs to another process or its process cannot be learned.
INSTANTIATE_TEST_SUITE_P(
    Ways, GoneWindow,
    ::testing::Values(
        GoneCase{"ApplicationQuit", [](CapturedTarget&, const World& e) { sim::application(e.app)->quit = true; }},
        GoneCase{"ApplicationTerminated",
                 [](CapturedTarget&, const World& e) { sim::application(e.app)->terminated = true; }},
        GoneCase{"NoWindowCaptured", [](CapturedTarget& r, const World&) { r.window.reset(); }},
        GoneCase{"WindowClosed",
                 [](CapturedTarget&, const World& e) { closeWindow(e); }},
        GoneCase{"ElementOfAnotherProcess",
                 [](CapturedTarget&, const World& e) { sim::desktop().nodes[e.element].pid = e.app + 50; }},
        GoneCase{"ElementPidUnknown",
                 [](CapturedTarget&, const World& e) { sim::desktop().nodes[e.element].pidFails = true; }},
        GoneCase{"WindowsUnreadable",
                 [](CapturedTarget&, const World& e) {
                     sim::setAttribute(sim::application(e.app)->root, platform::Attribute::windows,
                                       failing(platform::axCannotComplete));
                 }},
        GoneCase{"WindowsNotAList",
                 [](CapturedTarget&, const World& e) {
                     // The value is the captured window itself, but as a single node. Even the
                     // right window is not accepted when the attribute is not a list.
                     sim::setValue(sim::application(e.app)->root, platform::Attribute::windows, sim::NodeRef{e.window});
                 }}));

TEST_F(WindowRestoration, StepsRunInOrderWithTheCountersTakenFirst) {
    // Minimized at first, so that the optional step of writing AXMinimized appears in the sequence
    // below.
    sim::desktop().nodes[world.window].minimized = true;
    markCalls();

    EXPECT_EQ(activateLockedWindow(record, world.app), std::nullopt);

    const std::string pid = std::to_string(world.app);
    const std::string app = "app:" + pid;
    // Only these prefixes are kept. Calls such as "pid field" and the read of AXWindows are left
    // out here; the lookup test above covers them.
    auto steps = callsStartingWith({"runningApplication", "counter", "read window", "set ", "action ", "activate",
                                    "application", "timeout " + app, "read " + app + " AXFocusedWindow"});
    // The same four counters are read before the first write and after the wait, which is how
    // input in between is noticed. Taking the first set later would let a press during the early
    // steps go unseen. The window is raised twice, on both sides of the activation.
    EXPECT_THAT(steps, ElementsAre(
                           // liveLockedWindow, then the application once more
                           "runningApplication " + pid, "application " + pid, "timeout " + app + " 0.3",
                           "runningApplication " + pid,
                           // the counters, before the first write
                           "counter 1", "counter 3", "counter 25", "counter 10",
                           "read window AXMinimized", "set window AXMinimized false", "action window AXRaise",
                           "activate " + pid + " 2", "application " + pid, "timeout " + app + " 0.3",
                           "set window AXMain true", "action window AXRaise",
                           // the wait finds the window in front at once, then the counters again
                           "runningApplication " + pid, "read " + app + " AXFocusedWindow",
                           "counter 1", "counter 3", "counter 25", "counter 10"));
    // The calls alone do not prove the outcome, so the state of the simulated desktop is checked
    // as well.
    EXPECT_EQ(sim::desktop().frontmost, world.app);
    EXPECT_EQ(sim::application(world.app)->focusedWindow, world.window);
    EXPECT_FALSE(sim::desktop().nodes[world.window].minimized);
}

TEST_F(WindowRestoration, WindowThatIsNotMinimizedIsNotUnminimized) {
    markCalls();
    EXPECT_EQ(activateLockedWindow(record, world.app), std::nullopt);
    // The state is still read; the write follows only when the answer is that the window is
    // minimized.
    EXPECT_TRUE(called("read window AXMinimized"));
    EXPECT_FALSE(called("set window AXMinimized false"));
}

TEST_F(WindowRestoration, UnreadableMinimizedStateDoesNotStopTheActivation) {
    // The failed read is not reported as an error: the remaining steps run, and the answer depends
    // on whether the window reaches the front.
    sim::setAttribute(world.window, platform::Attribute::minimized, failing());
    EXPECT_EQ(activateLockedWindow(record, world.app), std::nullopt);
}

TEST_F(WindowRestoration, WindowThatNeverComesToTheFrontFailsAfterTheWait) {
    // Both the raise action and the AXMain write lose their effect, since either one left working
    // might bring the window forward.
    sim::desktop().nodes[world.window].actions[platform::Action::raise].effect = sim::ActionEffect::none;
    sim::desktop().nodes[world.window].settable[platform::Attribute::main].effect = sim::SetEffect::none;
    const double start = sim::desktop().uptime;

    EXPECT_EQ(activateLockedWindow(record, world.app), std::string(windowNotRestoredMessage));
    // The wait ends with the first turn past one second, at 67 x 0.015 = 1.005 s, which the
    // tolerance of 0.02 allows for.
    EXPECT_NEAR(sim::desktop().uptime - start, 1.0, 0.02);
}

TEST_F(WindowRestoration, ApplicationThatIgnoresActivationFails) {
    // Here the application stays behind and not just its window; the caller gets the same message
    // for both.
    sim::application(world.app)->ignoresActivation = true;
    EXPECT_EQ(activateLockedWindow(record, world.app), std::string(windowNotRestoredMessage));
}

TEST_F(WindowRestoration, SlowActivationWithinTheSecondSucceeds) {
    // The delay of 0.6 s is about 40 turns of 0.015 s, so the early tests of the wait fail and a
    // later one succeeds before the deadline.
    sim::application(world.app)->activationDelay = 0.6;
    EXPECT_EQ(activateLockedWindow(record, world.app), std::nullopt);
    EXPECT_EQ(sim::desktop().frontmost, world.app);
}

// What the user does while the window comes back (activation takes 0.2 s).
struct InputCase {
    const char* name;
    std::function<void()> act;
    // Tells whether success is reported. The application comes to the front in every case, so
    // false stands for a refusal because of input, not for a window that stayed away.
    bool restored;
};

void PrintTo(const InputCase& inputCase, std::ostream* out) { *out << inputCase.name; }

class InputDuringActivation : public WindowRestoration, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputDuringActivation, PressesFailEvenWhenTheWindowCameBack) {
    sim::application(world.app)->activationDelay = 0.2;
    // At 0.1 s the first set of counters has been taken and the activation, due at 0.2 s, is still
    // pending, so the act falls between the two readings.
    sim::schedule(0.1, "user", GetParam().act);
    auto answer = activateLockedWindow(record, world.app);
    // Checked before the answer to show that a refusal below is not caused by a failed activation.
    EXPECT_EQ(sim::desktop().frontmost, world.app);
    if (GetParam().restored) {
        EXPECT_EQ(answer, std::nullopt);
    } else {
        EXPECT_EQ(answer, std::string(inputMeanwhileMessage));
    }
}

// Counters that cannot tell are treated like a press, so doubt leads to a refusal. Moving the
// pointer or releasing a button does not count as input, since neither is a press.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputDuringActivation,
    ::testing::Values(InputCase{"LeftClick", [] { sim::userClicks(); }, false},
                      InputCase{"RightClick", [] { sim::userClicks(platform::EventType::rightMouseDown); }, false},
                      InputCase{"OtherButton", [] { sim::userClicks(platform::EventType::otherMouseDown); }, false},
                      InputCase{"KeyPress", [] { sim::userPressesKey(); }, false},
                      InputCase{"CountersThatCannotTell", [] { sim::desktop().countersUncertain = true; }, false},
                      InputCase{"MouseMoveOnly", [] { sim::desktop().pointer = {50, 50}; }, true},
                      InputCase{"MouseUpOnly", [] { ++sim::desktop().counters[platform::EventType::leftMouseUp]; },
                                true}));

// The counters are taken after the window is found and before the first read
// of the window: a click while the windows are listed does not count, one
// while the window is being read does.
TEST_F(WindowRestoration, CountersAreTakenRightBeforeTheWindowIsTouched) {
    struct Case {
        const char* slow;  // the node whose calls take 0.01 s
        bool restored;
    };
    // The click at 0.005 s lands in the middle of the first call that takes 0.01 s. With a slow
    // application that call belongs to the lookup, so the counters already include the click when
    // first read. With a slow window it comes after that reading, and the second reading differs.
    for (const Case& slowCase : {Case{"application", true}, Case{"window", false}}) {
        SCOPED_TRACE(slowCase.slow);
        // Builds a new world for each pass, because the first pass has already brought the window
        // back. The node ids below have to be read after this.
        SetUp();
        sim::NodeId slow = std::string(slowCase.slow) == "window" ? world.window : sim::application(world.app)->root;
        sim::desktop().nodes[slow].latency = 0.01;
        sim::schedule(0.005, "click", [] { sim::userClicks(); });
        auto answer = activateLockedWindow(record, world.app);
        if (slowCase.restored) {
            EXPECT_EQ(answer, std::nullopt);
        } else {
            EXPECT_EQ(answer, std::string(inputMeanwhileMessage));
        }
    }
}

TEST_F(WindowRestoration, LeavesNoHandleBehind) {
    // Counted after the capture, so the handles that the record owns are in both numbers and only
    // those left over from the activation would show.
    const auto before = liveHandles();
    EXPECT_EQ(activateLockedWindow(record, world.app), std::nullopt);
    EXPECT_EQ(liveHandles(), before);
}

}  // namespace
}  // namespace bridge::test
