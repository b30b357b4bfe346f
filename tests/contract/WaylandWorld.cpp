// The contract's world on a wlroots desktop: the private Wayland desktop of
// scripts/desktop (sway headless), entered once for the whole program, with
// the fixture editor running natively on Wayland for an editor, wl-copy for
// another application's copy, and for the user a virtual keyboard and pointer
// on a Wayland connection of the world's own, whose keymap is the user's
// layout. Sway's IPC focuses windows as a click on them would. The rest of
// the world is DesktopWorld.cpp's. Other applications act in their own time,
// so each step waits for what it promises.
#include "DesktopWorld.h"
#include "World.h"

#include <list>
#include <memory>

#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/WaylandUser.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::wayland::Copier;
using testing::wayland::pressKey;
using testing::wayland::user;
using testing::wayland::userLayout;

const auto* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("wayland"));

std::list<std::unique_ptr<Copier>>& copiers() {
    static std::list<std::unique_ptr<Copier>> current;
    return current;
}

}  // namespace

bool countsUserInput() { return false; }
bool seesTheUserQuiet() { return true; }
bool followsTheUsersLayout() { return false; }
bool keepsSeveralClipboardTypes() { return true; }

bool desktop::bringToFront(FixtureApp& editor) {
    return testing::wayland::inFront(editor) &&
           // Accessibility hears of the focus from an idle callback, after the fixture answered.
           testing::eventually([&] {
               return platform::sway::focusedWindow().value_or(platform::sway::Window{}).pid == editor.pid();
           });
}

std::optional<std::string> desktop::switchLayout(std::string_view name) {
    if (userLayout(user(), name)) return std::nullopt;
    return "the user's keyboard could not take the layout " + std::string(name);
}

void desktop::forgetCopies() { copiers().clear(); }

void anotherApplicationCopies(std::string_view text) {
    copiers().push_back(std::make_unique<Copier>(std::string(text)));
}

// Only lower-case ASCII letters and spaces, whose key symbols are their codes.
void userTypes(std::string_view text) {
    for (char letter : text) pressKey(letter == ' ' ? XKB_KEY_space : xkb_keysym_t(letter));
}

void userClicks() { testing::wayland::click(); }

}  // namespace bridge::world
