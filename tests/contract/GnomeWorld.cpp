// The contract's world on GNOME: the private desktop of scripts/desktop gnome
// (a headless GNOME Shell with the bridge's extension), entered once for the
// whole program, with the fixture editor running natively on Wayland for an
// editor. Another application's copy is made by a process of its own through
// the shell; the user's keys and clicks go through the shell's seat, as the
// bridge's do, so they are typed with the user's layout, which is set as
// GNOME's keyboard settings set it (its input sources). The rest of the world
// is DesktopWorld.cpp's. Other applications act in their own time, so each
// step waits for what it promises.
#include "DesktopWorld.h"
#include "World.h"

#include <linux/input-event-codes.h>

#include "platform/linux/gnome/Shell.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("gnome"));

// The layout the user types with now, as the world set it.
std::string currentLayout = "us";

std::optional<platform::gnome::Window> windowOf(pid_t pid) {
    for (platform::gnome::Window& window : platform::gnome::windows())
        if (window.pid == pid) return std::move(window);
    return std::nullopt;
}

// The evdev code of a lower-case letter or a space in the layout `name`: the
// three letter rows, each of ten keys from the one in the place of the US Q,
// A and Z.
std::optional<std::uint32_t> evdevCode(std::string_view name, char letter) {
    static const std::string usRows[] = {"qwertyuiop", "asdfghjkl;", "zxcvbnm,./"};
    static const std::string dvorakRows[] = {"',.pyfgcrl", "aoeuidhtns", ";qjkxbmwvz"};
    static const std::uint32_t starts[] = {KEY_Q, KEY_A, KEY_Z};
    if (letter == ' ') return KEY_SPACE;
    const std::string* rows = name == "dvorak" ? dvorakRows : usRows;
    for (int row = 0; row < 3; ++row)
        if (std::size_t at = rows[row].find(letter); at != std::string::npos) return starts[row] + std::uint32_t(at);
    return std::nullopt;
}

}  // namespace

bool countsUserInput() { return false; }
bool seesTheUserQuiet() { return false; }
bool followsTheUsersLayout() { return true; }
bool keepsSeveralClipboardTypes() { return false; }

// GTK puts the caret anew as a window first gets the keyboard: the editor's
// selection is made again once its window is active.
bool desktop::bringToFront(FixtureApp& editor) {
    const nlohmann::json selection = editor.state()["fields"]["text"].value("selection", nlohmann::json());
    std::optional<platform::gnome::Window> window;
    return selection.is_array() && selection.size() == 2 &&
           testing::eventually([&] { return (window = windowOf(editor.pid())).has_value(); }) &&
           platform::gnome::activate(window->id) &&
           testing::eventually([&] { return editor.state()["active"] == true; }) &&
           editor.ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
           editor.ask({{"do", "select"}, {"field", "text"}, {"start", selection[0]}, {"length", selection[1]}})
               .contains("ok") &&
           testing::eventually([&] {
               return platform::gnome::focusedWindow().value_or(platform::gnome::Window{}).pid == editor.pid();
           });
}

// The input sources as GNOME's settings keep them; answers once the shell
// types with the layout.
std::optional<std::string> desktop::switchLayout(std::string_view name) {
    const std::string xkbId = name == "dvorak" ? "us+dvorak" : std::string(name);
    const std::optional<std::string> set =
        testing::outputOf({testing::programPath("gsettings"), "set", "org.gnome.desktop.input-sources", "sources",
                           "[('xkb', '" + xkbId + "')]"});
    if (!set) return "gsettings could not set the input sources to " + xkbId;
    if (!testing::eventually([&] {
            const std::optional<platform::gnome::InputSources> told = platform::gnome::inputSources();
            return told && told->current == xkbId;
        }))
        return "the shell did not switch to the input source " + xkbId;
    currentLayout = std::string(name);
    return std::nullopt;
}

// The shell holds every copy itself: there is no process to stop.
void desktop::forgetCopies() {}

// A process of its own writes the text through the shell: the content is
// then another's, as an application's copy is.
void anotherApplicationCopies(std::string_view text) {
    std::string bytes = "[";
    for (unsigned char byte : text) bytes += (bytes.size() > 1 ? ", byte " : "byte ") + std::to_string(byte);
    bytes += "]";
    const std::string entries = text.empty() ? "@a(sv) []" : "[('text/plain;charset=utf-8', <" + bytes + ">)]";
    const std::optional<std::string> answer =
        testing::outputOf({testing::programPath("gdbus"), "call", "--session", "--dest", "org.bridge.Shell",
                           "--object-path", "/org/bridge/Shell", "--method", "org.bridge.Shell1.ClipboardWrite",
                           entries});
    EXPECT_TRUE(answer.has_value()) << "the shell did not take another application's copy";
}

// Only lower-case ASCII letters and spaces, by their keys in the user's layout.
void userTypes(std::string_view text) {
    for (char letter : text) {
        const std::optional<std::uint32_t> code = evdevCode(currentLayout, letter);
        if (!code) {
            ADD_FAILURE() << "the world types no " << letter;
            continue;
        }
        platform::gnome::key(*code, true);
        platform::gnome::key(*code, false);
    }
}

void userClicks() {
    platform::gnome::button(BTN_LEFT, true);
    platform::gnome::button(BTN_LEFT, false);
}

}  // namespace bridge::world
