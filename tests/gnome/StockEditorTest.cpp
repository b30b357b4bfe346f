// Debian's GNOME editors running natively on a headless GNOME Shell: the user
// selects a word with the keyboard, the host captures it through bridge-gnome
// and delivers its result over it, and the user's clipboard comes back, also
// after the bridge exits. What the editor's text view says over AT-SPI is the
// truth.
#include <fstream>
#include <string>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Accessibility.h"
#include "platform/linux/gnome/Shell.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

using nlohmann::json;

// The program's one desktop is DeliverTest.cpp's.

json askBridge(LiveProcess& bridge, const json& request) {
    // The last argument turns parse exceptions off: a reply that is not JSON becomes a discarded
    // value, which equals no expected object.
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

// Owns the child process and both pipe ends. A copy would end the same process and close the same
// descriptors a second time, so copying is deleted.
struct Program {
    // The call stands in the body because pid is declared first: in an initializer for pid, the
    // defaults of input and output would run afterwards and overwrite the descriptors with -1.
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

// Asks the application for its focused element, then that element for its value. A failed read, or
// a value of another type, gives nullopt, so callers can poll while the editor is still starting.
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

// A key with modifiers held, through the shell's seat, as the user types it.
void press(std::uint32_t key, const std::vector<std::uint32_t>& modifiers) {
    // Modifiers go down in the order given and come up in reverse, around the key: Ctrl, Shift,
    // Left down, Left up, Shift, Ctrl. One left down would alter the keys that follow.
    for (std::uint32_t modifier : modifiers) platform::gnome::key(modifier, true);
    platform::gnome::key(key, true);
    platform::gnome::key(key, false);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
        platform::gnome::key(*modifier, false);
}

std::string clipboardText() {
    bool timedOut = false;
    const std::optional<platform::Bytes> data = platform::gnome::clipboardRead("text/plain;charset=utf-8", timedOut);
    return data ? std::string(data->begin(), data->end()) : "<nothing>";
}

// The name becomes part of the test's name, where GoogleTest takes no hyphen, hence
// gnome_text_editor beside the program gnome-text-editor.
struct StockEditor {
    const char* name;
    const char* program;
    std::vector<std::string> switches;
};

void PrintTo(const StockEditor& editor, std::ostream* out) { *out << editor.name; }

class GnomeEditor : public ::testing::TestWithParam<StockEditor> {};

TEST_P(GnomeEditor, TheUsersSelectionIsReplacedAndTheClipboardComesBack) {
    const StockEditor& given = GetParam();
    const std::string program = programPath(given.program);
    if (program.empty()) GTEST_SKIP() << given.program << " is not installed (scripts/setup installs it)";
    const std::string file = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/note-" + given.name + ".txt";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the editor opens it.
    std::ofstream(file) << "hello world";
    const std::string users = "the user's own text";
    std::string bytes;
    // Spells the text as gdbus reads a byte array: "the" becomes "byte 116, byte 104, byte 101".
    for (unsigned char byte : users) bytes += (bytes.empty() ? "byte " : ", byte ") + std::to_string(byte);
    ASSERT_TRUE(outputOf({programPath("gdbus"), "call", "--session", "--dest", "org.bridge.Shell", "--object-path",
                          "/org/bridge/Shell", "--method", "org.bridge.Shell1.ClipboardWrite",
                          "[('text/plain;charset=utf-8', <[" + bytes + "]>)]"})
                    .has_value());

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), given.switches.begin(), given.switches.end());
    argv.push_back(file);
    // Declared before the bridge, so when a failed ASSERT returns early the bridge is destroyed
    // first and the editor after it.
    Program editor(argv);
    std::optional<std::uint64_t> window;
    ASSERT_TRUE(eventually(
        [&] {
            // The window is found by process id, so the process started here must be the one that
            // opens it.
            for (const platform::gnome::Window& each : platform::gnome::windows())
                if (each.pid == editor.pid) window = each.id;
            return window.has_value();
        },
        milliseconds(20000)));
    ASSERT_TRUE(platform::gnome::activate(*window));
    // rfind from position 0 tests the beginning only, so a line feed after the text does no harm.
    // Waiting for it also keeps the keys below from being typed before the text has the focus.
    ASSERT_TRUE(eventually([&] { return focusedText(editor.pid).value_or("").rfind("hello world", 0) == 0; },
                           milliseconds(15000)))
        << focusedText(editor.pid).value_or("?");
    // The user selects the last word.
    press(KEY_END, {KEY_LEFTCTRL});
    // From the end of "hello world", position 11, this extends the selection back to 6, which is
    // "world".
    press(KEY_LEFT, {KEY_LEFTCTRL, KEY_LEFTSHIFT});

    auto bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    json target;
    // The result is not checked here: target keeps the last answer, and the assertion below prints
    // it if the selection never arrived.
    eventually([&] {
        target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
        return target.value("selection", "") == "world";
    });
    ASSERT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(target.value("pid", 0), editor.pid) << target.dump();
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    // The answer says only that the paste was sent, so the editor's text is polled for.
    EXPECT_TRUE(eventually([&] { return focusedText(editor.pid).value_or("").rfind("hello there", 0) == 0; }))
        << focusedText(editor.pid).value_or("?");
    EXPECT_TRUE(eventually([&] { return clipboardText() == users; })) << clipboardText();
    EXPECT_EQ(bridge->finish(), 0);
    bridge.reset();
    // Read once, without polling: the bridge has ended, and the text must still be there.
    EXPECT_EQ(clipboardText(), users);
}

// With --standalone the editor does not hand the file to an instance already running, whose window
// would have another process id.
INSTANTIATE_TEST_SUITE_P(Debian, GnomeEditor,
                         ::testing::Values(StockEditor{"gedit", "gedit", {"--standalone"}},
                                           StockEditor{"gnome_text_editor", "gnome-text-editor", {"--standalone"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::testing
