// Capture and delivery in stock Debian applications, driven as a user drives
// them (XTest keys on the test's own connection) and as the host drives the
// bridge. Each application starts once for the program (LibreOffice takes
// seconds), and is skipped with the reason where it is not installed.
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accessibility/ElementAccess.h"
#include "platform/Accessibility.h"
#include "delivery/Deliver.h"
#include "support/X11Clients.h"
#include "support/Subprocess.h"

// Xlib's key symbols after everything that has members of those names.
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace bridge::testing {
namespace {

using nlohmann::json;

json refusal(std::string_view message) { return {{"error", message}}; }

// Letters, capitals and spaces, one key press each.
void userTypes(std::string_view text) {
    for (char letter : text) {
        if (letter == ' ') userPresses(XK_space);
        else if (letter >= 'A' && letter <= 'Z') userPresses(static_cast<unsigned long>(letter - 'A' + 'a'), true);
        else userPresses(static_cast<unsigned long>(static_cast<unsigned char>(letter)));
    }
}

// The text of the element the bridge's backend finds focused in `pid`.
std::string focusedText(pid_t pid) {
    const platform::Element application = platform::applicationElement(pid);
    platform::setMessagingTimeout(application, 0.3f);
    const auto focused = focusedElement(application, pid);
    if (!focused) return "<no focus>";
    return textAttribute(*focused, platform::Attribute::value).value_or("<no text>");
}

// The user presses a key with Control held, through XTest on the test's own
// connection.
void userPressesWithControl(unsigned long keySymbol) {
    Display* display = testDisplay();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(display, keySymbol);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

// The file's text, empty when it cannot be read.
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A folder of the test's own for an application's home, so that its
// settings, caches and session files start empty and are never the user's.
std::string freshHome(const std::string& name) {
    const std::string marker = temporaryFile(name + "-home-marker", "");
    const std::string home = marker.substr(0, marker.rfind('/')) + "/" + name + "-home";
    ::mkdir(home.c_str(), 0700);
    return home;
}

const char* const writerProgram = "/usr/lib/libreoffice/program/soffice.bin";

// LibreOffice Writer with a new document, its GTK 3 front end (whose
// accessibility goes through GTK's ATK bridge), a profile of its own; started
// on first use and kept for the program.
class Writer : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        writer.reset();
        other.reset();
    }

    void SetUp() override {
        if (::access(writerProgram, X_OK) != 0) GTEST_SKIP() << "LibreOffice Writer is not installed";
        if (!other) other = std::make_unique<FixtureApp>("fixture-composer");
        if (!writer) {
            const std::string marker = temporaryFile("writer-profile-marker", "");
            const std::string profile = marker.substr(0, marker.rfind('/')) + "/writer-profile";
            // A first start with a new profile makes the profile and ends,
            // asking to be started again (the launcher script would).
            for (int attempt = 0; attempt < 2 && !started; ++attempt) {
                writer = std::make_unique<Spawned>(spawn({"/usr/bin/env", "SAL_USE_VCLPLUGIN=gtk3", writerProgram,
                                                          "--norestore", "--nologo", "--writer",
                                                          "-env:UserInstallation=file://" + profile}));
                started = eventually([&] { return writer->ended() || focusedText(writer->pid) == ""; },
                                     milliseconds(60000)) &&
                          writer->pid > 0;
            }
        }
        ASSERT_TRUE(started) << "Writer's document did not come up";
        ASSERT_TRUE(other->ready());
        ASSERT_EQ(other->ask(users.offer()), (json{{"ok", true}}));
        ASSERT_TRUE(inWriter());
        // A line of its own, "Hello world" with "world" selected (the caret
        // at its start).
        userPresses(XK_Return);
        userTypes("Hello world");
        userPresses(XK_Left, true, 5);
        ASSERT_TRUE(eventually([&] { return focusedText(writer->pid) == "Hello world"; })) << focusedText(writer->pid);
    }

    // Writer's window in front, raised as a pager raises it when it is not.
    bool inWriter() {
        const auto inFront = [&] {
            const auto front = frontmost();
            return front && front->pid == writer->pid;
        };
        if (inFront()) return true;
        const platform::Element application = platform::applicationElement(writer->pid);
        const auto windows = elementListAttribute(application, platform::Attribute::windows);
        if (!windows || windows->empty()) return false;
        platform::performAction(windows->front(), platform::Action::raise);
        return eventually(inFront);
    }

    json capture() { return askBridge(*bridge, {{"action", "target"}, {"selection", true}}); }

    static inline std::unique_ptr<Spawned> writer;
    static inline bool started = false;
    static inline std::unique_ptr<FixtureApp> other;
    UsersClipboard users;
    std::unique_ptr<LiveProcess> bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
};

TEST_F(Writer, TheParagraphIsCapturedAndTakesTheDelivery) {
    const json target = capture();
    EXPECT_EQ(target.value("target_mode", ""), "focused") << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
    EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
    EXPECT_EQ(target.value("selection_source", ""), "accessibility") << target.dump();
    EXPECT_EQ(target.value("offset", -1), 6) << target.dump();
    EXPECT_EQ(target.value("length", -1), 5) << target.dump();
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(writer->pid) == "Hello there"; })) << focusedText(writer->pid);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge->finish(), 0);
}

// The caret moved, or the selection widened, after the capture: the
// paragraph's checks refuse, nothing is pasted.
TEST_F(Writer, TheParagraphsChecksRefuseAMovedCaretAndAWidenedSelection) {
    // Writer takes the user's keys in its own time: the move is waited for
    // (with descriptions, which register nothing), so that the delivery's
    // first check sees it.
    const auto selectedLength = [&] { return askBridge(*bridge, {{"action", "target"}}).value("length", -1); };
    const json moved = capture();
    ASSERT_EQ(moved.value("selection", ""), "world") << moved.dump();
    userPresses(XK_Left);
    ASSERT_TRUE(eventually([&] { return selectedLength() == 0; }));
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", moved}}),
              refusal(targetChangedMessage));

    userPresses(XK_End);
    userPresses(XK_Left, true, 5);
    ASSERT_TRUE(eventually([&] { return capture().value("selection", "") == "world"; }));
    const json widened = capture();
    userPresses(XK_Left, true);
    ASSERT_TRUE(eventually([&] { return selectedLength() == 6; }));
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"target", widened}}),
              refusal(targetChangedMessage));
    EXPECT_EQ(focusedText(writer->pid), "Hello world");
    EXPECT_EQ(other->state().value("owns_clipboard", false), true) << "the clipboard was taken";
    EXPECT_EQ(bridge->finish(), 0);
}

// Another application came to the front: with "return_to_target" Writer's
// window and paragraph come back and take the paste.
TEST_F(Writer, ReturnsToTheDocumentAndPastes) {
    const json target = capture();
    ASSERT_EQ(target.value("selection", ""), "world") << target.dump();
    ASSERT_TRUE(inFront(*other));
    EXPECT_EQ(askBridge(*bridge, {{"action", "deliver"}, {"text", "there"}, {"return_to_target", true}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(writer->pid) == "Hello there"; })) << focusedText(writer->pid);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge->finish(), 0);
}

// AbiWord draws its document itself: the focused element is a drawing area
// with no text, range or selection, so nothing a fresh description holds
// changes when the caret moves. A caret moved or a selection widened by the
// user's keys after the capture is refused all the same, before the
// clipboard is touched; untouched, the delivery goes in.
TEST(AbiWord, AMovedCaretOrAWidenedSelectionIsRefusedInTheDrawnDocument) {
    const std::string program = programPath("abiword");
    if (program.empty()) GTEST_SKIP() << "AbiWord is not installed";
    const UsersClipboard users;
    FixtureApp owner("fixture-composer");
    ASSERT_TRUE(owner.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    const std::string marker = temporaryFile("abiword-home-marker", "");
    const std::string home = marker.substr(0, marker.rfind('/'));
    Spawned abiword = spawn({"/usr/bin/env", "HOME=" + home, program, "--nosplash"});
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json describe = {{"action", "target"}};
    ASSERT_TRUE(eventually([&] {
        const json seen = askBridge(bridge, describe);
        return seen.value("pid", 0) == abiword.pid && seen.value("target_mode", "") == "focused";
    }, milliseconds(30000))) << askBridge(bridge, describe).dump();
    userTypes("hello big");
    userPresses(XK_Left, true, 3);

    for (const bool widen : {false, true}) {
        SCOPED_TRACE(widen ? "selection widened" : "caret moved");
        const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        ASSERT_EQ(target.value("target_mode", ""), "focused") << target.dump();
        EXPECT_FALSE(target.contains("offset")) << target.dump();
        userPresses(XK_Left, widen);
        EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "XXX"}, {"target", target}}),
                  refusal(uncheckedFieldMessage));
        EXPECT_EQ(owner.state().value("owns_clipboard", false), true) << "the clipboard was taken";
    }

    const json untouched = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "XXX"}, {"target", untouched}}),
              (json{{"status", "paste_sent"}}));
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing

namespace bridge::testing {
namespace {

// The user clicks at a point of the screen, through XTest on the test's own
// connection.
void userClicks(double x, double y) {
    Display* display = testDisplay();
    XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The user double-clicks at a point of the screen, through XTest on the
// test's own connection.
void userDoubleClicks(double x, double y) {
    Display* display = testDisplay();
    XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
}

// A terminal as the user starts it, with a home of its own, its screen
// running `command` under /bin/sh.
struct TerminalCase {
    const char* name;
    const char* program;
    std::function<std::vector<std::string>(const std::string& command)> arguments;
};

void PrintTo(const TerminalCase& terminal, std::ostream* out) { *out << terminal.name; }

class TerminalScreen : public ::testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override {
        program = programPath(GetParam().program);
        if (program.empty()) GTEST_SKIP() << GetParam().program << " is not installed";
        ASSERT_TRUE(owner.ready());
        ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    }

    // The terminal in front, its screen showing `shown` from its start.
    std::unique_ptr<Spawned> start(const std::string& command, const std::string& shown) {
        std::vector<std::string> line{"/usr/bin/env", "HOME=" + freshHome(GetParam().name), program};
        for (const std::string& argument : GetParam().arguments(command)) line.push_back(argument);
        auto terminal = std::make_unique<Spawned>(spawn(line));
        const bool up = eventually([&] {
            const auto front = frontmost();
            return front && front->pid == terminal->pid && focusedText(terminal->pid).rfind(shown, 0) == 0;
        }, milliseconds(20000));
        EXPECT_TRUE(up) << focusedText(terminal->pid);
        return up ? std::move(terminal) : nullptr;
    }

    std::string program;
    const UsersClipboard users;
    FixtureApp owner{"fixture-composer"};
};

// Its screen is told apart as a terminal, and the word the user
// double-clicked, on the first line or below it, is captured as the
// selection, its range where the word is in the screen's text: VTE addresses
// its text, Konsole its cells (line × columns + column, a line's blank cells
// not in its text) and counts a range's end in. On the last line, a text with
// a line break is refused before the clipboard is touched, and a one-line
// text is pasted with Control+Shift+V and shows on the screen (cat echoes
// it), the user's clipboard back byte for byte: the delivery's fresh read of
// the range agrees with the capture's.
TEST_P(TerminalScreen, DoubleClickedWordsOnEveryLineAreCapturedWhereTheTextHasThem) {
    const std::string shown = "hello world\nsecond line\nthird\n";
    const auto terminal = start("echo hello world; echo second line; echo third; exec cat", shown);
    ASSERT_TRUE(terminal);
    const platform::Element application = platform::applicationElement(terminal->pid);
    const auto screen = focusedElement(application, terminal->pid);
    ASSERT_TRUE(screen);
    const auto frame = elementRect(*screen);
    ASSERT_TRUE(frame);
    const auto selected = [&] { return textAttribute(*screen, platform::Attribute::selectedText).value_or(""); };

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json capture = {{"action", "target"}, {"selection", true}};
    const struct {
        const char* word;
        int offset;
    } words[] = {{"hello", 0}, {"second", 12}, {"third", 24}};
    // Each line's first word, found by double-clicking down the screen's
    // first column a few pixels at a time (the font decides the lines'
    // height). Each double-click's selection is read only once the terminal
    // has taken it: a click low on the blank screen first clears the
    // selection (Konsole's then holds a line break at most), far enough away
    // not to make the double-click a triple.
    const auto blank = [&] { return selected().find_first_not_of(" \n") == std::string::npos; };
    const auto doubleClickedAt = [&](double y) {
        userClicks(frame->origin.x + frame->size.width / 2, frame->origin.y + frame->size.height - 10);
        eventually(blank, milliseconds(3000));
        userDoubleClicks(frame->origin.x + 4, y);
        eventually([&] { return !blank(); }, milliseconds(3000));
        return selected();
    };
    double y = frame->origin.y + 3;
    json target;
    for (const auto& word : words) {
        SCOPED_TRACE(word.word);
        while (y < frame->origin.y + 200 && doubleClickedAt(y) != word.word) y += 4;
        ASSERT_EQ(selected(), word.word);
        target = askBridge(bridge, capture);
        EXPECT_EQ(target.value("role", ""), "AXTerminal") << target.dump();
        EXPECT_EQ(target.value("target_mode", ""), "focused") << target.dump();
        EXPECT_EQ(target.value("selection", ""), word.word) << target.dump();
        EXPECT_EQ(target.value("selection_source", ""), "accessibility") << target.dump();
        EXPECT_EQ(target.value("offset", -1), word.offset) << target.dump();
        EXPECT_EQ(target.value("length", -1), static_cast<int>(std::string_view(word.word).size())) << target.dump();
    }

    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "echo one\necho two\n"}, {"target", target}}),
              refusal(terminalControlCharacterMessage));
    EXPECT_EQ(owner.state().value("owns_clipboard", false), true) << "the clipboard was taken";

    target = askBridge(bridge, capture);
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(terminal->pid).rfind(shown + "there", 0) == 0; }))
        << focusedText(terminal->pid);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

// The host's window came up over the terminal: with "return_to_target" the
// terminal's window is brought back, although its screen gave no snapshot,
// and the paste shows on its screen.
TEST_P(TerminalScreen, ReturnToTargetBringsTheTerminalBack) {
    const auto terminal = start("echo ready; exec cat", "ready\n");
    ASSERT_TRUE(terminal);
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    ASSERT_EQ(target.value("role", ""), "AXTerminal") << target.dump();
    ASSERT_TRUE(inFront(owner));
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"return_to_target", true}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(terminal->pid).rfind("ready\nthere", 0) == 0; }))
        << focusedText(terminal->pid);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, TerminalScreen,
    ::testing::Values(
        // A VTE terminal.
        TerminalCase{"xfce4_terminal", "xfce4-terminal",
                     [](const std::string& command) {
                         return std::vector<std::string>{"--disable-server", "--command=/bin/sh -c '" + command + "'"};
                     }},
        TerminalCase{"konsole", "konsole",
                     [](const std::string& command) {
                         return std::vector<std::string>{"--nofork", "--hide-menubar", "-e", "/bin/sh", "-c", command};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The widest element of `role` shown on the screen in `pid`'s tree, of a few
// thousand elements at most.
std::optional<platform::Element> widestShownOfRole(pid_t pid, std::string_view role) {
    const platform::Element application = platform::applicationElement(pid);
    platform::setMessagingTimeout(application, 0.3f);
    std::vector<platform::Element> pending{application};
    std::optional<platform::Element> widest;
    double width = 0;
    for (std::size_t next = 0; next < pending.size() && next < 5000; ++next) {
        const platform::Element element = pending[next];
        const auto frame = elementRect(element);
        if (textAttribute(element, platform::Attribute::role) == role && frame && rectWidth(*frame) > width) {
            widest = element;
            width = rectWidth(*frame);
        }
        if (const auto children = elementListAttribute(element, platform::Attribute::children))
            pending.insert(pending.end(), children->begin(), children->end());
    }
    return widest;
}

// The user clicks into the middle of `pid`'s first shown element of `role`.
bool userClicksInto(pid_t pid, std::string_view role) {
    const auto element = widestShownOfRole(pid, role);
    if (!element) return false;
    const auto frame = elementRect(*element);
    if (!frame) return false;
    userClicks(midX(*frame), midY(*frame));
    return true;
}

// Kate, started with --new so that it never hands its document to another
// Kate on the session bus and ends, and in a process group of its own, so
// that whatever it starts (KDE's helpers, if it reaches for them) is stopped
// with it by that group's id. Started without a file, Kate shows its welcome
// page, which has no document to paste into; with one, its document is a text
// area like any other. Ten deliveries in a row, each while the user's
// clipboard is another application's, are none refused and each is fetched
// and lands where the caret was: Kate drops the active state of its window
// for a moment as the clipboard changes hands, and that must not read as a
// change of focus.
TEST(Kate, TenDeliveriesInARowAreNoneRefused) {
    const std::string program = programPath("kate");
    if (program.empty()) GTEST_SKIP() << "Kate is not installed";
    const UsersClipboard users;
    FixtureApp owner("fixture-composer");
    ASSERT_TRUE(owner.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    const std::string home = freshHome("kate");
    const std::string document = temporaryFile("kate-document.txt", "hello\n");
    Spawned kate = spawn({"/usr/bin/env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                          "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                          program, "--new", document},
                         "/dev/null", false, true);
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json describe = {{"action", "target"}};
    ASSERT_TRUE(eventually([&] {
        const json seen = askBridge(bridge, describe);
        return seen.value("pid", 0) == kate.pid && focusedText(kate.pid) == "hello\n";
    }, milliseconds(30000))) << askBridge(bridge, describe).dump();
    userPresses(XK_End);
    std::string expected = "hello";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("delivery " + std::to_string(round + 1));
        const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        ASSERT_EQ(target.value("pid", 0), kate.pid) << target.dump();
        EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
        EXPECT_EQ(target.value("offset", -1), static_cast<int>(expected.size())) << target.dump();
        const std::string text = " w" + std::to_string(round);
        EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", text}, {"target", target}}),
                  (json{{"status", "paste_sent"}}));
        expected += text;
        EXPECT_TRUE(eventually([&] { return focusedText(kate.pid) == expected + "\n"; })) << focusedText(kate.pid);
        expectUsersClipboard(users);
        // The user's clipboard is another application's again before the next.
        ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    }
    EXPECT_EQ(bridge.finish(), 0);
    // Saved, so that Kate ends when it is stopped rather than ask about its changes.
    userPressesWithControl(XK_s);
    EXPECT_TRUE(eventually([&] { return fileText(document) == expected + "\n"; })) << fileText(document);
}

// Gnumeric's cell editor takes at most 65,534 bytes of a paste: a 100 kB
// delivery into a cell being edited (in the formula bar's entry) is posted
// and cut short there, and the answer tells it; the user's clipboard comes
// back. The entry the capture held is gone from the tree for a moment once
// the cell takes the paste: the check after the wait finds the focused entry
// again and reads it.
TEST(Gnumeric, ALongPasteIntoACellIsCutShortAtItsLimit) {
    const std::string program = programPath("gnumeric");
    if (program.empty()) GTEST_SKIP() << "Gnumeric is not installed";
    const UsersClipboard users;
    FixtureApp owner("fixture-composer");
    ASSERT_TRUE(owner.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    const std::string home = freshHome("gnumeric");
    Spawned gnumeric = spawn({"/usr/bin/env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                              "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                              program, "--no-splash"},
                             "/dev/null", false, true);
    ASSERT_TRUE(eventually([&] {
        const auto front = frontmost();
        return front && front->pid == gnumeric.pid;
    }, milliseconds(30000))) << "Gnumeric's window did not come to the front";
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json describe = {{"action", "target"}};
    // The formula bar's entry edits the selected cell.
    ASSERT_TRUE(eventually([&] { return userClicksInto(gnumeric.pid, "AXTextField"); }, milliseconds(10000)))
        << "Gnumeric shows no formula bar";
    ASSERT_TRUE(eventually([&] {
        userTypes("a");
        return eventually([&] { return askBridge(bridge, describe).value("offset", -1) >= 1; }, milliseconds(2000));
    }, milliseconds(20000))) << askBridge(bridge, describe).dump();
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    ASSERT_EQ(target.value("pid", 0), gnumeric.pid) << target.dump();
    ASSERT_GE(target.value("offset", -1), 1) << target.dump();
    const std::string text(100 * 1000, 'x');
    const auto asked = std::chrono::steady_clock::now();
    const json answer = askBridge(bridge, {{"action", "deliver"}, {"text", text}, {"target", target}});
    const auto answered = std::chrono::steady_clock::now();
    const double looked = std::chrono::duration<double>(answered - asked).count();
    std::string held;
    ASSERT_TRUE(eventually([&] {
        const auto entry = widestShownOfRole(gnumeric.pid, "AXTextField");
        held = entry ? textAttribute(*entry, platform::Attribute::value).value_or("") : "";
        return !held.empty();
    }, milliseconds(60000)));
    const double silentSince = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    EXPECT_EQ(held.size(), 65534u);
    EXPECT_EQ(held.find('x'), static_cast<std::size_t>(target.value("offset", -1))) << held.substr(0, 20);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
    // Gnumeric answers nothing for seconds after such a paste (five on an
    // idle machine, half a minute with every core busy); the bridge looks
    // for its entry for a bounded time, and where Gnumeric was still silent
    // once that was spent, nothing could be told.
    if (answer == json{{"status", "paste_sent"}} && looked >= busyFieldSeconds && silentSince > 1.0)
        GTEST_SKIP() << "Gnumeric answered nothing for " << silentSince
                     << " s more after the bridge stopped looking (a loaded machine): the cut could not be told";
    EXPECT_EQ(answer, (json{{"status", "paste_sent"}, {"text_not_in_field", true}}));
}

}  // namespace
}  // namespace bridge::testing

namespace bridge::testing {
namespace {

// A browser started as docs/using-linux.md says (each builds its tree only
// when told at its start), a page with a text area focused.
struct BrowserCase {
    const char* name;
    const char* program;
    std::vector<std::string> environment;  // NAME=VALUE
    std::function<std::vector<std::string>(const std::string& profile)> arguments;
};

class Browser : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(Browser, ItsTextAreaIsCapturedAndTakesTheDelivery) {
    const BrowserCase& which = GetParam();
    const std::string program = programPath(which.program);
    if (program.empty()) GTEST_SKIP() << which.program << " is not installed";
    const UsersClipboard users;
    FixtureApp owner("fixture-composer");
    ASSERT_TRUE(owner.ready());
    ASSERT_EQ(owner.ask(users.offer()), (json{{"ok", true}}));
    const std::string page = temporaryFile(std::string(which.name) + ".html",
                                           "<html><head><title>Compose</title></head><body>"
                                           "<textarea autofocus>hello world</textarea></body></html>");
    const std::string folder = page.substr(0, page.rfind('/'));
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), which.environment.begin(), which.environment.end());
    command.push_back(program);
    for (const std::string& argument : which.arguments(folder + "/" + which.name + "-profile"))
        command.push_back(argument);
    command.push_back("file://" + page);
    Spawned browser = spawn(command);
    // Its window is the one in front, whichever of its processes shows it.
    pid_t shown = 0;
    ASSERT_TRUE(eventually([&] {
        const auto front = frontmost();
        if (!front || front->pid == owner.pid()) return false;
        shown = front->pid;
        return focusedText(shown) == "hello world";
    }, milliseconds(30000))) << which.name << " showed no page with its text area focused";
    userPresses(XK_End);
    userPresses(XK_Left, true, 5);
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    json target;
    ASSERT_TRUE(eventually([&] {
        target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
        return target.value("selection", "") == "world";
    })) << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea") << target.dump();
    EXPECT_EQ(target.value("offset", -1), 6) << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", target}}),
              (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return focusedText(shown) == "hello there"; })) << focusedText(shown);
    expectUsersClipboard(users);
    EXPECT_EQ(bridge.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, Browser,
    ::testing::Values(
        BrowserCase{"firefox", "firefox-esr", {"GNOME_ACCESSIBILITY=1"},
                    [](const std::string& profile) {
                        ::mkdir(profile.c_str(), 0700);
                        return std::vector<std::string>{"--no-remote", "--new-instance", "--profile", profile};
                    }},
        // The sandbox needs user namespaces that a test machine's root may not have.
        BrowserCase{"chromium", "chromium", {"ACCESSIBILITY_ENABLED=1"},
                    [](const std::string& profile) {
                        return std::vector<std::string>{"--no-sandbox", "--no-first-run", "--disable-gpu",
                                                        "--user-data-dir=" + profile,
                                                        "--force-renderer-accessibility"};
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge::testing
