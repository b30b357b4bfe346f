// The simulated accessibility service: handles, cost on the clock, computed
// attributes and overrides, sets and actions with their effects. What every
// desktop must answer is held by the contract tests (tests/contract/).
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using test::Editor;
using test::addEditor;
using SimAccessibility = test::DesktopTest;

// Any failing code, missing value or value of another type becomes nullopt, so a test that has to
// tell these apart calls copyAttributeValue itself. An element that comes along with a failing
// code is dropped as well.
std::optional<Element> readElement(const Element& element, platform::Attribute attribute) {
    AttributeRead read = copyAttributeValue(element, attribute);
    if (read.code != axSuccess || !read.value) return std::nullopt;
    if (const auto* found = std::get_if<Element>(&*read.value)) return *found;
    return std::nullopt;
}

// Reads slower than the handle's timeout give up once the timeout has passed;
// faster ones take their full latency. Either way the clock moves.
struct LatencyCase {
    // Also becomes the last part of the generated test name, so it must be unique within the table
    // and hold only letters, digits and underscores.
    const char* name;
    // Seconds on the virtual clock that the node takes to answer; no real time has to pass.
    double latency;
    float timeout;
    AXError code;
    // The smaller of the latency and the timeout in force: 0.5 against 0.3 moves the clock by 0.3,
    // and 0.5 against 1.0 moves it by 0.5.
    double clockMoves;
};

// GoogleTest finds this through the namespace of LatencyCase, so it has to stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const LatencyCase& latencyCase, std::ostream* out) { *out << latencyCase.name; }

// TEST_P needs a fixture derived from TestWithParam, so this one resets the desktop itself instead
// of using the SimAccessibility alias.
class LatencyAgainstTimeout : public ::testing::TestWithParam<LatencyCase> {
protected:
    void SetUp() override { resetDesktop(); }
};

TEST_P(LatencyAgainstTimeout, FailsAfterTheTimeoutOrAnswersAfterTheLatency) {
    const LatencyCase& c = GetParam();
    Editor editor = addEditor();
    // The latency sits on the field's node and not on the application's, so looking the field up
    // through the application does not pay for it.
    desktop().nodes[editor.field].latency = c.latency;
    Element app = applicationElement(editor.pid);
    std::optional<Element> field = readElement(app, platform::Attribute::focusedUIElement);
    ASSERT_TRUE(field);
    // Set on the handle that is read below. A timeout on the application's handle would not govern
    // reads of the field.
    setMessagingTimeout(*field, c.timeout);
    // Taken after the lookup, so that the difference below covers the one timed read and nothing
    // from the setup.
    double before = desktop().uptime;

    AttributeRead read = copyAttributeValue(*field, platform::Attribute::value);

    EXPECT_EQ(read.code, c.code);
    // A value has to be there exactly when the read succeeds; a read that timed out must not leak
    // one.
    EXPECT_EQ(read.value.has_value(), c.code == axSuccess);
    // The tolerance is needed because timeouts are floats: 0.3f widened to double is about
    // 0.300000012, which an exact comparison with 0.3 would reject.
    EXPECT_NEAR(desktop().uptime - before, c.clockMoves, 1e-6);
}

// ExactlyTheTimeout is sensitive to rounding: 0.08f widened to double is slightly less than 0.08,
// yet the read must succeed. A plain comparison of the double latency with the widened timeout
// would turn this case into a failure.
INSTANTIATE_TEST_SUITE_P(Cases, LatencyAgainstTimeout,
                         ::testing::Values(LatencyCase{"SlowerThanTimeout", 0.5, 0.3f, axCannotComplete, 0.3},
                                           LatencyCase{"WithinTimeout", 0.5, 1.0f, axSuccess, 0.5},
                                           LatencyCase{"ExactlyTheTimeout", 0.08, 0.08f, axSuccess, 0.08},
                                           // 0 means the default of six seconds
                                           LatencyCase{"ZeroMeansDefault", 7.0, 0.0f, axCannotComplete, 6.0},
                                           LatencyCase{"Instant", 0.0, 0.05f, axSuccess, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies of a handle share its timeout (a contract test shows that); a
// fresh handle to the same element has its own.
TEST_F(SimAccessibility, TimeoutBelongsToTheHandleAndItsCopiesOnly) {
    Editor editor = addEditor();
    // The latency lies between the 0.1 set below and the default of six seconds, so the result of
    // a read shows which timeout its handle has.
    desktop().nodes[editor.window].latency = 0.2;
    Element first = applicationElement(editor.pid);
    std::optional<Element> window = readElement(first, platform::Attribute::focusedWindow);
    ASSERT_TRUE(window);
    Element copy = *window;
    // Set through the copy but checked through the original, which proves that the two share one
    // timeout.
    setMessagingTimeout(copy, 0.1f);
    // Must be read after the timeout was set. If the timeout were kept with the node instead of
    // the handle, this new handle would pick it up and the last check would fail.
    std::optional<Element> fresh = readElement(first, platform::Attribute::focusedWindow);
    ASSERT_TRUE(fresh);

    EXPECT_EQ(copyAttributeValue(*window, platform::Attribute::role).code, axCannotComplete);
    EXPECT_EQ(copyAttributeValue(*fresh, platform::Attribute::role).code, axSuccess);
}

TEST_F(SimAccessibility, TimedOutSetHasNoEffectAndHappeningsFireDuringLatency) {
    Editor editor = addEditor();
    // Added after the editor's own field and under the same window, which makes it the second
    // child.
    NodeId other = addTextField(editor.pid, editor.window, "other", "AXTextField", "", Range{}, Rect{{0, 0}, {10, 10}});
    desktop().nodes[other].latency = 0.4;
    bool fired = false;
    // Three times matter here: the happening is due at 0.25, the set gives up at 0.3, and the node
    // would have answered at 0.4. The happening therefore falls inside the wait of a call that
    // fails.
    schedule(0.25, "midway", [&] { fired = true; });
    Element app = applicationElement(editor.pid);
    AttributeRead children =
        copyAttributeValue(*readElement(app, platform::Attribute::focusedWindow), platform::Attribute::children);
    // Index 0 is the editor's field, and index 1 is the field added above. The handle comes from
    // the children list because the field does not have the focus and cannot be reached that way.
    Element otherField = std::get<ElementList>(*children.value).at(1);
    setMessagingTimeout(otherField, 0.3f);

    EXPECT_EQ(setAttributeValue(otherField, platform::Attribute::focused, true), axCannotComplete);
    // Nothing in this test sleeps or turns the run loop, so only the wait inside the set can have
    // fired the happening.
    EXPECT_TRUE(fired);
    // The focus stays where addEditor put it: a set that timed out must not take effect on the
    // application's side.
    EXPECT_EQ(application(editor.pid)->focusedElement, editor.field);
}

TEST_F(SimAccessibility, CountsLiveHandlesAcrossCopiesReadsAndReset) {
    Editor editor = addEditor();
    addWindow(editor.pid, "second", Rect{{0, 0}, {100, 100}});
    // Building applications, windows and fields works with node ids and creates no handles, so the
    // count starts from zero.
    EXPECT_EQ(desktop().liveHandles, 0);
    {
        Element system = systemWideElement();
        Element copy = system;
        // A copy shares the handle of its original and adds nothing to the count.
        EXPECT_EQ(desktop().liveHandles, 1);
        Element app = applicationElement(editor.pid);
        AttributeRead windows = copyAttributeValue(app, platform::Attribute::windows);
        ASSERT_EQ(std::get<ElementList>(*windows.value).size(), 2u);
        // One for the system, one for the application and one for each of the two windows in the
        // list, which makes 4. The handles inside a read value count for as long as that value
        // lives.
        EXPECT_EQ(desktop().liveHandles, 4);
    }
    EXPECT_EQ(desktop().liveHandles, 0);

    // Kept across the reset on purpose, to see what a handle from the earlier desktop does in the
    // new one.
    Element survivor = applicationElement(editor.pid);
    resetDesktop();
    // The reset starts the count again even though survivor still holds its handle.
    EXPECT_EQ(desktop().liveHandles, 0);
    Element fresh = systemWideElement();
    // The editor is gone after the reset, so the old handle must answer as invalid and must not
    // resolve to a node of the new desktop that happens to have the same id.
    EXPECT_EQ(copyAttributeValue(survivor, platform::Attribute::role).code, axInvalidUIElement);
    EXPECT_EQ(elementPid(survivor), std::nullopt);
    EXPECT_FALSE(sameElement(survivor, fresh));
    // Letting go of a handle from before the reset must not lower the new count. Only fresh is
    // counted, so a wrong decrement would show as 0 instead of 1.
    survivor = Element{};
    EXPECT_EQ(desktop().liveHandles, 1);
}

TEST_F(SimAccessibility, NothingToGiveIsNoValueAndUnknownIsUnsupported) {
    Editor editor = addEditor();
    // The application stays in front but has neither a focused window nor a focused element, so
    // the attributes are known and simply have nothing to give.
    focus(editor.pid, std::nullopt, std::nullopt);
    Element app = applicationElement(editor.pid);

    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedUIElement).code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedWindow).code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::menuBar).code, axNoValue);
    // The desktop-wide answer comes from the focused application, so it is empty for the same
    // reason.
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedUIElement).code, axNoValue);
    // This attribute has no entry on the node and is not computed either, which gives a different
    // code from a known attribute without a value.
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::selectedTextMarkerRange).code, axAttributeUnsupported);
    setFrontmost(std::nullopt);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedApplication).code, axNoValue);
}

TEST_F(SimAccessibility, EntriesOverrideComputedAttributes) {
    Editor editor = addEditor();
    NodeId root = application(editor.pid)->root;
    // The application's handle reads from its root node, so entries placed there win over what
    // would be computed from the application's state.
    setValue(root, platform::Attribute::focusedUIElement, Value{std::string("not an element")});
    // Unqualified Attribute is the simulation's entry, a code with an optional value, while
    // platform::Attribute names the attribute. The entry holds a NodeRef, which the read hands out
    // as an Element.
    setAttribute(root, platform::Attribute::focusedWindow, Attribute{axCannotComplete, Value{NodeRef{editor.window}}});
    setAttribute(desktop().systemWide, platform::Attribute::focusedApplication, Attribute{axFailure, std::nullopt});
    Element app = applicationElement(editor.pid);

    AttributeRead wrongType = copyAttributeValue(app, platform::Attribute::focusedUIElement);
    EXPECT_EQ(wrongType.code, axSuccess);
    EXPECT_TRUE(std::holds_alternative<std::string>(*wrongType.value));
    AttributeRead failing = copyAttributeValue(app, platform::Attribute::focusedWindow);
    EXPECT_EQ(failing.code, axCannotComplete);
    // A failing code does not suppress the stored value, so an entry can model an application that
    // returns both. Callers have to look at the code first.
    EXPECT_TRUE(failing.value && std::holds_alternative<Element>(*failing.value));
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedApplication).code, axFailure);

    removeAttribute(root, platform::Attribute::focusedUIElement);
    // With the entry gone the computed answer is back: the focused field, which addEditor set and
    // which the entry only covered.
    EXPECT_TRUE(readElement(app, platform::Attribute::focusedUIElement));
}

TEST_F(SimAccessibility, DesktopWideFocusFollowsTheAccessibilityFocusedApplication) {
    Editor editor = addEditor();
    Application other;
    other.pid = 777;
    addApplication(other);
    // Moves the accessibility focus to 777 while the editor stays frontmost, so the two notions of
    // the active application differ.
    desktop().accessibilityFocused = 777;
    EXPECT_EQ(elementPid(*readElement(systemWideElement(), platform::Attribute::focusedApplication)), 777);
    // The answer comes from application 777, which has no focused element. The editor in front
    // does have one, so a value here would mean that the wrong application was asked.
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedUIElement).code, axNoValue);

    desktop().accessibilityFocused = 9999;  // an application that has just gone
    std::optional<Element> gone = readElement(systemWideElement(), platform::Attribute::focusedApplication);
    ASSERT_TRUE(gone);
    // A handle is made from the process id alone, so the id can be read back although no such
    // application exists.
    EXPECT_EQ(elementPid(*gone), 9999);
    // Neither adding an application nor moving the accessibility focus changes which one is
    // frontmost.
    EXPECT_EQ(desktop().frontmost, editor.pid);
}

TEST_F(SimAccessibility, HiddenTreeAppearsAfterTheRevealDelay) {
    Editor editor = addEditor();
    application(editor.pid)->treeHidden = true;
    NodeId root = application(editor.pid)->root;
    // The fields are the code that the set returns, the effect it has and the delay in seconds
    // before that effect.
    desktop().nodes[root].settable[platform::Attribute::manualAccessibility] =
        Settable{axSuccess, SetEffect::revealTree, 0.2};
    Element app = applicationElement(editor.pid);
    // The editor does have a window and a focused field. While the tree is hidden they read as
    // having no value, not as an error.
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedUIElement).code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::windows).code, axNoValue);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedUIElement).code, axNoValue);

    // Success comes back at once and says nothing about the tree, which stays hidden until the
    // delay has passed.
    EXPECT_EQ(setAttributeValue(app, platform::Attribute::manualAccessibility, true), axSuccess);
    runLoopFor(0.15);
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedUIElement).code, axNoValue);
    // Brings the total to 0.15 + 0.05 = 0.2, the delay itself, so the tree must be there at the
    // due time and not a moment later.
    runLoopFor(0.05);
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedUIElement).code, axSuccess);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), platform::Attribute::focusedUIElement).code, axSuccess);
}

