// Stock Debian applications running natively on sway, each driven as its user
// drives it (keys from the user's own virtual keyboard) and as the host drives
// bridge-wayland: the last word selected and captured, a delivery over it
// with the user's clipboard (a text, then an image) coming back byte for
// byte, a capture whose caret moved refused, and a delivery with
// "return_to_target" after another window came to the front. Each
// application starts once for its test, with a home of its own, and is
// skipped with the reason where it is not installed. What the application's
// focused field says over AT-SPI is the truth.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "platform/Accessibility.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/WaylandUser.h"

namespace bridge::testing {
namespace {

using nlohmann::json;
using wayland::Copier;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("wayland"));

json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

json refusal(std::string_view message) { return {{"error", message}}; }

std::string pasted(const std::string& type) {
    return outputOf({programPath("wl-paste"), "--no-newline", "--type", type}).value_or("<nothing>");
}

std::string noise(std::size_t size) {
    std::mt19937 random(5);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

// An application in a session of its own (setsid keeps its process id), so
// that the helpers it starts are stopped with it by that group's id; this
// program is a child subreaper, so what they leave is ours to reap.
class Application {
public:
    explicit Application(const std::vector<std::string>& command) {
        std::vector<std::string> argv{programPath("setsid")};
        argv.insert(argv.end(), command.begin(), command.end());
        int input = -1;
        pid = detail::startChild(argv, input, output, nullptr, true);
        ::close(input);
    }
    ~Application() {
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            reapGroup();
        }
        ::close(output);
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    pid_t pid = -1;

private:
    // Every process of the group is waited for, five seconds at most before
    // the group is killed outright.
    void reapGroup() {
        for (int round = 0; round < 100; ++round) {
            const pid_t done = ::waitpid(-pid, nullptr, WNOHANG);
            if (done < 0 && errno == ECHILD) return;
            if (done == 0) std::this_thread::sleep_for(milliseconds(50));
        }
        ::kill(-pid, SIGKILL);
        while (::waitpid(-pid, nullptr, 0) > 0) {
        }
    }

    int output = -1;
};

// The text of the focused element of the application that shows `pid`'s
// window, as AT-SPI says.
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

struct StockApplication {
    const char* name;
    const char* program;
    std::vector<std::string> environment;  // NAME=VALUE, besides the fresh home
    // The arguments after the program, given the application's own folder and
    // the document it opens there (a text file, or a page with a text area).
    std::function<std::vector<std::string>(const std::string& folder, const std::string& document)> arguments;
    bool page = false;  // a browser: the document is a page
};

void PrintTo(const StockApplication& which, std::ostream* out) { *out << which.name; }

class Stock : public ::testing::TestWithParam<StockApplication> {
protected:
    void SetUp() override {
        const StockApplication& which = GetParam();
        program = programPath(which.program);
        if (program.empty()) GTEST_SKIP() << which.program << " is not installed (scripts/setup installs it)";
        folder = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/stock-" + which.name;
        std::filesystem::create_directories(folder + "/home");
        document = folder + (which.page ? "/compose.html" : "/note.txt");
        std::ofstream(document) << (which.page ? "<html><head><title>Compose</title></head><body>"
                                                 "<textarea autofocus>hello world</textarea></body></html>"
                                               : "hello world");
        ASSERT_TRUE(other.ready());
        ASSERT_TRUE(wayland::user().keyboard) << "the user has no keyboard";
    }

    // Starts the application and waits until its window is focused with the
    // document's text in its focused field.
    void start() {
        const StockApplication& which = GetParam();
        std::vector<std::string> command{"/usr/bin/env", "HOME=" + folder + "/home",
                                         "XDG_CONFIG_HOME=" + folder + "/home/.config",
                                         "XDG_DATA_HOME=" + folder + "/home/.local/share",
                                         "XDG_STATE_HOME=" + folder + "/home/.local/state",
                                         "XDG_CACHE_HOME=" + folder + "/home/.cache"};
        command.insert(command.end(), which.environment.begin(), which.environment.end());
        command.push_back(program);
        for (const std::string& argument : which.arguments(folder, document)) command.push_back(argument);
        application = std::make_unique<Application>(command);
        ASSERT_TRUE(eventually([&] { return (window = wayland::windowOf(application->pid)).has_value(); },
                               milliseconds(40000)))
            << which.name << " showed no window";
        ASSERT_TRUE(platform::sway::focus(window->id));
        ASSERT_TRUE(eventually([&] { return text() == "hello world"; }, milliseconds(20000)))
            << which.name << " shows " << text().value_or("no text");
    }

    std::optional<std::string> text() { return focusedText(application->pid); }

    bool shows(const std::string& expected) {
        return eventually([&] { return text() == expected; }, milliseconds(5000));
    }

    // The user selects the last word with the keyboard; the bridge's capture
    // of it, once the application tells it.
    json selectLastWordAndCapture(const std::string& word) {
        wayland::pressKey(XKB_KEY_End, {XKB_MOD_NAME_CTRL});
        wayland::pressKey(XKB_KEY_Left, {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_SHIFT});
        json target;
        eventually([&] {
            target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
            return target.value("selection", "") == word;
        });
        EXPECT_EQ(target.value("selection", ""), word) << target.dump();
        return target;
    }

    bool applicationFocused() {
        const auto focused = platform::sway::focusedWindow();
        return focused && window && focused->id == window->id;
    }

    json deliver(const json& target, const std::string& text, const json& more = json::object()) {
        json request{{"action", "deliver"}, {"text", text}, {"target", target}};
        request.update(more);
        return askBridge(*bridge, request);
    }

    std::string program, folder, document;
    FixtureApp other{"fixture-composer"};
    std::unique_ptr<Application> application;
    std::optional<platform::sway::Window> window;
    std::unique_ptr<LiveProcess> bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
};

TEST_P(Stock, CapturesDeliversRefusesAMovedCaretAndReturnsToTheTarget) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string image = noise(200'000);
    {
        SCOPED_TRACE("a delivery over the user's text");
        const std::string users = "the user's own words, é 🌍";
        Copier copied(users);
        ASSERT_TRUE(eventually([&] { return pasted("text/plain;charset=utf-8") == users; }));
        const json target = selectLastWordAndCapture("world");
        EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
        EXPECT_EQ(target.value("pid", 0), application->pid) << target.dump();
        EXPECT_EQ(deliver(target, "there"), (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(shows("hello there")) << text().value_or("no text");
        EXPECT_EQ(pasted("text/plain;charset=utf-8"), users);
    }
    Copier copied(image, "image/png");
    ASSERT_TRUE(eventually([&] { return pasted("image/png") == image; }));
    {
        SCOPED_TRACE("a delivery over the user's image");
        const json target = selectLastWordAndCapture("there");
        EXPECT_EQ(deliver(target, "world"), (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(shows("hello world")) << text().value_or("no text");
        EXPECT_TRUE(pasted("image/png") == image) << "the user's image came back altered";
    }
    {
        SCOPED_TRACE("the caret moved after the capture");
        const json target = selectLastWordAndCapture("world");
        wayland::pressKey(XKB_KEY_Left);
        // The application takes the key in its own time: the move is waited
        // for (with descriptions, which register nothing).
        EXPECT_TRUE(eventually([&] { return askBridge(*bridge, {{"action", "target"}}).value("length", -1) == 0; }));
        EXPECT_EQ(deliver(target, "there"), refusal(targetChangedMessage));
        EXPECT_TRUE(shows("hello world")) << text().value_or("no text");
        EXPECT_TRUE(pasted("image/png") == image) << "the user's image was touched";
    }
    {
        SCOPED_TRACE("another window came to the front");
        const json target = selectLastWordAndCapture("world");
        ASSERT_TRUE(wayland::inFront(other));
        EXPECT_EQ(deliver(target, "there", {{"return_to_target", true}}), (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(applicationFocused());
        EXPECT_TRUE(shows("hello there")) << text().value_or("no text");
        EXPECT_TRUE(pasted("image/png") == image) << "the user's image came back altered";
    }
    EXPECT_EQ(bridge->finish(), 0);
}

// Each natively on Wayland (the desktop sets GDK_BACKEND and QT_QPA_PLATFORM;
// the browsers are told at their start).
INSTANTIATE_TEST_SUITE_P(
    Debian, Stock,
    ::testing::Values(
        StockApplication{"gedit", "gedit", {},
                         [](const std::string&, const std::string& document) {
                             return std::vector<std::string>{"--standalone", document};
                         }},
        StockApplication{"gnome_text_editor", "gnome-text-editor", {},
                         [](const std::string&, const std::string& document) {
                             return std::vector<std::string>{"--standalone", document};
                         }},
        StockApplication{"mousepad", "mousepad", {},
                         [](const std::string&, const std::string& document) {
                             return std::vector<std::string>{"--disable-server", document};
                         }},
        // Qt on Wayland serves no tree unless told at its start (or the
        // desktop's accessibility switch was on then).
        StockApplication{"kwrite", "kwrite", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                         [](const std::string&, const std::string& document) {
                             return std::vector<std::string>{document};
                         }},
        StockApplication{"firefox", "firefox-esr", {"MOZ_ENABLE_WAYLAND=1", "GNOME_ACCESSIBILITY=1"},
                         [](const std::string& folder, const std::string& document) {
                             std::filesystem::create_directories(folder + "/profile");
                             return std::vector<std::string>{"--no-remote", "--new-instance", "--profile",
                                                             folder + "/profile", "file://" + document};
                         },
                         true},
        // The sandbox needs user namespaces that a test machine may not give.
        StockApplication{"chromium", "chromium", {"ACCESSIBILITY_ENABLED=1"},
                         [](const std::string& folder, const std::string& document) {
                             return std::vector<std::string>{"--ozone-platform=wayland", "--no-sandbox",
                                                             "--no-first-run", "--disable-gpu",
                                                             "--user-data-dir=" + folder + "/profile",
                                                             "--force-renderer-accessibility", "file://" + document};
                         },
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::testing

namespace bridge::testing {
namespace {

// xfce4-terminal natively on sway, its shell replaced by cat (which echoes
// what it is given): a text with a line break is refused, a one-line text is
// pasted with Control+Shift+V and shows on its screen, and after another
// window came to the front "return_to_target" brings the terminal back for
// the paste (its screen gives no snapshot: sway's idle notices are what rule
// the user's input out meanwhile).
TEST(Terminal, OneLinePastedMultiLineRefusedAndReturnedTo) {
    const std::string program = programPath("xfce4-terminal");
    if (program.empty()) GTEST_SKIP() << "xfce4-terminal is not installed (scripts/setup installs it)";
    FixtureApp other("fixture-composer");
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(wayland::user().keyboard) << "the user has no keyboard";
    Application terminal({program, "--disable-server", "--command=/bin/sh -c 'echo pick this; exec cat'"});
    std::optional<platform::sway::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = wayland::windowOf(terminal.pid)).has_value(); }, milliseconds(15000)));
    ASSERT_TRUE(platform::sway::focus(window->id));
    const auto screenStarts = [&](const std::string& lines) {
        return eventually([&] { return focusedText(terminal.pid).value_or("").rfind(lines, 0) == 0; });
    };
    ASSERT_TRUE(screenStarts("pick this\n")) << focusedText(terminal.pid).value_or("?");

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json capture = {{"action", "target"}, {"selection", true}};
    json target = askBridge(bridge, capture);
    ASSERT_EQ(target.value("role", ""), "AXTerminal") << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "one\ntwo"}, {"target", target}}),
              refusal(terminalControlCharacterMessage));
    target = askBridge(bridge, capture);
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(screenStarts("pick this\nthere")) << focusedText(terminal.pid).value_or("?");

    target = askBridge(bridge, capture);
    ASSERT_TRUE(wayland::inFront(other));
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", " again"}, {"target", target}, {"return_to_target", true}}),
              (json{{"status", "paste_sent"}}));
    const auto focused = platform::sway::focusedWindow();
    EXPECT_TRUE(focused && focused->id == window->id);
    EXPECT_TRUE(screenStarts("pick this\nthere again")) << focusedText(terminal.pid).value_or("?");
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing
