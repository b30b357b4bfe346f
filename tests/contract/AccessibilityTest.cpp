// The accessibility service as every desktop must answer it.
#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "World.h"

namespace bridge::world {
namespace {

using namespace platform;
using AccessibilityContract = Contract;

// True when `wanted` lies in the tree below `root` (within a few hundred elements).
bool holds(const Element& root, const Element& wanted) {
    // The root is queued too, so an element counts as held by itself.
    std::deque<Element> queue{root};
    // The limit of 500 visits ends the search even in a huge tree or one that loops, so false can
    // also mean the element was not reached.
    for (int visits = 0; !queue.empty() && visits < 500; ++visits) {
        // Copied before the pop, which destroys the queue's own element.
        Element next = queue.front();
        queue.pop_front();
        if (sameElement(next, wanted)) return true;
        // An element whose children cannot be read is treated as a leaf, and the search goes on
        // with the rest of the queue.
        if (auto children = readAs<ElementList>(next, Attribute::children))
            queue.insert(queue.end(), children->begin(), children->end());
    }
    return false;
}

TEST_F(AccessibilityContract, ApplicationElementOfAnUnknownProcessFailsButKnowsItsPid) {
    const ProcessId nobody = unusedPid();
    // Making the element succeeds for any pid; the missing process shows only when an attribute is
    // read.
    Element application = applicationElement(nobody);

    AttributeRead focused = copyAttributeValue(application, Attribute::focusedUIElement);
    EXPECT_EQ(focused.code, axCannotComplete);
    EXPECT_FALSE(focused.value);
    // Only failure is required here, while the focused element above must fail with one particular
    // code.
    EXPECT_NE(copyAttributeValue(application, Attribute::windows).code, axSuccess);
    EXPECT_EQ(elementPid(application), nobody);
    // Two handles made separately for one pid are equal, so equality does not depend on sharing a
    // handle or on a living process.
    EXPECT_TRUE(sameElement(application, applicationElement(nobody)));
    EXPECT_FALSE(sameElement(application, applicationElement(nobody + 1)));
}

TEST_F(AccessibilityContract, EditorShowsItsFocusedFieldWindowAndText) {
    // The selection starts at offset 6 and is 5 long, which is "world" in "hello world".
    Application editor = startEditor("hello world", {6, 5});
    EXPECT_TRUE(isProcessTrusted());

    Element system = systemWideElement();
    std::optional<Element> application = readAs<Element>(system, Attribute::focusedApplication);
    ASSERT_TRUE(application);
    EXPECT_EQ(elementPid(*application), editor.pid);
    std::optional<Element> field = readAs<Element>(*application, Attribute::focusedUIElement);
    ASSERT_TRUE(field);
    // The focused field is reached by two routes, through the application and directly from the
    // desktop-wide element, and both must lead to the same element.
    std::optional<Element> systemField = readAs<Element>(system, Attribute::focusedUIElement);
    ASSERT_TRUE(systemField);
    EXPECT_TRUE(sameElement(*field, *systemField));
    EXPECT_EQ(elementPid(*field), editor.pid);

    // A failed read gives an empty optional, which is unequal to the expected value, so these
    // comparisons need no separate check. Sizes and elements are asserted first because they are
    // dereferenced.
    EXPECT_EQ(readAs<std::string>(*field, Attribute::role), std::string(roleTextArea));
    EXPECT_EQ(readAs<std::string>(*field, Attribute::value), "hello world");
    EXPECT_EQ(readAs<Range>(*field, Attribute::selectedTextRange), (Range{6, 5}));
    EXPECT_EQ(readAs<std::string>(*field, Attribute::selectedText), "world");
    EXPECT_EQ(readAs<bool>(*field, Attribute::focused), true);
    std::optional<Size> fieldSize = readAs<Size>(*field, Attribute::size);
    ASSERT_TRUE(fieldSize);
    EXPECT_GT(fieldSize->width, 0);
    EXPECT_GT(fieldSize->height, 0);
    // Only readability is checked, since where the window lies is up to the desktop.
    EXPECT_TRUE(readAs<Point>(*field, Attribute::position));

    std::optional<Element> window = readAs<Element>(*application, Attribute::focusedWindow);
    ASSERT_TRUE(window);
    // Asks from the field upwards; the answer must match the window the application reports as
    // focused.
    std::optional<Element> fieldsWindow = readAs<Element>(*field, Attribute::window);
    ASSERT_TRUE(fieldsWindow);
    EXPECT_TRUE(sameElement(*window, *fieldsWindow));
    EXPECT_FALSE(sameElement(*window, *field));
    EXPECT_EQ(readAs<std::string>(*window, Attribute::role), std::string(roleWindow));
    EXPECT_EQ(readAs<bool>(*window, Attribute::main), true);
    EXPECT_EQ(readAs<bool>(*window, Attribute::minimized), false);
    std::optional<Size> windowSize = readAs<Size>(*window, Attribute::size);
    ASSERT_TRUE(windowSize);
    EXPECT_GT(windowSize->width, 0);
    EXPECT_GT(windowSize->height, 0);
    EXPECT_TRUE(readAs<std::int64_t>(*window, Attribute::windowNumber));
    // Checks the way down as well: the field must be reachable through the children of its window.
    EXPECT_TRUE(holds(*window, *field));
    std::optional<ElementList> windows = readAs<ElementList>(*application, Attribute::windows);
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_TRUE(sameElement(windows->front(), *window));
}

// A timeout set on one copy of a handle bounds the requests made through
// every copy of it. The window's position is read: it changes with the
// window, so a desktop asks the application for it each time, where its role
// may be answered from what the desktop already knows.
TEST_F(AccessibilityContract, TimeoutIsSharedByTheCopiesOfAHandle) {
    Application editor = startEditor("hello", {5, 0});
    std::optional<Element> window = readAs<Element>(applicationElement(editor.pid), Attribute::focusedWindow);
    ASSERT_TRUE(window);
    Element copy = *window;
    // Set on the copy while the read below goes through the original, so a timeout kept per copy
    // would not apply to it.
    setMessagingTimeout(copy, 0.1f);
    // The stall is much longer than the timeout, which lets the waiting time show which of the two
    // ended the read.
    stall(editor, 0.6);
    const double before = systemUptime();

    AttributeRead position = copyAttributeValue(*window, Attribute::position);

    const double waited = systemUptime() - before;
    EXPECT_EQ(position.code, axCannotComplete);
    // The small allowance absorbs rounding in the clock. A wait of 0.6 s or more would mean the
    // read had lasted as long as the stall.
    EXPECT_GE(waited, 0.1 - 1e-6);
    EXPECT_LT(waited, 0.6);
}

TEST_F(AccessibilityContract, ElementsOfAnApplicationThatQuitAreInvalid) {
    Application editor = startEditor("hello", {5, 0});
    Element application = applicationElement(editor.pid);
    // Both handles must be obtained while the editor still runs, because the test is about handles
    // that outlive their application.
    std::optional<Element> field = readAs<Element>(application, Attribute::focusedUIElement);
    ASSERT_TRUE(field);

    quit(editor);

    EXPECT_EQ(copyAttributeValue(*field, Attribute::value).code, axInvalidUIElement);
    EXPECT_EQ(copyAttributeValue(application, Attribute::windows).code, axInvalidUIElement);
    // A handle made after the quit answers like one for an unknown process, with a different code
    // from the handles made before it.
    EXPECT_EQ(copyAttributeValue(applicationElement(editor.pid), Attribute::windows).code, axCannotComplete);
    // The pid can still be asked of an element whose application is gone.
    EXPECT_EQ(elementPid(*field), editor.pid);
}

}  // namespace
}  // namespace bridge::world