TEST_F(SimAccessibility, FailingCodeStillActsAndUnlistedSetsAndActionsRefuse) {
    Editor editor = addEditor();
    application(editor.pid)->treeHidden = true;
    NodeId root = application(editor.pid)->root;
    // The returned code and the effect are independent: this set reports that it is unsupported
    // and still reveals the tree.
    desktop().nodes[root].settable[platform::Attribute::manualAccessibility] =
        Settable{axAttributeUnsupported, SetEffect::revealTree, 0};
    Element app = applicationElement(editor.pid);

    EXPECT_EQ(setAttributeValue(app, platform::Attribute::manualAccessibility, true), axAttributeUnsupported);
    // With a delay of 0 the effect is in place when the call returns, with no sleep or run loop
    // turn in between.
    EXPECT_FALSE(application(editor.pid)->treeHidden);
    // Only attributes listed in the node's settable map accept a set, and the root lists just
    // manualAccessibility. Actions follow the same rule, and the root lists none.
    EXPECT_EQ(setAttributeValue(app, platform::Attribute::enhancedUserInterface, true), axAttributeUnsupported);
    EXPECT_EQ(performAction(app, platform::Action::press), axActionUnsupported);
}

TEST_F(SimAccessibility, StoredSetReadsBack) {
    Editor editor = addEditor();
    // A default Settable accepts the set and stores the value, with no further setup.
    desktop().nodes[editor.field].settable[platform::Attribute::enhancedUserInterface] = Settable{};
    std::optional<Element> field = readElement(applicationElement(editor.pid), platform::Attribute::focusedUIElement);
    // Being settable does not make an attribute readable: until the first set there is no value,
    // and the read is unsupported.
    EXPECT_EQ(copyAttributeValue(*field, platform::Attribute::enhancedUserInterface).code, axAttributeUnsupported);
    EXPECT_EQ(setAttributeValue(*field, platform::Attribute::enhancedUserInterface, true), axSuccess);
    EXPECT_EQ(std::get<bool>(*copyAttributeValue(*field, platform::Attribute::enhancedUserInterface).value), true);
}

TEST_F(SimAccessibility, MinimizedWindowComesForwardOnlyOnceRestored) {
    Editor editor = addEditor();
    NodeId back = addWindow(editor.pid, "back", Rect{{0, 0}, {300, 200}});
    desktop().nodes[back].minimized = true;
    Element app = applicationElement(editor.pid);
    // Windows are listed in the order they were added, so index 1 is the back window.
    Element window = std::get<ElementList>(*copyAttributeValue(app, platform::Attribute::windows).value).at(1);

    // The results are left unchecked here, since what counts is that neither call brings a
    // minimized window forward.
    performAction(window, platform::Action::raise);
    setAttributeValue(window, platform::Attribute::main, true);
    EXPECT_EQ(application(editor.pid)->focusedWindow, editor.window);

    // Restoring has to come first; the raise that follows is the same call that had no effect
    // before.
    EXPECT_EQ(setAttributeValue(window, platform::Attribute::minimized, false), axSuccess);
    EXPECT_EQ(performAction(window, platform::Action::raise), axSuccess);
    EXPECT_EQ(application(editor.pid)->focusedWindow, back);
    EXPECT_TRUE(sameElement(*readElement(app, platform::Attribute::focusedWindow), window));
}

TEST_F(SimAccessibility, CopyPressPutsTheApplicationsTextOnTheClipboardAfterItsDelay) {
    Editor editor = addEditor();
    application(editor.pid)->copyText = "world";
    // Added under the root after the editor's window, so it is the second child there, which is
    // why index 1 is read below.
    NodeId copyItem = addNode(editor.pid, "copy", application(editor.pid)->root);
    // The code comes back at once, and the copy happens 0.05 seconds later.
    desktop().nodes[copyItem].actions[platform::Action::press] = Action{axSuccess, ActionEffect::copy, 0.05};
    otherApplicationWritesClipboard("before");
    // Taken after the other application's write, so that the difference at the end counts the copy
    // alone.
    std::int64_t count = desktop().changeCount;
    Element item =
        std::get<ElementList>(*copyAttributeValue(applicationElement(editor.pid), platform::Attribute::children).value)
            .at(1);

    EXPECT_EQ(performAction(item, platform::Action::press), axSuccess);
    // Still the old text: a caller that reads the clipboard right after the press gets what was
    // there before.
    EXPECT_EQ(clipboardText(), "before");
    sleepFor(0.05);
    EXPECT_EQ(clipboardText(), "world");
    EXPECT_EQ(desktop().clipboard.size(), 1u);
    // The copy replaces the contents in a single change, so a caller waiting for the count to move
    // sees one step and not a clear followed by a write.
    EXPECT_EQ(desktop().changeCount, count + 1);
}

TEST_F(SimAccessibility, WithoutPermissionCallsAreRefused) {
    Editor editor = addEditor();
    desktop().trusted = false;
    // Making the handle works without permission; the refusal comes with the reads and sets that
    // use it.
    Element app = applicationElement(editor.pid);
    EXPECT_FALSE(isProcessTrusted());
    EXPECT_EQ(copyAttributeValue(app, platform::Attribute::focusedUIElement).code, axAPIDisabled);
    EXPECT_EQ(setAttributeValue(app, platform::Attribute::manualAccessibility, true), axAPIDisabled);
    // The process id belongs to the handle and is still answered without permission.
    EXPECT_EQ(elementPid(app), editor.pid);
}

TEST_F(SimAccessibility, ParameterizedReadAnswersTheMarkerText) {
    Editor editor = addEditor();
    // The text is stored on the field's node and is what the field answers for a marker passed to
    // it.
    desktop().nodes[editor.field].attributedStringForMarker = Attribute{axSuccess, Value{AttributedString{"world"}}};
    setValue(editor.field, platform::Attribute::selectedTextMarkerRange, Value{MarkerValue{3}});
    Element field = *readElement(applicationElement(editor.pid), platform::Attribute::focusedUIElement);
    AttributeRead marker = copyAttributeValue(field, platform::Attribute::selectedTextMarkerRange);
    AttributeRead again = copyAttributeValue(field, platform::Attribute::selectedTextMarkerRange);
    // Two separate reads have to give markers that compare as the same, because both stand for the
    // one stored MarkerValue.
    EXPECT_TRUE(sameMarker(std::get<Marker>(*marker.value), std::get<Marker>(*again.value)));

    AttributeRead text = copyParameterizedAttributeValue(
        field, platform::ParameterizedAttribute::attributedStringForTextMarkerRange, *marker.value);
    EXPECT_EQ(std::get<AttributedString>(*text.value).string, "world");
    // A bool is no marker, so the argument is refused with its own code and not treated as an
    // unsupported attribute.
    EXPECT_EQ(copyParameterizedAttributeValue(
                  field, platform::ParameterizedAttribute::attributedStringForTextMarkerRange, AttributeValue{true})
                  .code,
              axIllegalArgument);
}

TEST_F(SimAccessibility, LogsCallsInTheDocumentedForms) {
    addEditor();
    Element system = systemWideElement();
    setMessagingTimeout(system, 0.08f);
    Element app = *readElement(system, platform::Attribute::focusedApplication);
    elementPid(app);
    Element field = *readElement(app, platform::Attribute::focusedUIElement);
    setAttributeValue(field, platform::Attribute::focused, true);
    // The window is read before the action can run on it, so the log has the read first.
    performAction(*readElement(app, platform::Attribute::focusedWindow), platform::Action::raise);
    // No application with this id was added; making the handle and asking for its id are logged
    // all the same.
    elementPid(applicationElement(31));

    // The whole log is compared, so this also shows that addEditor leaves no entries. Applications
    // appear by process id, and the field and the window by their node names.
    std::vector<std::string> expected = {"systemWide",
                                         "timeout system 0.08",
                                         "read system AXFocusedApplication",
                                         "pid app:100",
                                         "read app:100 AXFocusedUIElement",
                                         "set field AXFocused true",
                                         "read app:100 AXFocusedWindow",
                                         "action window AXRaise",
                                         "application 31",
                                         "pid app:31"};
    EXPECT_EQ(desktop().calls, expected);
}

}  // namespace
}  // namespace bridge::sim
