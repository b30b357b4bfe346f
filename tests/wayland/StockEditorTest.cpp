// Stock GTK 3 applications of Debian's running natively on sway. Mousepad: the
// user selects a word with the keyboard, the host captures it through
// bridge-wayland and delivers its result over it, and the user's clipboard
// comes back byte for byte. What mousepad's text view says over AT-SPI is the
// truth.
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "platform/Accessibility.h"
#include "support/Subprocess.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

using nlohmann::json;

// The program's one desktop is DeliverTest.cpp's.

json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

std::string pasted(const std::string& type) {
    return outputOf({programPath("wl-paste"), "--no-newline", "--type", type}).value_or("<nothing>");
}

// A program of Debian's, stopped by its process id.
struct Program {
    explicit Program(const std::vector<std::string>& argv) { pid = detail::startChild(argv, input, output, nullptr, true); }
    ~Program() {
        detail::endChild(pid, milliseconds(0));
        ::close(input);
        ::close(output);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

// The text of the application's focused element, as AT-SPI says.
std::optional<std::string> focusedText(pid_t pid) {
    const platform::Element application = platform::applicationElement(pid);
    platform::setMessagingTimeout(application, 0.5f);
    const platform::AttributeRead field = platform::copyAttributeValue(application, platform::Attribute::focusedUIElement);
    if (field.code != platform::axSuccess || !field.value || !std::holds_alternative<platform::Element>(*field.value))
        return std::nullopt;
    const platform::AttributeRead value =
        platform::copyAttributeValue(std::get<platform::Element>(*field.value), platform::Attribute::value);
    if (value.code != platform::axSuccess || !value.value || !std::holds_alternative<std::string>(*value.value))
        return std::nullopt;
    return std::get<std::string>(*value.value);
}

TEST(Mousepad, TheUsersSelectionIsReplacedAndTheClipboardComesBack) {
    const std::string program = programPath("mousepad");
    if (program.empty()) GTEST_SKIP() << "mousepad is not installed (scripts/setup installs it)";
    const std::string file = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/note.txt";
    std::ofstream(file) << "hello world";
    std::mt19937 random(3);
    std::string image(200'000, '\0');
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    wayland::Copier users(image, "image/png");

    Program editor({program, "--disable-server", file});
    std::optional<platform::sway::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = wayland::windowOf(editor.pid)).has_value(); }, milliseconds(15000)));
    ASSERT_TRUE(wayland::user().keyboard && platform::sway::focus(window->id));
    ASSERT_TRUE(eventually([&] { return focusedText(editor.pid) == "hello world"; }, milliseconds(10000)));
    // The user selects the last word.
    wayland::pressKey(XKB_KEY_End, {XKB_MOD_NAME_CTRL});
    wayland::pressKey(XKB_KEY_Left, {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_SHIFT});

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    json target;
    eventually([&] {
        target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        return target.value("selection", "") == "world";
    });
    ASSERT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(target.value("pid", 0), editor.pid) << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(editor.pid) == "hello there"; })) << focusedText(editor.pid).value_or("?");
    EXPECT_TRUE(pasted("image/png") == image) << "the user's image came back altered";
    EXPECT_EQ(bridge.finish(), 0);
}

// xfce4-terminal natively on sway: a one-line text is pasted with
// Control+Shift+V and shows on the screen (cat echoes it); a text with a line
// break is refused.
TEST(Terminal, OneLinePastedMultiLineRefused) {
    const std::string program = programPath("xfce4-terminal");
    if (program.empty()) GTEST_SKIP() << "xfce4-terminal is not installed (scripts/setup installs it)";
    Program terminal({program, "--disable-server", "--command=/bin/sh -c 'echo pick this; exec cat'"});
    std::optional<platform::sway::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = wayland::windowOf(terminal.pid)).has_value(); }, milliseconds(15000)));
    ASSERT_TRUE(wayland::user().keyboard && platform::sway::focus(window->id));
    ASSERT_TRUE(eventually([&] { return focusedText(terminal.pid).value_or("").rfind("pick this\n", 0) == 0; },
                           milliseconds(10000)))
        << focusedText(terminal.pid).value_or("?");

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json capture = {{"action", "target"}, {"selection", true}};
    json target = askBridge(bridge, capture);
    ASSERT_EQ(target.value("role", ""), "AXTerminal") << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "one\ntwo"}, {"target", target}}),
              (json{{"error", terminalControlCharacterMessage}}));
    target = askBridge(bridge, capture);
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(terminal.pid).value_or("").rfind("pick this\nthere", 0) == 0; }))
        << focusedText(terminal.pid).value_or("?");
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing
