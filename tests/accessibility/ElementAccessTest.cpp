/*
 * Checks the layer that reads accessibility attributes as typed values, and what is built on it:
 * finding the focused element, the frontmost application and an element's rectangle. A failed
 * read, a missing value and a value of another type all come back as nothing, so callers have one
 * kind of absence to handle. The focus tests make application, desktop and workspace disagree and
 * use the call log to show who was asked and in what order. Handle counts taken around the calls
 * reveal references that were not released. The geometry tests at the end need no desktop.
 */
#include "accessibility/ElementAccess.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using ::testing::ElementsAre;
using platform::Element;

class ElementAccess : public DesktopTest {};

TEST_F(ElementAccess, AttributeAnswersOnlySuccessfulReadsWithAValue) {
    Editor editor = addEditor();
    // The read succeeds but brings no value, which must look the same to the caller as a failure.
    sim::setAttribute(editor.field, platform::Attribute::identifier, {platform::axSuccess, std::nullopt});
    // The error code decides, not the presence of a value: text that arrives with an error is
    // ignored.
    sim::setAttribute(editor.field, platform::Attribute::subrole,
                      {platform::axCannotComplete, sim::Value{std::string("stale")}});
    // A failing read that hands an element back anyway: it must be dropped.
    sim::setAttribute(editor.field, platform::Attribute::window, {platform::axFailure, sim::NodeRef{editor.window}});
    Element field = handleTo(editor.field);
    const auto held = liveHandles();

    EXPECT_EQ(textAttribute(field, platform::Attribute::role), "AXTextArea");
    EXPECT_FALSE(attribute(field, platform::Attribute::identifier));
    EXPECT_FALSE(attribute(field, platform::Attribute::subrole));
    EXPECT_FALSE(attribute(field, platform::Attribute::window));
    EXPECT_FALSE(attribute(field, platform::Attribute::menuBar));  // a field has no menu bar: unsupported
    // The window handed back by the failing read is included in this count, so dropping it has to
    // release it as well as hide it.
    EXPECT_EQ(liveHandles(), held);
}

TEST_F(ElementAccess, TypedReadersAnswerNothingForAnotherType) {
    Editor editor = addEditor();
    sim::setValue(editor.field, platform::Attribute::enabled, true);
    sim::setValue(editor.field, platform::Attribute::windowNumber, std::int64_t{42});
    sim::setValue(editor.field, platform::Attribute::menuItemCmdModifiers, 4.5);
    Element field = handleTo(editor.field);

    EXPECT_EQ(booleanAttribute(field, platform::Attribute::enabled), true);
    EXPECT_EQ(integerAttribute(field, platform::Attribute::windowNumber), 42);
    // A fractional number is refused, not cut down to 4.
    EXPECT_FALSE(integerAttribute(field, platform::Attribute::menuItemCmdModifiers));
    EXPECT_EQ(rangeAttribute(field, platform::Attribute::selectedTextRange), (platform::Range{5, 0}));
    // A position also consists of two numbers, but it is packed as a point, and the reader goes by
    // the packed type.
    EXPECT_FALSE(rangeAttribute(field, platform::Attribute::position));
    EXPECT_FALSE(textAttribute(field, platform::Attribute::enabled));
    EXPECT_FALSE(booleanAttribute(field, platform::Attribute::role));
    EXPECT_FALSE(elementAttribute(field, platform::Attribute::role));
    // A single element is not wrapped into a list of one.
    EXPECT_FALSE(elementListAttribute(field, platform::Attribute::window));
    EXPECT_FALSE(markerAttribute(field, platform::Attribute::value));
    auto window = elementAttribute(field, platform::Attribute::window);
    ASSERT_TRUE(window);
    EXPECT_TRUE(platform::sameElement(*window, handleTo(editor.window)));
}

// Only a bare element passes. Text is refused, and so is a list, even when it holds exactly one
// element that could have been taken out.
TEST_F(ElementAccess, AxElementKeepsOnlyElements) {
    Editor editor = addEditor();
    EXPECT_FALSE(axElement(std::nullopt));
    EXPECT_FALSE(axElement(platform::AttributeValue{std::string("AXWindow")}));
    EXPECT_FALSE(axElement(platform::AttributeValue{platform::ElementList{handleTo(editor.window)}}));
    auto element = axElement(platform::AttributeValue{handleTo(editor.window)});
    ASSERT_TRUE(element);
    EXPECT_TRUE(platform::sameElement(*element, handleTo(editor.window)));
}

TEST_F(ElementAccess, FocusedElementOfTheApplicationLeavesTheDesktopAlone) {
    Editor editor = addEditor();
    Element application = platform::applicationElement(editor.pid);
    const auto held = liveHandles();
    markCalls();

    auto focused = focusedElement(application, editor.pid);

    ASSERT_TRUE(focused);
    EXPECT_TRUE(platform::sameElement(*focused, handleTo(editor.field)));
    // The application's own answer is enough: the system-wide element is neither created nor read,
    // and the process is not checked.
    EXPECT_THAT(calls(), ElementsAre("read app:100 AXFocusedUIElement"));
    // The one extra handle is the returned element, which the caller owns.
    EXPECT_EQ(liveHandles(), held + 1);
}

TEST_F(ElementAccess, FocusedElementFallsBackToTheDesktopForTheSameProcess) {
    Editor editor = addEditor();
    // The application answers a value that is not an element.
    sim::setValue(sim::application(editor.pid)->root, platform::Attribute::focusedUIElement, std::string("field"));
    Element application = platform::applicationElement(editor.pid);
    const auto held = liveHandles();
    markCalls();

    auto focused = focusedElement(application, editor.pid);

    ASSERT_TRUE(focused);
    EXPECT_TRUE(platform::sameElement(*focused, handleTo(editor.field)));
    // The fallback sets a timeout of 0.15 s on the system-wide element before reading from it. The
    // pid lookup follows because the desktop's focus can belong to any process, and it is accepted
    // only if it matches the one asked about.
    EXPECT_THAT(calls(), ElementsAre("read app:100 AXFocusedUIElement", "systemWide", "timeout system 0.15",
                                     "read system AXFocusedUIElement", "pid field"));
    // The system-wide handle has been released by now; only the returned element remains.
    EXPECT_EQ(liveHandles(), held + 1);
}

TEST_F(ElementAccess, FocusedElementRefusesTheDesktopFocusOfAnotherProcess) {
    Editor editor = addEditor();
    Editor other = addEditor("com.example.other");
    // The application's own answer fails throughout this test, so all three calls below depend on
    // the desktop's focus.
    sim::setAttribute(sim::application(editor.pid)->root, platform::Attribute::focusedUIElement, failing());
    Element application = platform::applicationElement(editor.pid);
    const auto held = liveHandles();

    sim::setValue(sim::desktop().systemWide, platform::Attribute::focusedUIElement, sim::NodeRef{other.field});
    EXPECT_FALSE(focusedElement(application, editor.pid));

    // A focused element whose process cannot be told is no answer either.
    sim::setValue(sim::desktop().systemWide, platform::Attribute::focusedUIElement, sim::NodeRef{editor.field});
    // The element does belong to the right process, but with the pid lookup failing that cannot be
    // confirmed.
    sim::desktop().nodes[editor.field].pidFails = true;
    EXPECT_FALSE(focusedElement(application, editor.pid));

    sim::setAttribute(sim::desktop().systemWide, platform::Attribute::focusedUIElement, failing());
    EXPECT_FALSE(focusedElement(application, editor.pid));
    // Covers all three refusals: the elements that were read and then rejected have been released.
    EXPECT_EQ(liveHandles(), held);
}

TEST_F(ElementAccess, FrontmostIsTheDesktopsFocusedApplication) {
    Editor editor = addEditor();
    Editor workspaceFront = addEditor("com.example.workspace");
    sim::desktop().frontmost = workspaceFront.pid;  // the workspace lags behind
    sim::desktop().accessibilityFocused = editor.pid;
    markCalls();

    auto application = frontmost();

    ASSERT_TRUE(application);
    EXPECT_EQ(application->pid, editor.pid);
    EXPECT_EQ(application->bundleIdentifier, "com.example.editor");
    // The desktop's focused application is turned into a pid and then into an application record.
    // The workspace, which would have named the other editor, is not asked.
    EXPECT_THAT(calls(), ElementsAre("systemWide", "timeout system 0.3", "read system AXFocusedApplication",
                                     "pid app:100", "runningApplication 100"));
    // The answer is a plain record, so no handle outlives the call, neither the system-wide one
    // nor the application's.
    EXPECT_EQ(liveHandles(), 0);
}

TEST_F(ElementAccess, FrontmostIsNothingWhenTheFocusedApplicationHasJustQuit) {
    Editor editor = addEditor();
    Editor workspaceFront = addEditor("com.example.workspace");
    sim::desktop().frontmost = workspaceFront.pid;
    sim::desktop().accessibilityFocused = editor.pid;
    // The desktop still reports this application as focused, but looking up its record finds
    // nothing.
    sim::application(editor.pid)->quit = true;
    markCalls();

    EXPECT_FALSE(frontmost());
    EXPECT_TRUE(called("runningApplication 100"));
    // Falling back here would name the other editor, which the desktop did not report as focused.
    // The fallback is for a desktop that gives no usable answer, not for one whose answer has just
    // quit.
    EXPECT_FALSE(called("frontmostApplication"));
    EXPECT_FALSE(called("runLoop 0.005"));
    EXPECT_EQ(liveHandles(), 0);
}

