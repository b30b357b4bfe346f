// bridge-filter on the private Linux desktop, as a desktop shortcut starts
// it: the fixture editor holds "hello world" with "world" selected, and
// another application owns the user's clipboard with a text and an image.
// What the editor reports of its field, and what xclip reads, is the truth.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/DeliverySuite.h"
#include "support/Subprocess.h"
#include "support/X11Clients.h"

namespace bridge::testing {
namespace {

using nlohmann::json;

// The user's clipboard: a text, and an image whose bytes no text encoding would pass unaltered.
struct UsersClipboard {
    std::string text = "the user's own 📋 text";
    std::string image = [] {
        std::mt19937 random(7);
        std::string made(100'000, '\0');
        for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
        return made;
    }();

    json offer() const {
        return {{"do", "offer"},
                {"items",
                 {{{"target", "UTF8_STRING"}, {"data", base64(text)}},
                  {{"target", "image/png"}, {"data", base64(image)}}}}};
    }
};

class FilterOnTheDesktop : public DeliverySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setTheStage([&] { ASSERT_EQ(other->ask(users.offer()), (json{{"ok", true}})); }, inFront));
        ASSERT_TRUE(focusShown(*editor));
    }

    // The filter with `command`, the Linux bridge as its bridge.
    static ProcessResult filter(const std::vector<std::string>& command) {
        std::vector<std::string> arguments{"--bridge", BRIDGE_EXECUTABLE, "--"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return runProcess(FILTER_EXECUTABLE, arguments, "");
    }

    void expectUsersClipboard() {
        EXPECT_EQ(xclipReads("UTF8_STRING"), users.text);
        EXPECT_TRUE(xclipReads("image/png") == users.image) << "the image came back altered";
    }

    UsersClipboard users;
};

TEST_F(FilterOnTheDesktop, ReplacesTheSelectionAndGivesTheUsersClipboardBack) {
    const ProcessResult run = filter({"tr", "a-z", "A-Z"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(eventually([&] { return editorText() == "hello WORLD"; })) << editor->state().dump();
    EXPECT_EQ(other->state().value("owns_clipboard", true), false) << "the clipboard was never written";
    expectUsersClipboard();
}

TEST_F(FilterOnTheDesktop, WithNothingSelectedTheCommandGetsNothingAndItsOutputGoesToTheCaret) {
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 11}, {"length", 0}}), (json{{"ok", true}}));
    const ProcessResult run = filter({"sh", "-c", R"sh(test -z "$(cat)" && printf ' again')sh"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(eventually([&] { return editorText() == "hello world again"; })) << editor->state().dump();
    expectUsersClipboard();
}

TEST_F(FilterOnTheDesktop, ACommandThatFailsChangesNothingAndSaysSo) {
    const ProcessResult run = filter({"sh", "-c", "cat >/dev/null; echo 'no dictionary' >&2; exit 2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("no dictionary"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("failed with status 2; nothing was changed"), std::string::npos) << run.errors;
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_EQ(editor->state()["selection"], json::array({6, 5}));
    EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    expectUsersClipboard();
}

// A folder of the test's own for the two pipes below.
struct Folder {
    std::string path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-filter-XXXXXX").string();
        if (const char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The user edits the field while the command runs: the delivery is refused,
// the result goes to the clipboard, and the field keeps the user's edit. The
// command says through one pipe that it is running and waits on another.
TEST_F(FilterOnTheDesktop, ARefusedDeliveryPutsTheResultOnTheClipboard) {
    const Folder folder;
    const std::string running = folder.path + "/running";
    const std::string go = folder.path + "/go";
    ASSERT_EQ(::mkfifo(running.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    auto run = std::async(std::launch::async, [&] {
        return filter({"sh", "-c", R"(cat >/dev/null; echo >"$0"; read line <"$1"; printf 'RESULT')", running, go});
    });

    const int signal = ::open(running.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(signal, 0);
    char byte = 0;
    const bool started = eventually([&] {
        return ::read(signal, &byte, 1) == 1 || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    ::close(signal);
    ASSERT_TRUE(started && byte == '\n') << "the command did not start";
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello there"}}), (json{{"ok", true}}));
    const int release = ::open(go.c_str(), O_WRONLY);
    ASSERT_GE(release, 0);
    ASSERT_EQ(::write(release, "\n", 1), 1);
    ::close(release);

    const ProcessResult result = run.get();
    EXPECT_EQ(result.status, 4) << result.errors;
    EXPECT_NE(result.errors.find("the result is on the clipboard"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Original input or caret changed"), std::string::npos) << result.errors;
    EXPECT_EQ(editorText(), "hello there");
    EXPECT_EQ(xclipReads(), "RESULT");
    // The user's clipboard owner takes over again, which ends the bridge's
    // child that kept serving the result after the bridge had gone.
    ASSERT_EQ(other->ask(users.offer()), (json{{"ok", true}}));
    EXPECT_TRUE(eventually([&] { return xclipReads() == users.text; }));
}

}  // namespace
}  // namespace bridge::testing
