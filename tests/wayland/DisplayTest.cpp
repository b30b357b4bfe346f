// The wlroots display server's half of the backend, in the private Wayland
// desktop (sway headless) against other Wayland clients: wl-clipboard's
// wl-copy and wl-paste, and the GTK fixture editor running natively.
#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/Events.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"
#include "platform/linux/wlroots/Wlroots.h"
#include "support/FixtureApp.h"
#include "support/PostedKeys.h"
#include "support/PrivateDesktop.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

using platform::Bytes;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("wayland"));

std::string noise(std::size_t size) {
    std::mt19937 random(11);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

// What wl-paste reads of `type`; the bridge's connection is served meanwhile,
// since it may be the one that must write the data.
std::optional<std::string> pasted(const std::string& type) {
    return outputOf({programPath("wl-paste"), "--no-newline", "--type", type}, [](int fd) {
        for (;;) {
            platform::wayland::serve();
            std::vector<pollfd> waiting = platform::wayland::waitSet({{fd, POLLIN, 0}});
            if (::poll(waiting.data(), waiting.size(), 5000) <= 0 || waiting[0].revents) return;
        }
    });
}

using wayland::Copier;

class WaylandDisplay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::wlroots::missingPieces(), ""); }
};

// Data-control reads another client's copy without focus, every byte of a
// large one, and tells its change from our own writes.
TEST_F(WaylandDisplay, AnotherClientsLargeCopyIsReadWhole) {
    const std::int64_t before = platform::clipboardChangeCount();
    const std::string image = noise(3 * 1024 * 1024);
    Copier copier(image, "image/png");

    ASSERT_TRUE(platform::wayland::serveUntil([&] { return platform::clipboardChangeCount() != before; }, 5.0));
    EXPECT_EQ(platform::clipboardItemTypes(0), (std::vector<std::string>{"image/png"}));
    const std::optional<Bytes> read = platform::clipboardItemData(0, "image/png");
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == Bytes(image.begin(), image.end())) << "read " << read->size() << " bytes";
}

// A GTK text view's copy offers its in-process buffer type beside the text
// (a pointer into the application) and SAVE_TARGETS: neither is listed.
TEST_F(WaylandDisplay, AGtkCopyIsReadWithoutItsInProcessType) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}).contains("ok"));
    ASSERT_TRUE(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}).contains("ok"));
    ASSERT_TRUE(wayland::inFront(editor));
    const std::int64_t before = platform::clipboardChangeCount();
    wayland::pressKey(XKB_KEY_c, {XKB_MOD_NAME_CTRL});

    ASSERT_TRUE(platform::wayland::serveUntil([&] { return platform::clipboardChangeCount() != before; }, 5.0));
    const std::optional<std::vector<std::string>> types = platform::clipboardItemTypes(0);
    ASSERT_TRUE(types);
    EXPECT_NE(std::find(types->begin(), types->end(), std::string(platform::plainTextType)), types->end());
    EXPECT_EQ(std::find(types->begin(), types->end(), "GTK_TEXT_BUFFER_CONTENTS"), types->end());
    // Asked for, it answers nothing: a save would wait for it in vain.
    EXPECT_EQ(std::find(types->begin(), types->end(), "SAVE_TARGETS"), types->end());
    EXPECT_EQ(platform::clipboardString(platform::plainTextType), "world");
}

// What we write is served to other clients, large data included (the reader
// takes it a pipe's worth at a time), plain text under every text type, and
// the concealed marker as the password managers' hint.
TEST_F(WaylandDisplay, OurWritesAreServedToOtherClients) {
    const std::string image = noise(2 * 1024 * 1024);
    const std::int64_t before = platform::clipboardChangeCount();
    ASSERT_TRUE(platform::clipboardWriteItems(
        {platform::ClipboardItemContent{{{std::string(platform::plainTextType), Bytes{'h', 'i'}},
                                         {"image/png", Bytes(image.begin(), image.end())},
                                         {"org.nspasteboard.ConcealedType", Bytes{}}}}}));
    EXPECT_EQ(platform::clipboardChangeCount(), before);

    for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) EXPECT_EQ(pasted(type), "hi") << type;
    EXPECT_EQ(pasted("image/png"), image);
    EXPECT_EQ(pasted("x-kde-passwordManagerHint"), "");
    EXPECT_EQ(platform::clipboardChangeCount(), before);
}

// The fixture editor, focused through sway, takes Control+V from our virtual
// keyboard (the whole keymap uploaded, the modifier sent with the key).
TEST_F(WaylandDisplay, PasteKeyReachesTheWindowSwayFocused) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}).contains("ok"));
    ASSERT_TRUE(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}).contains("ok"));
    std::optional<platform::sway::Window> window;
    ASSERT_TRUE(eventually([&] {
        for (const platform::sway::Window& candidate : platform::sway::windows())
            if (candidate.pid == editor.pid()) window = candidate;
        return window.has_value();
    }));
    EXPECT_EQ(window->appId, "app.lyrlyr.fixtureeditor");
    EXPECT_GT(window->content.width, 0);
    ASSERT_TRUE(platform::sway::focus(window->id));
    ASSERT_TRUE(eventually([&] { return editor.state()["active"] == true; }));
    EXPECT_EQ(platform::sway::focusedWindow().value_or(platform::sway::Window{}).pid, editor.pid());

    ASSERT_TRUE(platform::clipboardSetString("there", platform::plainTextType));
    test::postKey(55, platform::flagCommand);

    EXPECT_TRUE(eventually([&] {
        platform::wayland::serve();
        return editor.state()["text"] == "hello there";
    })) << editor.state().dump();
}

