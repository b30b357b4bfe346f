// A bridge in line mode takes the focused element that the desktop announced
// once one call shows it still focused, and searches where it cannot trust
// it: in the GTK 3, Qt 5 and GTK 4 editors, with the fixture's own account of
// its focus as the truth. The D-Bus calls a capture sends are counted inside
// the bridge (the benchmarks' counter, preloaded) where that counter was built.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/X11Clients.h"
#include "support/Subprocess.h"

// Xlib's after everything that has members of its macros' names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bridge::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The D-Bus method calls the bridge has sent, from a file that the preloaded
// counter maps; nothing where the counter was not built.
class SentCalls {
public:
    SentCalls() {
        if (std::string(COUNT_DBUS_CALLS).empty()) return;
        std::string name = (std::filesystem::temp_directory_path() / "announced-focus-calls-XXXXXX").string();
        const int file = ::mkstemp(name.data());
        if (file < 0) return;
        path = name;
        const std::uint64_t zero[counters] = {};
        if (::write(file, zero, sizeof zero) == sizeof zero) {
            void* mapped = ::mmap(nullptr, sizeof zero, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            if (mapped != MAP_FAILED) shared = static_cast<std::atomic<std::uint64_t>*>(mapped);
        }
        ::close(file);
    }
    ~SentCalls() {
        if (shared) ::munmap(shared, counters * sizeof(std::uint64_t));
        if (!path.empty()) ::unlink(path.c_str());
    }
    SentCalls(const SentCalls&) = delete;
    SentCalls& operator=(const SentCalls&) = delete;

    bool counting() const { return shared != nullptr; }
    std::uint64_t now() const { return shared ? shared[0].load() : 0; }

    // A bridge in line mode with the counter loaded into it.
    std::unique_ptr<LiveProcess> startBridge() const {
        if (counting()) {
            ::setenv("LD_PRELOAD", COUNT_DBUS_CALLS, 1);
            ::setenv("BENCH_DBUS_CALL_COUNTER", path.c_str(), 1);
        }
        auto bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("BENCH_DBUS_CALL_COUNTER");
        return bridge;
    }

private:
    static constexpr int counters = 4;  // the counter's layout: calls, X round trips, both at the first key
    std::string path;
    std::atomic<std::uint64_t>* shared = nullptr;
};

// The most a capture from a focus it may trust sends: the check, then the
// capture's own reads (role, selection, text and identifier; the role asked
// once, though both the selection's end and the description need it). A
// search sends more: its Collection call or walk besides.
constexpr std::uint64_t keptCaptureCalls = 5;

struct Toolkit {
    const char* name;
    const char* fixture;
    // What a capture reads of the one-line entry's selection: GTK 4.8's entry
    // reports none on the accessibility bus.
    const char* entrySelection;
};

class AnnouncedFocus : public ::testing::TestWithParam<Toolkit> {
protected:
    static void TearDownTestSuite() { running.reset(); }

