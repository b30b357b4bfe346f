// The contract's world on a wlroots desktop: the private Wayland desktop of
// scripts/desktop (sway headless), entered once for the whole program, with
// the fixture editor running natively on Wayland for an editor, wl-copy for
// another application's copy, and for the user a virtual keyboard and pointer
// on a Wayland connection of the world's own, whose keymap is the user's
// layout. Sway's IPC focuses windows as a click on them would. Other
// applications act in their own time, so each step waits for what it promises.
#include "World.h"

#include <cerrno>
#include <fstream>
#include <list>
#include <memory>

#include <sys/stat.h>

#include "support/WaylandUser.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::milliseconds;
using testing::wayland::Copier;
using testing::wayland::pressKey;
using testing::wayland::user;
using testing::wayland::userLayout;
using testing::wayland::windowOf;

const auto* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("wayland"));

struct WaylandWorld {
    std::list<std::unique_ptr<FixtureApp>> applications;
    std::list<std::unique_ptr<Copier>> copiers;
    std::vector<std::string> files;
    std::string layout = "us";
};

WaylandWorld& world() {
    static WaylandWorld current;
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

}  // namespace

bool countsUserInput() { return false; }
bool followsTheUsersLayout() { return false; }
bool keepsSeveralClipboardTypes() { return true; }

void begin() {
    if (world().layout != "us" && userLayout(user(), "us")) world().layout = "us";
}

void end() {
    world().applications.clear();
    world().copiers.clear();
    for (const std::string& file : world().files) std::remove(file.c_str());
    world().files.clear();
    if (world().layout != "us" && userLayout(user(), "us")) world().layout = "us";
}

Application startEditor(std::string_view text, platform::Range selection) {
    auto editor = std::make_unique<FixtureApp>(CONTRACT_EDITOR);
    const Application started{editor->pid()};
    const std::string content(text);
    std::optional<platform::sway::Window> window;
    const bool ready =
        editor->ready() && editor->ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
        editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", content}}).contains("ok") &&
        editor->ask({{"do", "select"},
                     {"field", "text"},
                     {"start", characterOffset(content, selection.location)},
                     {"length", characterOffset(content, selection.location + selection.length) -
                                    characterOffset(content, selection.location)}})
            .contains("ok") &&
        testing::eventually([&] { return (window = windowOf(editor->pid())).has_value(); }) &&
        // The seat has a keyboard (the user's) before any window can be active.
        user().keyboard && platform::sway::focus(window->id) &&
        testing::eventually([&] { return editor->state()["active"] == true; }) &&
        // Accessibility hears of the focus from an idle callback, after the fixture answered.
        testing::eventually([&] {
            return platform::sway::focusedWindow().value_or(platform::sway::Window{}).pid == editor->pid();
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

void anotherApplicationCopies(std::string_view text) {
    world().copiers.push_back(std::make_unique<Copier>(std::string(text)));
}

// Only lower-case ASCII letters and spaces, whose key symbols are their codes.
void userTypes(std::string_view text) {
    for (char letter : text) pressKey(letter == ' ' ? XKB_KEY_space : xkb_keysym_t(letter));
}

void userClicks() { testing::wayland::click(); }

void useKeyboardLayout(std::string_view name) {
    if (name != "us" && name != "dvorak") {
        ADD_FAILURE() << "the world knows no layout " << name;
        return;
    }
    if (userLayout(user(), name))
        world().layout = std::string(name);
    else
        ADD_FAILURE() << "the user's keyboard could not take the layout " << name;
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
