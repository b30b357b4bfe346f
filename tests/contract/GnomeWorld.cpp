// The contract's world on GNOME: the private desktop of scripts/desktop gnome
// (a headless GNOME Shell with the bridge's extension), entered once for the
// whole program, with the fixture editor running natively on Wayland for an
// editor. Another application's copy is made by a process of its own through
// the shell; the user's keys and clicks go through the shell's seat, as the
// bridge's do, so they are typed with the user's layout, which is set as
// GNOME's keyboard settings set it (its input sources). Other applications
// act in their own time, so each step waits for what it promises.
#include "World.h"

#include <cerrno>
#include <fstream>
#include <list>
#include <memory>

#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include "platform/linux/gnome/Shell.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::milliseconds;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("gnome"));

struct GnomeWorld {
    std::list<std::unique_ptr<FixtureApp>> applications;
    std::vector<std::string> files;
    std::string layout = "us";  // the layout the user types with now
};

GnomeWorld& world() {
    static GnomeWorld current;
    return current;
}

int characterOffset(std::string_view text, std::int64_t units) {
    const std::u16string wide = utf16(text);
    int characters = 0;
    for (std::int64_t unit = 0; unit < units && unit < std::int64_t(wide.size()); ++unit, ++characters) {
        if (wide[std::size_t(unit)] >= 0xD800 && wide[std::size_t(unit)] < 0xDC00) ++unit;
    }
    return characters;
}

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

// The input sources as GNOME's settings keep them; answers once the shell
// types with the layout, or why it could not.
std::optional<std::string> switchLayout(std::string_view name) {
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
    world().layout = std::string(name);
    return std::nullopt;
}

void backToTheUsLayout() {
    if (world().layout != "us" && !switchLayout("us")) world().layout = "us";
}

}  // namespace

bool countsUserInput() { return false; }
bool seesTheUserQuiet() { return false; }
bool followsTheUsersLayout() { return true; }
bool keepsSeveralClipboardTypes() { return false; }

void begin() { backToTheUsLayout(); }

void end() {
    world().applications.clear();
    for (const std::string& file : world().files) std::remove(file.c_str());
    world().files.clear();
    backToTheUsLayout();
}

Application startEditor(std::string_view text, platform::Range selection) {
    auto editor = std::make_unique<FixtureApp>(CONTRACT_EDITOR);
    const Application started{editor->pid()};
    const std::string content(text);
    std::optional<platform::gnome::Window> window;
    // The window comes to the front before the selection is made: GTK puts
    // the caret anew as a window first gets the keyboard.
    const bool ready =
        editor->ready() &&
        testing::eventually([&] { return (window = windowOf(editor->pid())).has_value(); }) &&
        platform::gnome::activate(window->id) &&
        testing::eventually([&] { return editor->state()["active"] == true; }) &&
        editor->ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
        editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", content}}).contains("ok") &&
        editor->ask({{"do", "select"},
                     {"field", "text"},
                     {"start", characterOffset(content, selection.location)},
                     {"length", characterOffset(content, selection.location + selection.length) -
                                    characterOffset(content, selection.location)}})
            .contains("ok") &&
        testing::eventually([&] {
            return platform::gnome::focusedWindow().value_or(platform::gnome::Window{}).pid == editor->pid();
        });
    EXPECT_TRUE(ready) << "the editor did not come up in front";
    world().applications.push_back(std::move(editor));
    return started;
}

void quit(const Application& application) {
    world().applications.remove_if([&](const std::unique_ptr<FixtureApp>& app) {
        return app->pid() == pid_t(application.pid);
    });
}

platform::ProcessId unusedPid() {
    std::ifstream limit("/proc/sys/kernel/pid_max");
    pid_t highest = 32768;
    limit >> highest;
    for (pid_t pid = highest - 1; pid > 1; --pid) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
    }
    ADD_FAILURE() << "every process id is taken";
    return 0;
}

void stall(const Application& application, double seconds) {
    for (const auto& app : world().applications) {
        if (app->pid() == pid_t(application.pid)) {
            EXPECT_TRUE(app->ask({{"do", "stall"}, {"milliseconds", int(seconds * 1000)}}).contains("ok"));
            return;
        }
    }
    ADD_FAILURE() << "no application " << application.pid << " to stall";
}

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
        const std::optional<std::uint32_t> code = evdevCode(world().layout, letter);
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

void useKeyboardLayout(std::string_view name) {
    if (name != "us" && name != "dvorak") {
        ADD_FAILURE() << "the world knows no layout " << name;
        return;
    }
    if (const std::optional<std::string> failure = switchLayout(name)) ADD_FAILURE() << *failure;
}

std::string makeFile(std::string_view name) {
    const std::string folder = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/world-files";
    ::mkdir(folder.c_str(), 0700);
    std::string path = folder + "/" + std::string(name);
    std::ofstream{path};
    world().files.push_back(path);
    return path;
}

}  // namespace bridge::world