TEST_F(ElementAccess, FrontmostAsksTheWorkspaceAfterARunLoopTurnWhenTheDesktopCannotTell) {
    // A failed read, a read without a value and a value that is not an element are three ways of
    // not telling, and they lead to the same fallback.
    const std::vector<sim::Attribute> unusable = {
        failing(platform::axCannotComplete),
        {platform::axSuccess, std::nullopt},
        {platform::axSuccess, sim::Value{std::string("not an element")}},
    };
    for (const auto& answer : unusable) {
        // A fresh desktop in each round keeps an editor from an earlier round from being the
        // frontmost one.
        sim::resetDesktop();
        Editor editor = addEditor();
        sim::setAttribute(sim::desktop().systemWide, platform::Attribute::focusedApplication, answer);
        const double before = sim::desktop().uptime;
        markCalls();

        auto application = frontmost();

        ASSERT_TRUE(application);
        EXPECT_EQ(application->pid, editor.pid);
        // Guards the iterator arithmetic below, which needs at least two entries.
        ASSERT_GE(calls().size(), 2u);
        // The order matters: the workspace updates its idea of the frontmost application while the
        // run loop turns, so asking first could give an outdated answer.
        EXPECT_THAT(std::vector<std::string>(calls().end() - 2, calls().end()),
                    ElementsAre("runLoop 0.005", "frontmostApplication"));
        EXPECT_NEAR(sim::desktop().uptime - before, 0.005, 1e-9);
        EXPECT_EQ(liveHandles(), 0);
    }
}

TEST_F(ElementAccess, FrontmostWorkspaceFallbackMayBeNothing) {
    sim::setAttribute(sim::desktop().systemWide, platform::Attribute::focusedApplication, failing());
    // No editor was added, so the workspace has no application to name either, and the result is
    // nothing instead of an empty record.
    EXPECT_FALSE(frontmost());
}

struct RectCase {
    const char* name;
    std::optional<sim::Attribute> position;  // nothing: the attribute fails
    std::optional<sim::Attribute> size;
    std::optional<platform::Rect> expected;
    // Whether the size is expected to be read at all: once the position gives no value, a second
    // read could not lead to a rectangle.
    bool sizeRead;
};
void PrintTo(const RectCase& value, std::ostream* out) {
    *out << value.name;
}


class ElementRectCases : public DesktopTest, public ::testing::WithParamInterface<RectCase> {};

TEST_P(ElementRectCases, AnswersOnlyStrictlyPositiveRectangles) {
    const RectCase& rectCase = GetParam();
    Editor editor = addEditor();
    // An empty optional in the table becomes a failing read. A case that wants a successful read
    // without a value passes an attribute with an empty value instead.
    sim::setAttribute(editor.field, platform::Attribute::position, rectCase.position.value_or(failing()));
    sim::setAttribute(editor.field, platform::Attribute::size, rectCase.size.value_or(failing()));
    Element field = handleTo(editor.field);
    markCalls();

    EXPECT_EQ(elementRect(field), rectCase.expected);
    EXPECT_EQ(called("read field AXSize"), rectCase.sizeRead);
}

// Gives a successful read of any value type, so that a case can deliver a value of the wrong type
// on purpose.
sim::Attribute packed(sim::Value value) {
    return {platform::axSuccess, std::move(value)};
}

