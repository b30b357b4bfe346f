// The probes against the fixture applications: refusals and their order, the
// events posted (codes, types, flags, points), the sleeps, the pointer put
// back, and the counters' differences.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "diagnostics/Probes.h"
#include "platform/simulated/Desktop.h"
#include "support/SimulatedDesktop.h"

namespace bridge {
namespace {

using platform::Point;

// Both probes ask for this switch; the WithoutTheSwitch cases set `daemon` alone and still expect
// a refusal.
const Options verifying{.verifySelection = true};

// A posted event in the terms a test states it.
struct Posted {
    platform::EventType type;
    int keyCode;
    std::uint64_t flags;
    // Stays empty for key events. As the comparison covers all four members, a key event never
    // equals a mouse event that has a point.
    std::optional<Point> location{};  // mouse events
    friend bool operator==(const Posted&, const Posted&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so a failed comparison of two event
// lists prints each event in readable form. The stream is set back to decimal because more output
// follows on it.
void PrintTo(const Posted& posted, std::ostream* out) {
    *out << "{type " << static_cast<int>(posted.type) << ", key " << posted.keyCode << ", flags 0x" << std::hex
         << posted.flags << std::dec;
    if (posted.location) *out << ", at " << posted.location->x << "," << posted.location->y;
    *out << "}";
}

// Turns the simulated desktop's record into comparable values and, on the way, checks what all
// posted events have in common: the HID tap, the combined session as source and, for mouse events,
// button 0. These are EXPECT checks, so a mismatch fails the calling test but the list is still
// built to its end.
std::vector<Posted> postedEvents() {
    std::vector<Posted> events;
    for (const sim::PostedEvent& posted : sim::desktop().postedEvents) {
        const platform::Event& event = posted.event;
        EXPECT_EQ(posted.tap, platform::EventTap::hid);
        EXPECT_EQ(event.sourceState, std::optional(platform::EventSourceState::combinedSession));
        const bool mouse = sim::isMouseEvent(event.type);
        if (mouse) {
            EXPECT_EQ(event.mouseButton, 0);
        }
        // The location of a key event is dropped here, so expected key events need not state one.
        events.push_back({event.type, event.keyCode, event.flags,
                          mouse ? std::optional<Point>(event.location) : std::nullopt});
    }
    return events;
}

// The calls so far that start with one of `kinds` ("post", "sleep", ...), in order.
std::vector<std::string> callsOf(std::initializer_list<std::string_view> kinds) {
    std::vector<std::string> kept;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // "post" keeps "post 1 0 0x0". The order of the calls is kept, whatever the order of `kinds`.
    for (const std::string& call : sim::desktop().calls)
        for (std::string_view kind : kinds)
            if (call.rfind(kind, 0) == 0) {
                kept.push_back(call);
                // Without the break, a call that starts with two of the kinds would be listed
                // twice.
                break;
            }
    return kept;
}

class Probe : public test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // A place away from both click points used below, (500, 650) and (160, 150), so a pointer
        // that was not put back shows up in the comparison.
        sim::desktop().pointer = {30, 40};
    }
};

// The synthetic browser: its field at {{100, 600}, {800, 100}}, centre (500, 650).
class LockedInteraction : public Probe {
protected:
    void SetUp() override {
        Probe::SetUp();
        browser = test::addEditor(std::string(fixtureBrowser));
        // Comes last, so that what the set-up did is not taken for the probe's work: one test
        // below expects calls() to be empty after a refused request.
        markCalls();
    }
    test::Editor browser;
};

TEST_F(LockedInteraction, ClicksIntoTheFieldTypesOneKeyAndCountsBoth) {
    // One click and one key press, each counted once: the releases that are posted as well add
    // nothing to either number.
    EXPECT_EQ(run({{"action", "probe_locked_interaction"}}, verifying), Json({{"mouse", 1}, {"keys", 1}}));
    EXPECT_EQ(postedEvents(), (std::vector<Posted>{{platform::EventType::leftMouseDown, 0, 0, Point{500, 650}},
                                                   {platform::EventType::leftMouseUp, 0, 0, Point{500, 650}},
                                                   {platform::EventType::keyDown, 0, 0},
                                                   {platform::EventType::keyUp, 0, 0}}));
    // The counters are read again only after the sleep, and the pointer is
    // put back where it was.
    EXPECT_EQ(callsOf({"counter", "pointer", "eventSource", "post", "sleep", "warp"}),
              (std::vector<std::string>{"counter 1", "counter 3", "counter 25", "counter 10", "pointer",
                                        "eventSource", "post 1 0 0x0", "post 2 0 0x0", "post 10 0 0x0",
                                        "post 11 0 0x0", "sleep 0.15", "warp", "counter 1", "counter 3",
                                        "counter 25", "counter 10"}));
    // The "warp" in the list shows only that the move was asked for; this checks where the pointer
    // ended up.
    EXPECT_EQ(sim::desktop().pointer, (Point{30, 40}));
}

TEST_F(LockedInteraction, CountsWhatTheUserDoesMeanwhileAcrossTheWrap) {
    // The probe's own click takes this counter from 0xFFFFFFFF to 0, and 0 - 0xFFFFFFFF is 1 in
    // 32-bit unsigned arithmetic. A signed or wider subtraction would give a large negative
    // number.
    sim::desktop().counters[platform::EventType::leftMouseDown] = 0xFFFFFFFFu;
    // Two key-downs, the probe's and the user's, take this one from 0xFFFFFFFE through 0xFFFFFFFF
    // to 0, a difference of 2.
    sim::desktop().counters[platform::EventType::keyDown] = 0xFFFFFFFEu;
    // 0.1 lies inside the probe's sleep of 0.15, so the user's key falls between the two readings.
    // This is why the answer has 2 keys: the probe reports the counters' difference, not the
    // number of events it posted.
    sim::schedule(0.1, "the user types", [] { sim::userPressesKey(); });
    EXPECT_EQ(run({{"action", "probe_locked_interaction"}}, verifying), Json({{"mouse", 1}, {"keys", 2}}));
}

// Without the pointer's place there is nothing to put back; without mouse
// events only the keys go.
TEST_F(LockedInteraction, SkipsWhatCannotBeMade) {
    sim::desktop().pointerEventAvailable = false;
    sim::desktop().mouseEventsAvailable = false;
    // The missing mouse events are no error: the probe goes on to the keys, and the unchanged
    // mouse counters give 0.
    EXPECT_EQ(run({{"action", "probe_locked_interaction"}}, verifying), Json({{"mouse", 0}, {"keys", 1}}));
    EXPECT_EQ(postedEvents(),
              (std::vector<Posted>{{platform::EventType::keyDown, 0, 0}, {platform::EventType::keyUp, 0, 0}}));
    // A warp here could only go to a place that was never read.
    EXPECT_FALSE(called("warp"));
}

// One way to spoil a set-up that would otherwise succeed. `change` is always called, and calling
// an empty std::function throws, so a case that changes nothing passes a lambda with an empty
// body.
struct RefusalCase {
    const char* name;
    std::function<void(const test::Editor&)> change;
    Options options;
    const char* error;
};

// Gives failures the case's name; for a struct without a printer GoogleTest falls back to dumping
// its bytes.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// Takes over the browser set-up, so each case starts from a desktop on which the probe would work.
class LockedInteractionRefuses : public LockedInteraction, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LockedInteractionRefuses, BeforeAnyEvent) {
    GetParam().change(browser);
    // Marked again because `change` itself acts on the desktop after SetUp has set its mark.
    markCalls();
    EXPECT_EQ(run({{"action", "probe_locked_interaction"}}, GetParam().options), Json({{"error", GetParam().error}}));
    EXPECT_TRUE(sim::desktop().postedEvents.empty());
    // The refusal has to come even before the pointer's place is read, not merely before the first
    // event.
    EXPECT_FALSE(called("pointer"));
    EXPECT_EQ(sim::desktop().pointer, (Point{30, 40}));
}

// Each case breaks one condition, so the error names the test that failed. The first four concern
// the switch and the application in front; the last three keep the browser in front and spoil its
// focused field: no focus, a width of 0 beside a height of 100, or the wrong role.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LockedInteractionRefuses,
    ::testing::Values(
        RefusalCase{"WithoutTheSwitch", [](const test::Editor&) {}, Options{.daemon = true},
                    "Synthetic browser only"},
        RefusalCase{"NothingInFront", [](const test::Editor&) { sim::setFrontmost(std::nullopt); }, verifying,
                    "Synthetic browser only"},
        RefusalCase{"AnotherFixtureInFront",
                    [](const test::Editor&) { test::addEditor(std::string(fixtureComposer)); }, verifying,
                    "Synthetic browser only"},
        RefusalCase{"NoBundleInFront",
                    [](const test::Editor& editor) { sim::application(editor.pid)->bundleIdentifier.reset(); },
                    verifying, "Synthetic browser only"},
        RefusalCase{"NoFocusedElement",
                    [](const test::Editor& editor) { sim::focus(editor.pid, editor.window, std::nullopt); },
                    verifying, "Missing synthetic input"},
        RefusalCase{"FieldWithoutRectangle",
                    [](const test::Editor& editor) { sim::setValue(editor.field, platform::Attribute::size, sim::Size{0, 100}); },
                    verifying, "Missing synthetic input"},
        RefusalCase{"FieldNotEditable",
                    [](const test::Editor& editor) {
                        // The field keeps its focus and its rectangle, so the role alone causes
                        // this refusal.
                        sim::setValue(editor.field, platform::Attribute::role, std::string("AXStaticText"));
                    },
                    verifying, "Missing synthetic input"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockedInteraction, WithoutTheSwitchAsksNothingOfTheDesktop) {
    // The answer is ignored here because the refusal cases check it. This test is stricter about
    // the desktop: no call of any kind may be made, not even a question about the application in
    // front.
    run({{"action", "probe_locked_interaction"}}, Options{});
    EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
}

// A fixture window at {{100, 50}, {600, 400}} with a composer in its lower half.
class Fixture : public Probe {
protected:
    void SetUp() override {
        Probe::SetUp();
        sim::Application app;
        app.bundleIdentifier = std::string(fixtureComposer);
        pid = sim::addApplication(app);
        window = sim::addWindow(pid, "fixture window", {{100, 50}, {600, 400}}, 3);
        // The window reaches from y 50 to y 450, so its middle is at 250; the composer at y 350 to
        // 410 lies wholly below it. Moving the window or the composer changes whether the probe
        // finds it.
        composer = sim::addTextField(pid, window, "composer", "AXTextArea", "draft reply", {0, 0},
                                     {{110, 350}, {500, 60}});
        sim::focus(pid, window, composer);
        sim::setFrontmost(pid);
        markCalls();
    }

    // The request is taken by value, so adding "action" leaves the caller's object alone, and test
    // cases need to state only the mode.
    static Json probe(Json request, const Options& options = verifying) {
        request["action"] = "probe_fixture";
        return run(request, options);
    }

    sim::ProcessId pid = 0;
    sim::NodeId window = -1;
    sim::NodeId composer = -1;
};

TEST_F(Fixture, ReadAnswersTheComposersText) {
    EXPECT_EQ(probe({{"mode", "read"}}), Json({{"text", "draft reply"}}));
    // A value that is not text reads as empty text and not as an error: the composer itself is
    // still found.
    sim::setValue(composer, platform::Attribute::value, std::int64_t{5});
    EXPECT_EQ(probe({{"mode", "read"}}), Json({{"text", ""}}));
    EXPECT_TRUE(sim::desktop().postedEvents.empty());
}

TEST_F(Fixture, ReadWithoutComposerIsAnInvalidRequest) {
    // At y 60 with a height of 60 the composer ends at 120, above the window's middle at 250. It
    // keeps its role and focus, so only its place rules it out.
    sim::setValue(composer, platform::Attribute::position, Point{110, 60});  // now in the upper half
    EXPECT_EQ(probe({{"mode", "read"}}), Json({{"error", "Invalid fixture request"}}));
}

// Fn+Space as the keyboard sends it: Fn is a modifier, so only Space counts
// as a key-down.
TEST_F(Fixture, FnChordPostsTheChordAndCountsKeyDowns) {
    // Starts at the wrap: the single key-down brings the counter to 0, and 0 - 0xFFFFFFFF is 1. If
    // the two flagsChanged events were counted as well, the delta would be 3.
    sim::desktop().counters[platform::EventType::keyDown] = 0xFFFFFFFFu;
    EXPECT_EQ(probe({{"mode", "fn_chord_count"}}), Json({{"delta", 1}}));
    // Pressing and releasing Fn post the same type and key code, 63; only the flags tell them
    // apart, set on the press and 0 on the release. Space carries the Fn flag both down and up,
    // because Fn is held around it.
    EXPECT_EQ(postedEvents(), (std::vector<Posted>{{platform::EventType::flagsChanged, 63, platform::flagSecondaryFn},
                                                   {platform::EventType::keyDown, 49, platform::flagSecondaryFn},
                                                   {platform::EventType::keyUp, 49, platform::flagSecondaryFn},
                                                   {platform::EventType::flagsChanged, 63, 0}}));
    // The second reading comes after the sleep, so a key-down that arrives during the 0.15 is
    // still part of the delta.
    EXPECT_EQ(callsOf({"counter", "post", "sleep"}),
              (std::vector<std::string>{"counter 10", "post 12 63 0x800000", "post 10 49 0x800000",
                                        "post 11 49 0x800000", "post 12 63 0x0", "sleep 0.15", "counter 10"}));
}

TEST_F(Fixture, MouseClicksBelowTheTitleBarAndMovesThePointerBack) {
    EXPECT_EQ(probe({{"mode", "mouse"}}), Json({{"ok", true}}));
    // The click is 60 to the right of and 100 below the window's corner at (100, 50), which gives
    // (160, 150). That is well above the composer, which begins at y 350.
    EXPECT_EQ(postedEvents(), (std::vector<Posted>{{platform::EventType::leftMouseDown, 0, 0, Point{160, 150}},
                                                   {platform::EventType::leftMouseUp, 0, 0, Point{160, 150}},
                                                   {platform::EventType::mouseMoved, 0, 0, Point{30, 40}}}));
    // Here the pointer goes back through a posted mouseMoved, "post 5", and not through a warp as
    // in the locked interaction. "warp" is among the kinds so that a stray one would break this
    // list.
    EXPECT_EQ(callsOf({"pointer", "post", "sleep", "warp"}),
              (std::vector<std::string>{"pointer", "post 1 0 0x0", "post 2 0 0x0", "post 5 0 0x0", "sleep 0.08"}));
    EXPECT_EQ(sim::desktop().pointer, (Point{30, 40}));
}

TEST_F(Fixture, MouseWithoutThePointersPlaceOnlyClicks) {
    // With no place to return to, the mouseMoved is left out, but the click is still made and the
    // answer is still ok.
    sim::desktop().pointerEventAvailable = false;
    EXPECT_EQ(probe({{"mode", "mouse"}}), Json({{"ok", true}}));
    EXPECT_EQ(postedEvents(), (std::vector<Posted>{{platform::EventType::leftMouseDown, 0, 0, Point{160, 150}},
                                                   {platform::EventType::leftMouseUp, 0, 0, Point{160, 150}}}));
}

TEST_F(Fixture, KeyPressesLeftArrow) {
    EXPECT_EQ(probe({{"mode", "key"}}), Json({{"ok", true}}));
    EXPECT_EQ(postedEvents(),
              (std::vector<Posted>{{platform::EventType::keyDown, 123, 0}, {platform::EventType::keyUp, 123, 0}}));
    // This mode reads no counter, and its sleep is 0.08, as in the mouse mode, against 0.15 where
    // key-downs are counted.
    EXPECT_EQ(callsOf({"post", "sleep"}), (std::vector<std::string>{"post 10 123 0x0", "post 11 123 0x0", "sleep 0.08"}));
}

TEST_F(Fixture, EveryDrivenFixtureIsServed) {
    // The browser fixture is not in this list: it belongs to the other probe, and a refusal case
    // below checks that this one turns it down.
    for (std::string_view bundle : {fixtureComposer, fixtureAmbiguous, fixtureOpaque}) {
        // Only the bundle identifier changes; the process, window and focus from SetUp serve all
        // three rounds.
        sim::application(pid)->bundleIdentifier = std::string(bundle);
        EXPECT_EQ(probe({{"mode", "key"}}), Json({{"ok", true}})) << bundle;
    }
}

// Unlike the browser's refusals, these also vary the request, since the mode can be what is wrong.
// `change` gets the process and the window, the two things the cases spoil.
struct FixtureRefusal {
    const char* name;
    std::function<void(sim::ProcessId, sim::NodeId)> change;
    Json request;
    Options options;
    const char* error;
};

void PrintTo(const FixtureRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class FixtureRefuses : public Fixture, public ::testing::WithParamInterface<FixtureRefusal> {};

TEST_P(FixtureRefuses, WithTheFirstFailingTest) {
    GetParam().change(pid, window);
    markCalls();
    EXPECT_EQ(probe(GetParam().request, GetParam().options), Json({{"error", GetParam().error}}));
    EXPECT_TRUE(sim::desktop().postedEvents.empty());
    // No mode's closing sleep may run either, so a refusal answers without that delay.
    EXPECT_FALSE(called("sleep 0.08") || called("sleep 0.15"));
}

// For the cases in which the options or the request alone lead to the refusal.
const auto unchanged = [](sim::ProcessId, sim::NodeId) {};

// The errors follow the order of the tests: first the switch and the bundle in front, then the
// focused window, then the mode. A case that fails a later test must therefore pass all the
// earlier ones.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FixtureRefuses,
    ::testing::Values(
        FixtureRefusal{"WithoutTheSwitch", unchanged, {{"mode", "key"}}, Options{.daemon = true}, "Fixture only"},
        FixtureRefusal{"NothingInFront", [](sim::ProcessId, sim::NodeId) { sim::setFrontmost(std::nullopt); },
                       {{"mode", "key"}}, verifying, "Fixture only"},
        FixtureRefusal{"TheBrowserFixture",
                       [](sim::ProcessId pid, sim::NodeId) {
                           sim::application(pid)->bundleIdentifier = std::string(fixtureBrowser);
                       },
                       {{"mode", "key"}}, verifying, "Fixture only"},
        FixtureRefusal{"NoBundle",
                       [](sim::ProcessId pid, sim::NodeId) { sim::application(pid)->bundleIdentifier.reset(); },
                       {{"mode", "key"}}, verifying, "Fixture only"},
        FixtureRefusal{"CaseMatters",
                       [](sim::ProcessId pid, sim::NodeId) {
                           // The identifier is compared exactly, so this spelling must not pass
                           // for the composer fixture.
                           sim::application(pid)->bundleIdentifier = "app.lyrlyr.FixtureComposer";
                       },
                       {{"mode", "key"}}, verifying, "Fixture only"},
        // The window is looked for before the mode is read.
        FixtureRefusal{"NoFocusedWindowBeforeTheMode",
                       [](sim::ProcessId pid, sim::NodeId) { sim::focus(pid, std::nullopt, std::nullopt); },
                       {{"mode", "sideways"}}, verifying, "Missing fixture window"},
        FixtureRefusal{"MouseWithoutBounds",
                       [](sim::ProcessId, sim::NodeId window) {
                           // Only reading the size fails. The window still has the focus, so the
                           // probe gets past the window test and stops at the bounds, which the
                           // mouse mode needs for its click point.
                           sim::setAttribute(window, platform::Attribute::size, test::failing());
                       },
                       {{"mode", "mouse"}}, verifying, "No fixture bounds"},
        FixtureRefusal{"NoMode", unchanged, Json::object(), verifying, "Invalid fixture request"},
        FixtureRefusal{"ModeNotText", unchanged, {{"mode", 1}}, verifying, "Invalid fixture request"},
        FixtureRefusal{"ModesAreExact", unchanged, {{"mode", "Key"}}, verifying, "Invalid fixture request"},
        FixtureRefusal{"UnknownMode", unchanged, {{"mode", "click"}}, verifying, "Invalid fixture request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CounterDifference, WrapsAround) {
    struct Case {
        std::uint32_t later, earlier, difference;
    };
    // From 0xFFFFFFFF to 1 is two steps, through 0. The last case shows the price of this
    // arithmetic: a counter that went back by one reads as 0xFFFFFFFF steps forward.
    for (const Case& c : {Case{5, 3, 2}, Case{1, 0xFFFFFFFFu, 2}, Case{0, 0, 0}, Case{0, 1, 0xFFFFFFFFu}})
        EXPECT_EQ(counterDifference(c.later, c.earlier), c.difference) << c.later << " - " << c.earlier;
}

}  // namespace
}  // namespace bridge
