// Posted events reach the frontmost application: counters, and Command with
// the layout's paste key pastes the clipboard into the focused field.
#include <gtest/gtest.h>

#include "support/PostedKeys.h"
#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using test::Editor;
using test::addEditor;
using test::postKey;
using SimEvents = test::DesktopTest;

// The field holds "hello world" with "world" selected, which a paste replaces.
Editor helloWorldEditor() { return addEditor("com.example.editor", "hello world", {6, 5}); }

// The key code names a position on the keyboard, so one code can be "v" in one layout and another
// letter in the next. The layout functions are called inside the test, after SetUp has reset the
// desktop.
struct PasteCase {
    const char* name;
    KeyboardLayout (*layout)();
    std::uint16_t keyCode;
    std::uint64_t flags;
    bool pastes;
    KeyboardLayout (*asciiCapable)() = nullptr;  // nothing: the current layout is also the ASCII-capable one
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PasteCase. Without it a failing row is printed as the raw bytes of the struct.
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

class PasteByPostedKey : public ::testing::TestWithParam<PasteCase> {
protected:
    // The layouts and counters of one row would otherwise still be there for the next, and the
    // count of exactly one key press below would fail.
    void SetUp() override { resetDesktop(); }
};

TEST_P(PasteByPostedKey, PastesOnlyWithCommandAndTheLayoutsVKey) {
    const PasteCase& c = GetParam();
    Editor editor = helloWorldEditor();
    desktop().layouts = {c.layout()};
    if (c.asciiCapable) {
        // currentAsciiLayout is an index into layouts. The list was just replaced by a single
        // entry, so the one appended here lands at index 1.
        desktop().layouts.push_back(c.asciiCapable());
        desktop().currentAsciiLayout = 1;
    }
    otherApplicationWritesClipboard("there");

    postKey(c.keyCode, c.flags);
    EXPECT_EQ(fieldText(editor.field), "hello world");  // not delivered yet
    EXPECT_EQ(desktop().counters[EventType::keyDown], 0u);
    sleepFor(0.01);

    // The press is counted whether or not it pastes, which proves for the rows that expect no
    // paste that the key did arrive.
    EXPECT_EQ(desktop().counters[EventType::keyDown], 1u);
    if (c.pastes) {
        EXPECT_EQ(fieldText(editor.field), "hello there");
        // The five units of "there" go in at 6, so the caret stands at 6 + 5 = 11 with nothing
        // selected.
        EXPECT_EQ(fieldSelection(editor.field), (Range{11, 0}));
        EXPECT_EQ(
            std::get<std::string>(*desktop().nodes[editor.field].attributes[platform::Attribute::selectedText].value),
            "");
    } else {
        EXPECT_EQ(fieldText(editor.field), "hello world");
        EXPECT_EQ(fieldSelection(editor.field), (Range{6, 5}));
    }
}

// Key 9 is "v" on the US layout, key 47 on Dvorak. DvorakCommandQwerty goes by the US positions
// while Command is held, so there 9 pastes and 47 does not. In the last row the ASCII-capable
// layout must not be consulted, because Dvorak has a "v" of its own. The names become test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PasteByPostedKey,
    ::testing::Values(PasteCase{"UsV", usLayout, 9, flagCommand, true},
                      PasteCase{"UsVWithoutCommand", usLayout, 9, 0, false},
                      PasteCase{"UsVWithFn", usLayout, 9, flagSecondaryFn, false},
                      PasteCase{"UsOtherKey", usLayout, 8, flagCommand, false},
                      PasteCase{"DvorakV", dvorakLayout, 47, flagCommand, true},
                      PasteCase{"DvorakQwertyPosition", dvorakLayout, 9, flagCommand, false},
                      PasteCase{"DvorakCommandQwertyV", dvorakCommandQwertyLayout, 9, flagCommand, true},
                      PasteCase{"DvorakCommandQwertyDvorakV", dvorakCommandQwertyLayout, 47, flagCommand, false},
                      PasteCase{"NoV", layoutWithoutV, 9, flagCommand, false},
                      // Command shortcuts of a layout without "v" go by the ASCII-capable layout.
                      PasteCase{"NoVAsciiCapableV", layoutWithoutV, 9, flagCommand, true, usLayout},
                      PasteCase{"DvorakIgnoresAsciiCapable", dvorakLayout, 9, flagCommand, false, usLayout}),
    [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

// A terminal's screen hands Command+V to the program inside it and pastes on
// Command+Shift+V; an ordinary field pastes either way.
TEST_F(SimEvents, TerminalPastesOnlyWithShift) {
    struct Case {
        const char* role;
        std::uint64_t flags;
        const char* text;
    };
    for (const Case& c : {Case{"AXTerminal", flagCommand, "hello world"},
                          Case{"AXTerminal", flagCommand | flagShift, "hello there"},
                          Case{"AXTextArea", flagCommand | flagShift, "hello there"}}) {
        // A case changes the field's role and may change its text, so the next one needs a fresh
        // desktop.
        resetDesktop();
        Editor editor = helloWorldEditor();
        setValue(editor.field, platform::Attribute::role, std::string(c.role));
        otherApplicationWritesClipboard("there");
        postKey(9, c.flags);
        advance(0.01);
        EXPECT_EQ(fieldText(editor.field), c.text) << c.role << " " << c.flags;
    }
}

TEST_F(SimEvents, PasteReplacesTheSelectionInUtf16Units) {
    Editor editor = addEditor();
    // The emoji takes four bytes in UTF-8 but two UTF-16 units, so the range {2, 1} selects just
    // "a". The literal is split because "a" and "b" are hex digits and would be read as part of
    // the escape before them.
    NodeId field = addTextField(editor.pid, editor.window, "emoji", "AXTextField", "\xF0\x9F\x98\x80" "ab", Range{2, 1},
                                Rect{{0, 0}, {10, 10}});
    focus(editor.pid, editor.window, field);
    otherApplicationWritesClipboard("\xC3\xA9");
    postKey(9, flagCommand);
    advance(0.01);
    EXPECT_EQ(fieldText(field), "\xF0\x9F\x98\x80\xC3\xA9" "b");
    // The pasted "é" is two bytes but one unit, so the caret is at 2 + 1 = 3; counting bytes would
    // give 6.
    EXPECT_EQ(fieldSelection(field), (Range{3, 0}));
}

TEST_F(SimEvents, PasteReplacesIllFormedBytesAsTheWireWriterDoes) {
    Editor editor = helloWorldEditor();
    otherApplicationWritesClipboard("\xE0\x80\x80!");  // an overlong form: three maximal subparts
    postKey(9, flagCommand);
    advance(0.01);
    // Each of the three bytes becomes its own U+FFFD, which is one UTF-16 unit though three bytes
    // long. The caret is therefore at 6 + 3 + 1 = 10.
    EXPECT_EQ(fieldText(editor.field), "hello \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
    EXPECT_EQ(fieldSelection(editor.field), (Range{10, 0}));
}

TEST_F(SimEvents, PasteGoesToTheFrontmostApplicationAtDelivery) {
    Editor editor = helloWorldEditor();
    Application other;
    other.pid = 600;
    addApplication(other);
    otherApplicationWritesClipboard("x");
    postKey(9, flagCommand);
    setFrontmost(600);  // the user switched before the event arrived
    advance(0.01);
    // The editor was in front when the key was posted, but that does not count: the key went to
    // process 600, which has no field to paste into.
    EXPECT_EQ(fieldText(editor.field), "hello world");
}

TEST_F(SimEvents, PostedEventsAreRecordedWithTheirTimeAndFlags) {
    addEditor();
    postKey(9, flagCommand);
    std::optional<Event> move = createMouseEvent(std::nullopt, EventType::mouseMoved, Point{5, 6}, 0);
    postEvent(EventTap::hid, *move);
    advance(0.01);

    ASSERT_EQ(desktop().postedEvents.size(), 3u);
    EXPECT_EQ(desktop().postedEvents[0].event.type, EventType::keyDown);
    EXPECT_EQ(desktop().postedEvents[1].event.type, EventType::keyUp);
    EXPECT_EQ(desktop().postedEvents[1].event.flags, flagCommand);
    EXPECT_EQ(desktop().postedEvents[0].event.sourceState, EventSourceState::combinedSession);
    // The time is that of posting: the clock has moved on by 0.01 since, and the record still says
    // 1000.
    EXPECT_DOUBLE_EQ(desktop().postedEvents[2].at, 1000.0);
    EXPECT_EQ(desktop().pointer, (Point{5, 6}));
    // A "post" entry gives the type, the key code and the flags in hex: 10 and 11 are key down and
    // up, 5 is a mouse move, and 0x100000 is Command.
    EXPECT_TRUE(test::calledInOrder(desktop().calls, {"eventSource", "keyEvent 9 down", "post 10 9 0x100000",
                                                         "keyEvent 9 up", "post 11 9 0x100000", "mouseEvent 5",
                                                         "post 5 0 0x0"}));
}

TEST_F(SimEvents, CountersCountDownsAndWrap) {
    desktop().counters[EventType::leftMouseDown] = 0xFFFFFFFFu;
    userClicks();
    userClicks(EventType::otherMouseDown);
    userTypes(u"h\U0001F600");  // two key presses
    userPressesKey();
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown), 0u);
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::otherMouseDown), 1u);
    // One press for "h", one for the emoji although it is two UTF-16 units, and one from
    // userPressesKey.
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown), 3u);
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::rightMouseDown), 0u);
}

TEST_F(SimEvents, UserTypingGoesIntoTheFocusedField) {
    Editor editor = helloWorldEditor();
    userTypes(u"there");
    EXPECT_EQ(fieldText(editor.field), "hello there");
    EXPECT_EQ(fieldSelection(editor.field), (Range{11, 0}));
}

TEST_F(SimEvents, UnavailableSourcesAndEventsGiveNothing) {
    desktop().eventSourcesAvailable = false;
    desktop().keyboardEventsAvailable = false;
    desktop().mouseEventsAvailable = false;
    desktop().pointerEventAvailable = false;
    EXPECT_EQ(createEventSource(EventSourceState::combinedSession), std::nullopt);
    EXPECT_EQ(createKeyboardEvent(std::nullopt, 9, true), std::nullopt);
    EXPECT_EQ(createMouseEvent(std::nullopt, EventType::leftMouseDown, Point{}, 0), std::nullopt);
    EXPECT_EQ(pointerLocation(), std::nullopt);
    // Warping needs no event, so it still works with all four switched off. The result is read
    // from the desktop itself because pointerLocation gives nothing here.
    warpPointer(Point{3, 4});
    EXPECT_EQ(desktop().pointer, (Point{3, 4}));
}

}  // namespace
}  // namespace bridge::sim