// The user types in Dvorak, whose key in the place of the U.S. "v" types
// "k": the application reads our paste key with our own keymap all the same.
TEST_F(WaylandDisplay, PasteKeyPastesAfterTheUserTypedInAnotherLayout) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(wayland::inFront(editor));
    ASSERT_TRUE(wayland::userLayout(wayland::user(), "dvorak"));
    wayland::pressKey(XKB_KEY_a);
    ASSERT_TRUE(eventually([&] { return editor.state()["text"] == "a"; })) << editor.state().dump();
    ASSERT_TRUE(platform::clipboardSetString("b", platform::plainTextType));

    test::postKey(55, platform::flagCommand);

    EXPECT_TRUE(eventually([&] {
        platform::wayland::serve();
        return editor.state()["text"] == "ab";
    })) << editor.state().dump();
    wayland::userLayout(wayland::user(), "us");
}

// Our click lands where sway shows the window: a floating window away from
// the origin, its lower field clicked by its place on the screen.
TEST_F(WaylandDisplay, ClickLandsAtTheScreenPointSwayShows) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(wayland::inFront(editor));
    ASSERT_EQ(editor.state()["focus"], "text");
    const std::optional<platform::sway::Window> window = wayland::windowOf(editor.pid());
    ASSERT_TRUE(window);
    ASSERT_GT(window->content.x, 0) << "the window is at the origin, where a wrong offset would not show";
    // The entry fills the window's lowest 34 pixels.
    const platform::Point point{double(window->content.x + window->content.width / 2),
                                double(window->content.y + window->content.height - 12)};
    const std::optional<platform::EventSource> source =
        platform::createEventSource(platform::EventSourceState::combinedSession);
    for (platform::EventType type : {platform::EventType::leftMouseDown, platform::EventType::leftMouseUp}) {
        std::optional<platform::Event> click = platform::createMouseEvent(source, type, point, 0);
        ASSERT_TRUE(click);
        platform::postEvent(platform::EventTap::hid, *click);
    }
    EXPECT_TRUE(eventually([&] { return editor.state()["focus"] == "entry"; })) << editor.state().dump();
    EXPECT_EQ(platform::pointerLocation(), point);
}

// GTK on Wayland answers extents within its window (every frame at 0,0):
// positions on the screen are sway's place of the window plus them.
TEST_F(WaylandDisplay, PositionsAreOnTheScreenWhereSwayShowsTheWindow) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(wayland::inFront(editor));
    const std::optional<platform::sway::Window> shown = wayland::windowOf(editor.pid());
    ASSERT_TRUE(shown);
    ASSERT_GT(shown->content.x, 0) << "the window is at the origin, where window and screen agree";
    const platform::Element application = platform::applicationElement(editor.pid());
    platform::setMessagingTimeout(application, 0.5f);
    std::optional<platform::Element> field;
    ASSERT_TRUE(eventually([&] {
        const platform::AttributeRead read = platform::copyAttributeValue(application, platform::Attribute::focusedUIElement);
        if (read.value && std::holds_alternative<platform::Element>(*read.value)) field = std::get<platform::Element>(*read.value);
        return field.has_value();
    }));
    const platform::AttributeRead window = platform::copyAttributeValue(*field, platform::Attribute::window);
    ASSERT_TRUE(window.value && std::holds_alternative<platform::Element>(*window.value));
    const platform::AttributeRead framePosition =
        platform::copyAttributeValue(std::get<platform::Element>(*window.value), platform::Attribute::position);
    ASSERT_TRUE(framePosition.value && std::holds_alternative<platform::Point>(*framePosition.value));
    EXPECT_EQ(std::get<platform::Point>(*framePosition.value),
              (platform::Point{double(shown->content.x), double(shown->content.y)}));
    const platform::AttributeRead fieldPosition = platform::copyAttributeValue(*field, platform::Attribute::position);
    ASSERT_TRUE(fieldPosition.value && std::holds_alternative<platform::Point>(*fieldPosition.value));
    const platform::Point inside = std::get<platform::Point>(*fieldPosition.value);
    EXPECT_GE(inside.x, double(shown->content.x));
    EXPECT_GT(inside.y, double(shown->content.y)) << "the text view lies below the menu bar";
    EXPECT_LT(inside.y, double(shown->content.y + shown->content.height));
}

// No protocol counts the user's presses: two readings never agree, so a
// check that needs them refuses instead of trusting a count that saw nothing.
TEST_F(WaylandDisplay, CountersNeverVouchForAQuietUser) {
    using platform::EventSourceState;
    using platform::EventType;
    const std::uint32_t first = platform::eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
    const std::uint32_t second = platform::eventSourceCounter(EventSourceState::combinedSession, EventType::keyDown);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace bridge::testing
