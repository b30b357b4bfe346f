// Stock editors of Debian's running natively under KWin: KWrite (Qt 5 and
// KTextEditor) and Mousepad (GTK 3). The user selects a word with the
// keyboard, the host captures it through bridge-kde and delivers its result
// over it, and the user's clipboard comes back byte for byte. What the
// editor's text view says over AT-SPI is the truth.
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "platform/Accessibility.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/KdeUser.h"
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

struct StockEditor {
    const char* name;
    std::vector<std::string> arguments;  // before the file's path
};

class StockEditors : public ::testing::TestWithParam<StockEditor> {};

TEST_P(StockEditors, TheUsersSelectionIsReplacedAndTheClipboardComesBack) {
    const std::string program = programPath(GetParam().name);
    if (program.empty()) GTEST_SKIP() << GetParam().name << " is not installed (scripts/setup installs it)";
    const std::string file = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/note.txt";
    std::ofstream(file) << "hello world";
    std::mt19937 random(3);
    std::string image(200'000, '\0');
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    wayland::Copier users(image, "image/png");

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    argv.push_back(file);
    Program editor(argv);
    std::optional<platform::kwin::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = kde::windowOf(editor.pid)).has_value(); }, milliseconds(20000)));
    ASSERT_TRUE(platform::kwin::activate(window->number));
    ASSERT_TRUE(eventually([&] { return focusedText(editor.pid).value_or("").rfind("hello world", 0) == 0; },
                           milliseconds(10000)))
        << focusedText(editor.pid).value_or("?");
    // The user selects the last word.
    kde::pressKey(XKB_KEY_Home, {KEY_LEFTCTRL});
    kde::pressKey(XKB_KEY_End);
    kde::pressKey(XKB_KEY_Left, {KEY_LEFTCTRL, KEY_LEFTSHIFT});

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    json target;
    eventually([&] {
        target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        return target.value("selection", "") == "world";
    });
    ASSERT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(target.value("pid", 0), editor.pid) << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(editor.pid).value_or("").rfind("hello there", 0) == 0; }))
        << focusedText(editor.pid).value_or("?");
    EXPECT_TRUE(pasted("image/png") == image) << "the user's image came back altered";
    EXPECT_EQ(bridge.finish(), 0);
}

const StockEditor stockEditors[] = {
    {"kwrite", {}},
    {"mousepad", {"--disable-server"}},
};

INSTANTIATE_TEST_SUITE_P(Debian, StockEditors, ::testing::ValuesIn(stockEditors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::testing
