// Posting input, the paste key of the current XKB layout, and the counters,
// against a GTK text entry on the private desktop.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "delivery/PasteKey.h"
#include "support/X11Clients.h"
#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/Events.h"
#include "platform/KeyboardLayouts.h"
#include "platform/RunLoop.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

using namespace platform;

// setxkbmap with these arguments, then the keyboard's group locked to `group`.
void useLayout(const std::vector<std::string>& arguments, int group = 0) {
    ASSERT_EQ(runProcess("/usr/bin/setxkbmap", arguments, "").status, 0);
    Display* display = testDisplay();
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(display, False);
    runLoopFor(0.02);
}

void postKey(std::uint16_t key, std::uint64_t flags) {
    for (bool down : {true, false}) {
        auto event = createKeyboardEvent(createEventSource(EventSourceState::combinedSession), key, down);
        ASSERT_TRUE(event);
        setEventFlags(*event, flags);
        postEvent(EventTap::hid, *event);
    }
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> setxkbmap;
    int group;
    std::uint16_t pasteKey;
};

class PasteKey : public ::testing::TestWithParam<LayoutCase> {
protected:
    void TearDown() override { useLayout({"us"}); }
};

// The key labelled V is 55; Dvorak types "v" on the key labelled the full
// stop (60); with Russian current, the US group beside it gives the key.
TEST_P(PasteKey, APostedPasteReachesTheEditor) {
    useLayout(GetParam().setxkbmap, GetParam().group);
    const std::optional<std::uint16_t> key = pasteKeyCode();
    ASSERT_EQ(key, GetParam().pasteKey);

    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    // Shown without a user's event, the window was not given the focus: it is
    // activated as the bridge activates applications.
    ASSERT_TRUE(eventually([&] {
        activateApplication(editor.pid(), ActivationOptions::ignoringOtherApps);
        return editor.state()["active"] == true;
    }));

    const std::string text = std::string("pasted under ") + GetParam().name;
    ASSERT_TRUE(clipboardSetString(text, plainTextType));
    postKey(*key, flagCommand);
    EXPECT_TRUE(eventually([&] {
        runLoopFor(0.005);
        return editor.state()["text"] == text;
    })) << editor.state().dump();
}

INSTANTIATE_TEST_SUITE_P(Layouts, PasteKey,
                         ::testing::Values(LayoutCase{"us", {"us"}, 0, 55}, LayoutCase{"dvorak", {"dvorak"}, 0, 60},
                                           LayoutCase{"russian_then_us", {"-layout", "ru,us"}, 0, 55}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasteKeyRefusal, ALayoutWithoutVHasNoPasteKey) {
    useLayout({"ru"});
    EXPECT_EQ(pasteKeyCode(), std::nullopt);
    useLayout({"us"});
    EXPECT_EQ(pasteKeyCode(), 55);
}

// Another client presses while the bridge posts its own keys and clicks: the
// counters count the other client's presses only, and no wheel turns.
TEST(Counters, CountOtherClientsPressesAndNotTheBridgesOwn) {
    const std::uint32_t keysBefore = eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
    const std::uint32_t leftBefore = eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown);
    const std::uint32_t otherBefore = eventSourceCounter(EventSourceState::combinedSession, EventType::otherMouseDown);

    postKey(55, flagCommand);  // Control and V: two presses of ours
    for (EventType type : {EventType::leftMouseDown, EventType::leftMouseUp})
        if (auto click = createMouseEvent(createEventSource(EventSourceState::combinedSession), type, Point{5, 5}, 0))
            postEvent(EventTap::hid, *click);

    Display* other = testDisplay();
    const KeyCode shift = XKeysymToKeycode(other, XK_Shift_L);
    XTestFakeKeyEvent(other, shift, True, CurrentTime);
    XTestFakeKeyEvent(other, shift, False, CurrentTime);
    // A click of a side button and two wheel turns (a right or middle click
    // would open the window manager's menus on the root).
    for (unsigned int button : {8u, 4u, 5u}) {
        XTestFakeButtonEvent(other, button, True, CurrentTime);
        XTestFakeButtonEvent(other, button, False, CurrentTime);
    }
    XSync(other, False);

    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown) - keysBefore, 1u);
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::leftMouseDown) - leftBefore, 0u);
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::otherMouseDown) - otherBefore, 1u);
}

TEST(Counters, KeyCodesOutsideTheServersRangeAreNotPosted) {
    const std::uint32_t before = eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
    postKey(0, 0);
    postKey(4, flagCommand);
    EXPECT_EQ(eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown), before);
}

TEST(Pointer, WarpsAndReads) {
    warpPointer(Point{321, 123});
    EXPECT_EQ(pointerLocation(), (Point{321, 123}));
    auto move = createMouseEvent(createEventSource(EventSourceState::combinedSession), EventType::mouseMoved, Point{40, 50}, 0);
    ASSERT_TRUE(move);
    postEvent(EventTap::hid, *move);
    EXPECT_EQ(pointerLocation(), (Point{40, 50}));
}

}  // namespace
}  // namespace bridge::testing
