// Putting the focus back into the captured field, and every way it can fail.
#include "delivery/InputRestoration.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "delivery/DeliveryWorld.h"
#include "delivery/WindowRestoration.h"

namespace bridge::test {
namespace {

// Drives restoreLockedInput against the simulated desktop and compares its answer: nothing when
// the focus is back in the captured field, otherwise a message. Each test starts from a record
// taken while the field had the focus, after which the host is brought to the front. The
// parameterized suites split the refusals by the moment they arise: before anything is moved, or
// once the field has been asked to take the focus. The remaining tests cover the waits, the input
// counters and fields that report their selection by marker.
class InputRestoration : public CapturedWorld {
protected:
    void SetUp() override {
        CapturedWorld::SetUp();
        record = captured();
        // Comes after the capture, so the record holds the state the user left. It also clears the
        // application's focused window and element, so a test that finds them set again knows that
        // restore() did it.
        userSwitchesAway(world);
    }

    std::optional<std::string> restore() { return restoreLockedInput(record, world.app); }

    // Index of the first call equal to the line, or -1.
    long position(const std::string& line) const {
        auto found = std::find(calls().begin(), calls().end(), line);
        return found == calls().end() ? -1 : static_cast<long>(found - calls().begin());
    }

    CapturedTarget record;
};

TEST_F(InputRestoration, FocusesTheUnchangedFieldAgain) {
    markCalls();
    EXPECT_EQ(restore(), std::nullopt);

    // SetUp left the host in front and nothing focused in the application, so these three hold
    // only if the restoration moved all of them.
    EXPECT_EQ(sim::desktop().frontmost, world.app);
    EXPECT_EQ(sim::application(world.app)->focusedWindow, world.window);
    EXPECT_EQ(sim::application(world.app)->focusedElement, world.element);
    EXPECT_EQ(sim::fieldText(world.element), "hello world");
    // The selection is still "world", 5 characters from index 6 of "hello world": regaining the
    // focus must not collapse or move it.
    EXPECT_EQ(sim::fieldSelection(world.element), (platform::Range{6, 5}));

    // The field is checked before the window moves, focused after, and checked again.
    const long firstRead = position("read field AXValue");
    const long fieldWindow = position("read field AXWindow");
    const long activation = position("activate " + std::to_string(world.app) + " 2");
    const long focusRequest = position("set field AXFocused true");
    // position() gives -1 for a missing call. With the first read known to be present, each strict
    // comparison below also fails when its later call was never made.
    ASSERT_GE(firstRead, 0);
    EXPECT_LT(firstRead, fieldWindow);
    EXPECT_LT(fieldWindow, activation);
    EXPECT_LT(activation, focusRequest);
    // Cut at the focus request, so the reads made before the activation cannot satisfy the two
    // expectations that follow.
    const auto afterFocus = std::vector<std::string>(calls().begin() + focusRequest, calls().end());
    EXPECT_THAT(afterFocus, ::testing::Contains("read field AXValue"));
    EXPECT_THAT(afterFocus, ::testing::Contains("read app:" + std::to_string(world.app) + " AXWindows"));
}

// Refusals found before anything is moved.
struct BeforeCase {
    const char* name;
    // Gets the record as well as the world, because a refusal can stem from either: NoSnapshot
    // alters only the record, the other cases only the desktop.
    std::function<void(CapturedTarget&, const World&)> change;
    std::string_view message;
};

// Googletest finds this overload by the parameter's type and shows the case's name; without it a
// failure would print the struct as raw bytes.
void PrintTo(const BeforeCase& beforeCase, std::ostream* out) { *out << beforeCase.name; }

class RefusedBeforeActivation : public InputRestoration, public ::testing::WithParamInterface<BeforeCase> {};

TEST_P(RefusedBeforeActivation, TouchesNoWindow) {
    GetParam().change(record, world);
    // Marked after the change, so that touchedAnything() judges the calls of restore() alone.
    markCalls();
    EXPECT_EQ(restore(), std::string(GetParam().message));
    EXPECT_FALSE(touchedAnything()) << ::testing::PrintToString(calls());
    EXPECT_EQ(sim::desktop().frontmost, world.host);
}

using T = CapturedTarget;
using E = const World;
INSTANTIATE_TEST_SUITE_P(
    Changes, RefusedBeforeActivation,
    ::testing::Values(
        BeforeCase{"WindowClosed", [](T&, E& e) { closeWindow(e); }, windowUnavailableMessage},
        BeforeCase{"NoSnapshot", [](T& r, E&) { r.snapshot.reset(); }, inputChangedMessage},
        BeforeCase{"TextEdited",
                   [](T&, E& e) { sim::setValue(e.element, platform::Attribute::value, std::string("hello world!")); },
                   inputChangedMessage},
        BeforeCase{"CaretMoved",
                   [](T&, E& e) {
                       // The text stays "hello world" and only the selection goes from {6, 5} to
                       // {2, 0}, so an unchanged text is not enough to pass.
                       sim::setValue(e.element, platform::Attribute::selectedTextRange, platform::Range{2, 0});
                   },
                   inputChangedMessage},
        BeforeCase{"FieldInAnotherWindow",
                   [](T&, E& e) {
                       // The captured window stays open and the field keeps its text and
                       // selection; only the window the field names differs from the recorded one.
                       sim::NodeId other = sim::addWindow(e.app, "other window", {{0, 0}, {10, 10}}, 8);
                       sim::setValue(e.element, platform::Attribute::window, sim::NodeRef{other});
                   },
                   inputFieldUnavailableMessage},
        BeforeCase{"FieldWithoutWindow",
                   [](T&, E& e) { sim::setAttribute(e.element, platform::Attribute::window, failing()); },
                   inputFieldUnavailableMessage},
        BeforeCase{"FieldWindowNotAnElement",
                   [](T&, E& e) { sim::setValue(e.element, platform::Attribute::window, std::string("window")); },
                   inputFieldUnavailableMessage}));

TEST_F(InputRestoration, PassesOnTheWindowMessage) {
    sim::application(world.app)->ignoresActivation = true;
    EXPECT_EQ(restore(), std::string(windowNotRestoredMessage));
    // Without the window in front the field must not be asked to take the focus.
    EXPECT_FALSE(called("set field AXFocused true"));
}

// Failures after the window is back: the focus request is made, then the wait
// or the checks after it fail. The field's focus takes 0.1 s to arrive.
struct AfterCase {
    const char* name;
    std::function<void(const World&)> during;  // at 0.05 s, while focus is on its way
    std::string_view message;
};

void PrintTo(const AfterCase& afterCase, std::ostream* out) { *out << afterCase.name; }

class RefusedAfterActivation : public InputRestoration, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(RefusedAfterActivation, AnswersTheInputMessage) {
    sim::desktop().nodes[world.element].settable[platform::Attribute::focused].delay = 0.1;
    // Half of the 0.1 s delay, so the happening falls inside the wait for the focus.
    sim::schedule(0.05, GetParam().name, [this] { GetParam().during(world); });
    const auto answer = restore();
    // An empty message stands for success, as in the Nothing case, which shows that the delay
    // alone does not cause a refusal.
    if (GetParam().message.empty()) {
        EXPECT_EQ(answer, std::nullopt);
    } else {
        EXPECT_EQ(answer, std::string(GetParam().message));
    }
    // Shows that the refusal came after the focus request and not from one of the earlier checks,
    // which would also leave the field unfocused.
    EXPECT_TRUE(called("set field AXFocused true"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RefusedAfterActivation,
    ::testing::Values(
        AfterCase{"Nothing", [](E&) {}, std::string_view()},
        AfterCase{"ApplicationEditsTheField",
                  [](E& e) { sim::setValue(e.element, platform::Attribute::value, std::string("hello there")); },
                  inputNotRestoredMessage},
        AfterCase{"UserClicks", [](E&) { sim::userClicks(); }, inputMeanwhileMessage},
        AfterCase{"UserPressesAKey", [](E&) { sim::userPressesKey(); }, inputMeanwhileMessage},
        AfterCase{"CountersThatCannotTell", [](E&) { sim::desktop().countersUncertain = true; }, inputMeanwhileMessage},
        AfterCase{"WindowCloses", [](E& e) { closeWindow(e); }, inputNotRestoredMessage}),
    [](const ::testing::TestParamInfo<AfterCase>& info) { return std::string(info.param.name); });

TEST_F(InputRestoration, FocusThatStaysOnAnotherControlFailsAfterTheWait) {
    const sim::NodeId other = world.otherField;
    // The focus request leaves the focus where it is, so only the end of the wait can finish the
    // restoration.
    sim::desktop().nodes[world.element].settable[platform::Attribute::focused].effect = sim::SetEffect::none;
    sim::focus(world.app, std::nullopt, other);
    const double start = sim::desktop().uptime;

    EXPECT_EQ(restore(), std::string(inputNotRestoredMessage));
    // Simulated seconds: the wait gives up after about 1.0 s, within 0.02 s either way.
    EXPECT_NEAR(sim::desktop().uptime - start, 1.0, 0.02);
    EXPECT_EQ(sim::application(world.app)->focusedElement, other);
}

TEST_F(InputRestoration, ClickDuringTheWindowsWaitGetsTheWindowMessage) {
    sim::application(world.app)->activationDelay = 0.2;
    sim::schedule(0.1, "click", [] { sim::userClicks(); });
    EXPECT_EQ(restore(), std::string(inputMeanwhileMessage));
}

// The counters are taken before the activation: a click while
// activateLockedWindow looks for the window, before it takes its own
// counters, is still caught.
TEST_F(InputRestoration, CountersCoverTheWholeActivation) {
    sim::desktop().nodes[sim::application(world.app)->root].latency = 0.01;
    // Restoration reads platform::Attribute::windows over 0 to 0.01 s, then the activation again over 0.01 to 0.02 s.
    sim::schedule(0.015, "click", [] { sim::userClicks(); });
    EXPECT_EQ(restore(), std::string(inputMeanwhileMessage));
}

TEST_F(InputRestoration, FieldThatReportsOnlyMarkersIsRestoredByMarker) {
    sim::setAttribute(world.element, platform::Attribute::selectedTextRange, failing(platform::axAttributeUnsupported));
    sim::setValue(world.element, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{4});
    // Captured again because the record from SetUp was taken while the field still reported a
    // range.
    record = captured();
    EXPECT_EQ(restore(), std::nullopt);

    record = captured();
    // The text is unchanged and no range can be read, so going from marker 4 to 5 is the only
    // difference that can cause the refusal.
    sim::setValue(world.element, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{5});
    EXPECT_EQ(restore(), std::string(inputChangedMessage));
}

}  // namespace
}  // namespace bridge::test