    void SetUp() override {
        const std::string executable = std::string(FIXTURES_DIR) + "/" + GetParam().fixture;
        if (::access(executable.c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam().fixture << " was not built (its toolkit's development files are missing)";
        if (!running || running->first != GetParam().fixture) {
            running.reset();
            running.emplace(GetParam().fixture, std::make_unique<FixtureApp>(GetParam().fixture));
        }
        editor = running->second.get();
        ASSERT_TRUE(editor->ready()) << GetParam().fixture << " did not start";
        for (const char* field : {"entry", "text"}) {
            ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", field}, {"text", std::string(field) + " words"}}),
                      (json{{"ok", true}}));
        }
        focus("text");
        ASSERT_TRUE(inFront(*editor));
        ASSERT_TRUE(focusShown(*editor));
        bridge = calls.startBridge();
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
    }

    // The focus on `field`, with the first four characters selected there (a
    // toolkit may select all of a field that takes the focus).
    void focus(const char* field) {
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", field}}), (json{{"ok", true}}));
        ASSERT_TRUE(eventually([&] { return editor->state()["focus"] == field; }));
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", field}, {"start", 0}, {"length", 4}}), (json{{"ok", true}}));
        ASSERT_TRUE(eventually([&] { return editor->state()["selection"] == json::array({0, 4}); }));
    }

    // The capture's selection, and the calls it sent.
    std::pair<std::string, std::uint64_t> capture() {
        const std::uint64_t before = calls.now();
        const json answer = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
        return {answer.is_object() ? answer.value("selection", "") : answer.dump(), calls.now() - before};
    }

    // Captures until the bridge listens and has taken the field's focus once
    // (its first capture is before it listens, its second searches).
    void captureTwice(const std::string& expected) {
        for (int capture = 0; capture < 2; ++capture) {
            ASSERT_EQ(this->capture().first, expected);
        }
    }

    static inline std::optional<std::pair<std::string, std::unique_ptr<FixtureApp>>> running;
    FixtureApp* editor = nullptr;
    SentCalls calls;
    std::unique_ptr<LiveProcess> bridge;
};

TEST_P(AnnouncedFocus, TakesTheFocusedFieldAfterOneCheckWhileItKeepsTheFocus) {
    captureTwice("text");
    for (int again = 0; again < 3; ++again) {
        const auto [selection, sent] = capture();
        EXPECT_EQ(selection, "text");
        if (calls.counting()) {
            EXPECT_LE(sent, keptCaptureCalls);
        }
    }
    if (!calls.counting()) GTEST_SKIP() << "the D-Bus call counter was not built (the benchmarks are off)";
}

// The focus moved to the other field while the bridge waited for its next
// request: the announcement names it, and it is taken after its check.
TEST_P(AnnouncedFocus, FollowsTheFocusThatMovedWhileTheBridgeWaited) {
    captureTwice("text");
    focus("entry");
    ASSERT_TRUE(focusShown(*editor));
    EXPECT_EQ(capture().first, GetParam().entrySelection);
    const auto [selection, sent] = capture();
    EXPECT_EQ(selection, GetParam().entrySelection);
    if (calls.counting()) {
        EXPECT_LE(sent, keptCaptureCalls);
    }
    focus("text");
    ASSERT_TRUE(focusShown(*editor));
    EXPECT_EQ(capture().first, "text");
}

// The focus went back and forth many times while the bridge was stopped (busy):
// more announcements waited than one read takes, so the bridge does not trust
// what it kept and searches; the focus it answers is where the focus is.
TEST_P(AnnouncedFocus, SearchesAfterMoreAnnouncementsThanItReadsAtOnce) {
    captureTwice("text");
    ASSERT_EQ(::kill(bridge->pid(), SIGSTOP), 0);
    for (int move = 0; move < 200; ++move) {
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", move % 2 ? "text" : "entry"}}), (json{{"ok", true}}));
    }
    focus("entry");
    ASSERT_TRUE(focusShown(*editor));
    ASSERT_EQ(::kill(bridge->pid(), SIGCONT), 0);
    EXPECT_EQ(capture().first, GetParam().entrySelection);
    EXPECT_EQ(capture().first, GetParam().entrySelection);
    focus("text");
    ASSERT_TRUE(focusShown(*editor));
    EXPECT_EQ(capture().first, "text");
}

INSTANTIATE_TEST_SUITE_P(Toolkits, AnnouncedFocus,
                         ::testing::Values(Toolkit{"gtk3", "fixture-editor", "entr"},
                                           Toolkit{"qt5", "fixture-qt-editor", "entr"},
                                           Toolkit{"gtk4", "fixture-gtk4-editor", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second window of the editor took the focus, and was closed again: the
// element announced in it is gone, the check fails and the search finds the
// first window's field.
TEST(AnnouncedFocusInGtk3, SearchesWhenTheAnnouncedElementIsGone) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "first window"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 0}, {"length", 5}}), (json{{"ok", true}}));
    ASSERT_TRUE(inFront(editor));
    ASSERT_TRUE(focusShown(editor));
    SentCalls calls;
    auto bridge = calls.startBridge();
    const auto selection = [&] {
        return askBridge(*bridge, {{"action", "target"}, {"selection", true}}).value("selection", "");
    };
    ASSERT_EQ(selection(), "first");
    ASSERT_EQ(selection(), "first");
    const json opened = editor.ask({{"do", "open_window"}});
    ASSERT_TRUE(opened.value("ok", false)) << opened.dump();
    ASSERT_TRUE(eventually([&] { return editor.state()["second_window"].value("active", false); }));
    ASSERT_TRUE(focusShown(editor));
    const json inSecond = askBridge(*bridge, {{"action", "target"}});
    EXPECT_EQ(inSecond.value("window", 0UL), opened.value("window", 1UL)) << inSecond.dump();
    ASSERT_EQ(editor.ask({{"do", "close_window"}}), (json{{"ok", true}}));
    ASSERT_TRUE(inFront(editor));
    ASSERT_TRUE(focusShown(editor));
    EXPECT_EQ(selection(), "first");
    EXPECT_EQ(bridge->finish(), 0);
}

// The user presses Control with a key, through XTest.
void userPressesWithControl(unsigned long keySymbol) {
    Display* display = testDisplay();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display, keySymbol);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

// gedit's Control+F opens its search field and moves the document's caret to
// each match as the user types (its caret announcements, which the bridge
// does not follow); the focus is in the search field until Escape.
TEST(AnnouncedFocusInGedit, FollowsTheFocusToTheSearchFieldAndBack) {
    if (::access("/usr/bin/gedit", X_OK) != 0) GTEST_SKIP() << "gedit is not installed";
    Spawned gedit = spawn({"/usr/bin/gedit", "--standalone"});
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    json target;
    const auto capture = [&] { return target = askBridge(bridge, {{"action", "target"}, {"selection", true}}); };
    ASSERT_TRUE(eventually([&] { return capture().value("pid", 0) == gedit.pid && target.value("role", "") == "AXTextArea"; },
                           milliseconds(20000)))
        << target.dump();
    for (const unsigned long letter : {XK_w, XK_o, XK_r, XK_d, XK_space, XK_w, XK_o, XK_r, XK_d}) userPresses(letter);
    userPresses(XK_Left, true, 4);
    ASSERT_TRUE(eventually([&] { return capture().value("selection", "") == "word"; })) << target.dump();
    EXPECT_EQ(capture().value("selection", ""), "word");

    userPressesWithControl(XK_f);
    for (const unsigned long letter : {XK_w, XK_o}) userPresses(letter);
    EXPECT_TRUE(eventually([&] { return capture().value("role", "") == "AXTextField"; })) << target.dump();
    EXPECT_EQ(capture().value("role", ""), "AXTextField") << target.dump();

    userPresses(XK_Escape);
    EXPECT_TRUE(eventually([&] { return capture().value("role", "") == "AXTextArea"; })) << target.dump();
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing
