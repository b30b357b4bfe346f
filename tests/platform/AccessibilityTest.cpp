// The simulated accessibility service: handles, cost on the clock, computed
// attributes and overrides, sets and actions with their effects.
#include <gtest/gtest.h>

#include "DesktopFixture.h"

namespace bridge::sim {
namespace {

using namespace platform;
using testing::Editor;
using testing::frontEditor;
using SimAccessibility = testing::FreshDesktop;

std::optional<Element> readElement(const Element& element, std::string_view attribute) {
    AttributeRead read = copyAttributeValue(element, attribute);
    if (read.code != axSuccess || !read.value) return std::nullopt;
    if (const auto* found = std::get_if<Element>(&*read.value)) return *found;
    return std::nullopt;
}

// Reads slower than the handle's timeout give up once the timeout has passed;
// faster ones take their full latency. Either way the clock moves.
struct LatencyCase {
    const char* name;
    double latency;
    float timeout;
    AXError code;
    double clockMoves;
};

void PrintTo(const LatencyCase& latencyCase, std::ostream* out) { *out << latencyCase.name; }

class LatencyAgainstTimeout : public ::testing::TestWithParam<LatencyCase> {
protected:
    void SetUp() override { resetDesktop(); }
};

TEST_P(LatencyAgainstTimeout, FailsAfterTheTimeoutOrAnswersAfterTheLatency) {
    const LatencyCase& c = GetParam();
    Editor editor = frontEditor();
    desktop().nodes[editor.field].latency = c.latency;
    Element app = applicationElement(editor.pid);
    std::optional<Element> field = readElement(app, "AXFocusedUIElement");
    ASSERT_TRUE(field);
    setMessagingTimeout(*field, c.timeout);
    double before = desktop().uptime;

    AttributeRead read = copyAttributeValue(*field, "AXValue");

    EXPECT_EQ(read.code, c.code);
    EXPECT_EQ(read.value.has_value(), c.code == axSuccess);
    EXPECT_NEAR(desktop().uptime - before, c.clockMoves, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyAgainstTimeout,
                         ::testing::Values(LatencyCase{"SlowerThanTimeout", 0.5, 0.3f, axCannotComplete, 0.3},
                                           LatencyCase{"WithinTimeout", 0.5, 1.0f, axSuccess, 0.5},
                                           LatencyCase{"ExactlyTheTimeout", 0.08, 0.08f, axSuccess, 0.08},
                                           // 0 means the default of six seconds
                                           LatencyCase{"ZeroMeansDefault", 7.0, 0.0f, axCannotComplete, 6.0},
                                           LatencyCase{"Instant", 0.0, 0.05f, axSuccess, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimAccessibility, TimeoutBelongsToTheHandleAndItsCopiesOnly) {
    Editor editor = frontEditor();
    desktop().nodes[editor.window].latency = 0.2;
    Element first = applicationElement(editor.pid);
    std::optional<Element> window = readElement(first, "AXFocusedWindow");
    ASSERT_TRUE(window);
    Element copy = *window;
    setMessagingTimeout(copy, 0.1f);
    std::optional<Element> fresh = readElement(first, "AXFocusedWindow");
    ASSERT_TRUE(fresh);

    EXPECT_EQ(copyAttributeValue(*window, "AXRole").code, axCannotComplete);
    EXPECT_EQ(copyAttributeValue(*fresh, "AXRole").code, axSuccess);
}

TEST_F(SimAccessibility, TimedOutSetHasNoEffectAndHappeningsFireDuringLatency) {
    Editor editor = frontEditor();
    NodeId other = addTextField(editor.pid, editor.window, "other", "AXTextField", "", Range{}, Rect{{0, 0}, {10, 10}});
    desktop().nodes[other].latency = 0.4;
    bool fired = false;
    schedule(0.25, "midway", [&] { fired = true; });
    Element app = applicationElement(editor.pid);
    AttributeRead children = copyAttributeValue(*readElement(app, "AXFocusedWindow"), "AXChildren");
    Element otherField = std::get<ElementList>(*children.value).at(1);
    setMessagingTimeout(otherField, 0.3f);

    EXPECT_EQ(setAttributeValue(otherField, "AXFocused", true), axCannotComplete);
    EXPECT_TRUE(fired);
    EXPECT_EQ(application(editor.pid)->focusedElement, editor.field);
}

TEST_F(SimAccessibility, CountsLiveHandlesAcrossCopiesReadsAndReset) {
    Editor editor = frontEditor();
    addWindow(editor.pid, "second", Rect{{0, 0}, {100, 100}});
    EXPECT_EQ(desktop().liveHandles, 0);
    {
        Element system = systemWideElement();
        Element copy = system;
        EXPECT_EQ(desktop().liveHandles, 1);
        Element app = applicationElement(editor.pid);
        AttributeRead windows = copyAttributeValue(app, "AXWindows");
        ASSERT_EQ(std::get<ElementList>(*windows.value).size(), 2u);
        EXPECT_EQ(desktop().liveHandles, 4);
    }
    EXPECT_EQ(desktop().liveHandles, 0);

    Element survivor = applicationElement(editor.pid);
    resetDesktop();
    EXPECT_EQ(desktop().liveHandles, 0);
    Element fresh = systemWideElement();
    EXPECT_EQ(copyAttributeValue(survivor, "AXRole").code, axInvalidUIElement);
    EXPECT_EQ(elementPid(survivor), std::nullopt);
    EXPECT_FALSE(sameElement(survivor, fresh));
    survivor = Element{};
    EXPECT_EQ(desktop().liveHandles, 1);
}

TEST_F(SimAccessibility, ApplicationElementOfUnknownPidFailsButKnowsItsPid) {
    Element nobody = applicationElement(4242);
    EXPECT_EQ(copyAttributeValue(nobody, "AXFocusedUIElement").code, axCannotComplete);
    EXPECT_EQ(elementPid(nobody), 4242);
    EXPECT_TRUE(sameElement(nobody, applicationElement(4242)));
    EXPECT_FALSE(sameElement(nobody, applicationElement(4243)));
}

TEST_F(SimAccessibility, NodesOfAnApplicationThatQuitAreInvalid) {
    Editor editor = frontEditor();
    Element app = applicationElement(editor.pid);
    std::optional<Element> field = readElement(app, "AXFocusedUIElement");
    ASSERT_TRUE(field);
    application(editor.pid)->quit = true;

    EXPECT_EQ(copyAttributeValue(*field, "AXValue").code, axInvalidUIElement);
    EXPECT_EQ(copyAttributeValue(app, "AXWindows").code, axInvalidUIElement);
    EXPECT_EQ(copyAttributeValue(applicationElement(editor.pid), "AXWindows").code, axCannotComplete);
    EXPECT_EQ(elementPid(*field), editor.pid);
}

TEST_F(SimAccessibility, ComputesFocusWindowsAndTreeLinks) {
    Editor editor = frontEditor();
    Element system = systemWideElement();
    std::optional<Element> app = readElement(system, "AXFocusedApplication");
    ASSERT_TRUE(app);
    EXPECT_EQ(elementPid(*app), editor.pid);
    std::optional<Element> focused = readElement(system, "AXFocusedUIElement");
    ASSERT_TRUE(focused);
    std::optional<Element> fromApp = readElement(*app, "AXFocusedUIElement");
    ASSERT_TRUE(fromApp);
    EXPECT_TRUE(sameElement(*focused, *fromApp));
    EXPECT_EQ(std::get<std::string>(*copyAttributeValue(*focused, "AXValue").value), "hello world");
    EXPECT_EQ(std::get<bool>(*copyAttributeValue(*focused, "AXFocused").value), true);

    std::optional<Element> window = readElement(*focused, "AXWindow");
    ASSERT_TRUE(window);
    EXPECT_TRUE(sameElement(*window, *readElement(*app, "AXFocusedWindow")));
    EXPECT_TRUE(sameElement(*window, *readElement(*focused, "AXParent")));
    EXPECT_EQ(std::get<bool>(*copyAttributeValue(*window, "AXMain").value), true);
    EXPECT_EQ(std::get<bool>(*copyAttributeValue(*window, "AXMinimized").value), false);
    EXPECT_EQ(std::get<std::int64_t>(*copyAttributeValue(*window, "AXWindowNumber").value), 7);
    EXPECT_EQ(std::get<Size>(*copyAttributeValue(*window, "AXSize").value), (Size{800, 600}));
}

TEST_F(SimAccessibility, NothingToGiveIsNoValueAndUnknownIsUnsupported) {
    Editor editor = frontEditor();
    focus(editor.pid, std::nullopt, std::nullopt);
    Element app = applicationElement(editor.pid);

    EXPECT_EQ(copyAttributeValue(app, "AXFocusedUIElement").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, "AXFocusedWindow").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, "AXMenuBar").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedUIElement").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, "AXSelectedTextMarkerRange").code, axAttributeUnsupported);
    setFrontmost(std::nullopt);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedApplication").code, axNoValue);
}

TEST_F(SimAccessibility, EntriesOverrideComputedAttributes) {
    Editor editor = frontEditor();
    NodeId root = application(editor.pid)->root;
    setValue(root, "AXFocusedUIElement", Value{std::string("not an element")});
    setAttribute(root, "AXFocusedWindow", Attribute{axCannotComplete, Value{NodeRef{editor.window}}});
    setAttribute(desktop().systemWide, "AXFocusedApplication", Attribute{axFailure, std::nullopt});
    Element app = applicationElement(editor.pid);

    AttributeRead wrongType = copyAttributeValue(app, "AXFocusedUIElement");
    EXPECT_EQ(wrongType.code, axSuccess);
    EXPECT_TRUE(std::holds_alternative<std::string>(*wrongType.value));
    AttributeRead failing = copyAttributeValue(app, "AXFocusedWindow");
    EXPECT_EQ(failing.code, axCannotComplete);
    EXPECT_TRUE(failing.value && std::holds_alternative<Element>(*failing.value));
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedApplication").code, axFailure);

    removeAttribute(root, "AXFocusedUIElement");
    EXPECT_TRUE(readElement(app, "AXFocusedUIElement"));
}

TEST_F(SimAccessibility, DesktopWideFocusFollowsTheAccessibilityFocusedApplication) {
    Editor editor = frontEditor();
    Application other;
    other.pid = 777;
    addApplication(other);
    desktop().accessibilityFocused = 777;
    EXPECT_EQ(elementPid(*readElement(systemWideElement(), "AXFocusedApplication")), 777);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedUIElement").code, axNoValue);

    desktop().accessibilityFocused = 9999;  // an application that has just gone
    std::optional<Element> gone = readElement(systemWideElement(), "AXFocusedApplication");
    ASSERT_TRUE(gone);
    EXPECT_EQ(elementPid(*gone), 9999);
    EXPECT_EQ(desktop().frontmost, editor.pid);
}

TEST_F(SimAccessibility, HiddenTreeAppearsAfterTheRevealDelay) {
    Editor editor = frontEditor();
    application(editor.pid)->treeHidden = true;
    NodeId root = application(editor.pid)->root;
    desktop().nodes[root].settable["AXManualAccessibility"] = Settable{axSuccess, SetEffect::revealTree, 0.2};
    Element app = applicationElement(editor.pid);
    EXPECT_EQ(copyAttributeValue(app, "AXFocusedUIElement").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(app, "AXWindows").code, axNoValue);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedUIElement").code, axNoValue);

    EXPECT_EQ(setAttributeValue(app, "AXManualAccessibility", true), axSuccess);
    runLoopFor(0.15);
    EXPECT_EQ(copyAttributeValue(app, "AXFocusedUIElement").code, axNoValue);
    runLoopFor(0.05);
    EXPECT_EQ(copyAttributeValue(app, "AXFocusedUIElement").code, axSuccess);
    EXPECT_EQ(copyAttributeValue(systemWideElement(), "AXFocusedUIElement").code, axSuccess);
}

TEST_F(SimAccessibility, FailingCodeStillActsAndUnlistedSetsAndActionsRefuse) {
    Editor editor = frontEditor();
    application(editor.pid)->treeHidden = true;
    NodeId root = application(editor.pid)->root;
    desktop().nodes[root].settable["AXManualAccessibility"] =
        Settable{axAttributeUnsupported, SetEffect::revealTree, 0};
    Element app = applicationElement(editor.pid);

    EXPECT_EQ(setAttributeValue(app, "AXManualAccessibility", true), axAttributeUnsupported);
    EXPECT_FALSE(application(editor.pid)->treeHidden);
    EXPECT_EQ(setAttributeValue(app, "AXEnhancedUserInterface", true), axAttributeUnsupported);
    EXPECT_EQ(performAction(app, "AXPress"), axActionUnsupported);
}

TEST_F(SimAccessibility, StoredSetReadsBack) {
    Editor editor = frontEditor();
    desktop().nodes[editor.field].settable["AXCustom"] = Settable{};
    std::optional<Element> field = readElement(applicationElement(editor.pid), "AXFocusedUIElement");
    EXPECT_EQ(copyAttributeValue(*field, "AXCustom").code, axAttributeUnsupported);
    EXPECT_EQ(setAttributeValue(*field, "AXCustom", true), axSuccess);
    EXPECT_EQ(std::get<bool>(*copyAttributeValue(*field, "AXCustom").value), true);
}

TEST_F(SimAccessibility, MinimizedWindowComesForwardOnlyOnceRestored) {
    Editor editor = frontEditor();
    NodeId back = addWindow(editor.pid, "back", Rect{{0, 0}, {300, 200}});
    desktop().nodes[back].minimized = true;
    Element app = applicationElement(editor.pid);
    Element window = std::get<ElementList>(*copyAttributeValue(app, "AXWindows").value).at(1);

    performAction(window, "AXRaise");
    setAttributeValue(window, "AXMain", true);
    EXPECT_EQ(application(editor.pid)->focusedWindow, editor.window);

    EXPECT_EQ(setAttributeValue(window, "AXMinimized", false), axSuccess);
    EXPECT_EQ(performAction(window, "AXRaise"), axSuccess);
    EXPECT_EQ(application(editor.pid)->focusedWindow, back);
    EXPECT_TRUE(sameElement(*readElement(app, "AXFocusedWindow"), window));
}

TEST_F(SimAccessibility, CopyPressPutsTheApplicationsTextOnTheClipboardAfterItsDelay) {
    Editor editor = frontEditor();
    application(editor.pid)->copyText = "world";
    NodeId copyItem = addNode(editor.pid, "copy", application(editor.pid)->root);
    desktop().nodes[copyItem].actions["AXPress"] = Action{axSuccess, ActionEffect::copy, 0.05};
    otherApplicationWritesClipboard("before");
    std::int64_t count = desktop().changeCount;
    Element item = std::get<ElementList>(*copyAttributeValue(applicationElement(editor.pid), "AXChildren").value).at(1);

    EXPECT_EQ(performAction(item, "AXPress"), axSuccess);
    EXPECT_EQ(clipboardText(), "before");
    sleepFor(0.05);
    EXPECT_EQ(clipboardText(), "world");
    EXPECT_EQ(desktop().clipboard.size(), 1u);
    EXPECT_EQ(desktop().changeCount, count + 1);
}

TEST_F(SimAccessibility, WithoutPermissionCallsAreRefused) {
    Editor editor = frontEditor();
    desktop().trusted = false;
    Element app = applicationElement(editor.pid);
    EXPECT_FALSE(isProcessTrusted());
    EXPECT_EQ(copyAttributeValue(app, "AXFocusedUIElement").code, axAPIDisabled);
    EXPECT_EQ(setAttributeValue(app, "AXManualAccessibility", true), axAPIDisabled);
    EXPECT_EQ(elementPid(app), editor.pid);
}

TEST_F(SimAccessibility, ParameterizedReadAnswersTheMarkerText) {
    Editor editor = frontEditor();
    desktop().nodes[editor.field].attributedStringForMarker = Attribute{axSuccess, Value{AttributedString{"world"}}};
    setValue(editor.field, "AXSelectedTextMarkerRange", Value{MarkerValue{3}});
    Element field = *readElement(applicationElement(editor.pid), "AXFocusedUIElement");
    AttributeRead marker = copyAttributeValue(field, "AXSelectedTextMarkerRange");
    AttributeRead again = copyAttributeValue(field, "AXSelectedTextMarkerRange");
    EXPECT_TRUE(sameMarker(std::get<Marker>(*marker.value), std::get<Marker>(*again.value)));

    AttributeRead text = copyParameterizedAttributeValue(field, "AXAttributedStringForTextMarkerRange", *marker.value);
    EXPECT_EQ(std::get<AttributedString>(*text.value).string, "world");
    EXPECT_EQ(copyParameterizedAttributeValue(field, "AXAttributedStringForTextMarkerRange", AttributeValue{true}).code,
              axIllegalArgument);
}

TEST_F(SimAccessibility, LogsCallsInTheDocumentedForms) {
    frontEditor();
    Element system = systemWideElement();
    setMessagingTimeout(system, 0.08f);
    Element app = *readElement(system, "AXFocusedApplication");
    elementPid(app);
    Element field = *readElement(app, "AXFocusedUIElement");
    setAttributeValue(field, "AXFocused", true);
    performAction(*readElement(app, "AXFocusedWindow"), "AXRaise");
    elementPid(applicationElement(31));

    std::vector<std::string> expected = {"systemWide",
                                         "timeout system 0.08",
                                         "read system AXFocusedApplication",
                                         "pid app:501",
                                         "read app:501 AXFocusedUIElement",
                                         "set field AXFocused true",
                                         "read app:501 AXFocusedWindow",
                                         "action window AXRaise",
                                         "application 31",
                                         "pid app:31"};
    EXPECT_EQ(desktop().calls, expected);
}

}  // namespace
}  // namespace bridge::sim
