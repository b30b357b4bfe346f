// The contract's world on KDE Plasma's Wayland session: the private KDE
// desktop of scripts/desktop (KWin headless), entered once for the whole
// program, with the fixture editor running natively on Wayland for an editor,
// wl-copy for another application's copy, and for the user KWin's fake input
// on a Wayland connection of the world's own. The user's layout is the seat's,
// set as Plasma's keyboard settings set it. KWin's scripting activates windows
// as a click on them would. The rest of the world is DesktopWorld.cpp's. Other
// applications act in their own time, so each step waits for what it promises.
#include "DesktopWorld.h"
#include "World.h"

#include <list>
#include <memory>

#include "support/FixtureApp.h"
#include "support/KdeUser.h"
#include "support/PrivateDesktop.h"
#include "support/WaylandUser.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::kde::pressKey;
using testing::kde::userLayout;
using testing::wayland::Copier;

const auto* const desktopEnvironment = (testing::kde::trustPrograms(),
                                        ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("kde")));

std::list<std::unique_ptr<Copier>>& copiers() {
    static std::list<std::unique_ptr<Copier>> current;
    return current;
}

}  // namespace

bool countsUserInput() { return false; }
bool seesTheUserQuiet() { return false; }
bool keepsSeveralClipboardTypes() { return true; }
bool followsTheUsersLayout() { return true; }

// A text view that selects claims the primary selection, which KWin grants
// only to the window with the keyboard, and GTK lets go of a selection whose
// claim was not granted: the editor's selection is made again once its window
// is active, as the user would make it there.
bool desktop::bringToFront(FixtureApp& editor) {
    const nlohmann::json selection = editor.state()["fields"]["text"].value("selection", nlohmann::json());
    return selection.is_array() && selection.size() == 2 && testing::kde::inFront(editor) &&
           editor
               .ask({{"do", "select"}, {"field", "text"}, {"start", selection[0]}, {"length", selection[1]}})
               .contains("ok") &&
           // Accessibility hears of the focus from an idle callback, after the fixture answered.
           testing::eventually([&] {
               return platform::kwin::activeWindow().value_or(platform::kwin::Window{}).pid == editor.pid();
           });
}

std::optional<std::string> desktop::switchLayout(std::string_view name) {
    if (userLayout(name)) return std::nullopt;
    return "the seat could not take the layout " + std::string(name);
}

void desktop::forgetCopies() { copiers().clear(); }

void anotherApplicationCopies(std::string_view text) {
    copiers().push_back(std::make_unique<Copier>(std::string(text)));
}

// Only lower-case ASCII letters and spaces, whose key symbols are their codes.
void userTypes(std::string_view text) {
    for (char letter : text) pressKey(letter == ' ' ? XKB_KEY_space : xkb_keysym_t(letter));
}

void userClicks() { testing::kde::click(); }

}  // namespace bridge::world