// Comparisons with this value are false, so a test for "greater than zero" refuses it, whereas one
// for "zero or less" would let it through.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Both sides must be greater than zero, while the origin may be negative, as on a screen left of
// or above the main one. A position of the wrong type still lets the size be read, unlike a
// position that is missing; the type is judged afterwards. Points and sizes are not
// interchangeable although both hold two numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementRectCases,
    ::testing::Values(
        RectCase{"Positive", packed(platform::Point{10, 20}), packed(platform::Size{30, 40}),
                 platform::Rect{{10, 20}, {30, 40}}, true},
        RectCase{"NegativeOrigin", packed(platform::Point{-10, -20}), packed(platform::Size{1, 1}),
                 platform::Rect{{-10, -20}, {1, 1}}, true},
        RectCase{"ZeroWidth", packed(platform::Point{10, 20}), packed(platform::Size{0, 40}), std::nullopt, true},
        RectCase{"ZeroHeight", packed(platform::Point{10, 20}), packed(platform::Size{30, 0}), std::nullopt, true},
        RectCase{"NegativeWidth", packed(platform::Point{10, 20}), packed(platform::Size{-30, 40}), std::nullopt,
                 true},
        RectCase{"HeightNotANumber", packed(platform::Point{10, 20}), packed(platform::Size{30, nan}),
                 std::nullopt, true},
        RectCase{"PositionFails", std::nullopt, packed(platform::Size{30, 40}), std::nullopt, false},
        RectCase{"PositionWithoutValue", sim::Attribute{platform::axSuccess, std::nullopt},
                 packed(platform::Size{30, 40}), std::nullopt, false},
        RectCase{"SizeFails", packed(platform::Point{10, 20}), std::nullopt, std::nullopt, true},
        RectCase{"PositionPackedAsSize", packed(platform::Size{10, 20}), packed(platform::Size{30, 40}),
                 std::nullopt, true},
        RectCase{"SizePackedAsPoint", packed(platform::Point{10, 20}), packed(platform::Point{30, 40}),
                 std::nullopt, true},
        RectCase{"SizeAsText", packed(platform::Point{10, 20}), packed(std::string("30x40")), std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// As the platform's rectangle function decides: touching counts.
TEST(RectGeometry, IntersectionIncludesTouchingEdgesAndCorners) {
    const platform::Rect window{{0, 0}, {100, 100}};
    struct Case {
        const char* name;
        platform::Rect other;
        bool intersects;
    };
    // Edges are inclusive, so sharing a single corner point is enough. A negative size extends
    // back from the origin: (150, 150) with -100 by -100 covers 50 to 150 on both axes and
    // overlaps. A rectangle without width still intersects when it lies inside. Any coordinate
    // that is not a number makes the answer false.
    const Case cases[] = {
        {"overlapping", {{50, 50}, {100, 100}}, true},
        {"inside", {{10, 10}, {5, 5}}, true},
        {"measured standardised", {{150, 150}, {-100, -100}}, true},
        {"touching the right edge", {{100, 0}, {10, 10}}, true},
        {"touching the bottom edge", {{0, 100}, {10, 10}}, true},
        {"touching the top edge from above", {{20, -5}, {10, 5}}, true},
        {"touching a corner", {{100, 100}, {10, 10}}, true},
        {"no width, inside", {{10, 10}, {0, 10}}, true},
        {"just beyond the right edge", {{100.5, 0}, {10, 10}}, false},
        {"beside, in line with an edge", {{200, 0}, {10, 10}}, false},
        {"width not a number", {{10, 10}, {nan, 10}}, false},
        {"origin not a number", {{nan, 10}, {10, 10}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rectsIntersect(window, c.other), c.intersects) << c.name;
        // The relation must be symmetric, so neither argument may be treated as the container, and
        // negative or undefined sizes are handled on both sides.
        EXPECT_EQ(rectsIntersect(c.other, window), c.intersects) << c.name << ", swapped";
    }
    // Rectangles of (0,0,10,5) and (0,5,10,5) meet in (0,5,10,0).
    EXPECT_TRUE(rectsIntersect({{0, 0}, {10, 5}}, {{0, 5}, {10, 5}}));
}

TEST(RectGeometry, EdgesAndMiddles) {
    // Spans 10 to 40 across and 20 to 60 down, so the middles are 10 + 15 = 25 and 20 + 20 = 40.
    const platform::Rect rect{{10, 20}, {30, 40}};
    EXPECT_EQ(minX(rect), 10);
    EXPECT_EQ(maxX(rect), 40);
    EXPECT_EQ(midX(rect), 25);
    EXPECT_EQ(minY(rect), 20);
    EXPECT_EQ(maxY(rect), 60);
    EXPECT_EQ(midY(rect), 40);
    EXPECT_EQ(rectCenter(rect), (platform::Point{25, 40}));
    // The same rectangle described from its opposite corner: 40 - 30 = 10 and 60 - 40 = 20. The
    // helpers must give the same edges and positive sizes, so callers need not normalise first.
    const platform::Rect flipped{{40, 60}, {-30, -40}};
    EXPECT_EQ(minX(flipped), 10);
    EXPECT_EQ(minY(flipped), 20);
    EXPECT_EQ(rectWidth(flipped), 30);
    EXPECT_EQ(rectHeight(flipped), 40);
    EXPECT_EQ(midY(flipped), 40);
}

}  // namespace
}  // namespace bridge::test
