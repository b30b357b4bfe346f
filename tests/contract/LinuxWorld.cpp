// The contract's world on the Linux desktop: the private desktop of
// scripts/desktop, entered once for the whole program (one desktop, not one a
// test), with a fixture editor for an editor (the program is built once per
// toolkit: CONTRACT_EDITOR names its editor), xclip for another
// application's copy, XTest on a connection of the world's own for the user,
// and setxkbmap for the layouts; the rest of the world is DesktopWorld.cpp's.
// Other applications act in their own time, so each step waits for what it
// promises before it answers.
#include "DesktopWorld.h"
#include "World.h"

#include <list>
#include <memory>

#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"

// Xlib's macros (None, Bool, ...) after everything that has members of those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::XclipOwner;
using testing::milliseconds;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment);

std::list<std::unique_ptr<XclipOwner>>& copiers() {
    static std::list<std::unique_ptr<XclipOwner>> current;
    return current;
}

// The user's own connection to the desktop: what comes through it is the
// user's doing, not the bridge's.
Display* user() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

Window activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(user(), DefaultRootWindow(user()), XInternAtom(user(), "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        active = *reinterpret_cast<const Window*>(data);
    if (data) XFree(data);
    return active;
}

// Runs a helper program to its end; answers whether it succeeded.
bool runHelper(const std::vector<std::string>& argv) {
    int input = -1, output = -1;
    const pid_t child = testing::detail::startChild(argv, input, output, nullptr);
    if (child <= 0) return false;
    ::close(input);
    testing::detail::readAll(output);
    ::close(output);
    const std::optional<int> status = testing::detail::waitForChild(child, milliseconds(10000));
    if (!status) testing::detail::endChild(child, milliseconds(0));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool setLayout(std::string_view name) {
    std::vector<std::string> argv{testing::programPath("setxkbmap"), "-layout", "us"};
    if (name == "dvorak") argv.insert(argv.end(), {"-variant", "dvorak"});
    return runHelper(argv);
}

// Presses and releases the key that types `symbol` in the current layout.
void pressKey(KeySym symbol) {
    // A layout switch reaches this connection as a mapping notice; without it
    // the old key codes would be pressed.
    while (XPending(user())) {
        XEvent event;
        XNextEvent(user(), &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
    const KeyCode code = XKeysymToKeycode(user(), symbol);
    XTestFakeKeyEvent(user(), code, True, CurrentTime);
    XTestFakeKeyEvent(user(), code, False, CurrentTime);
    XSync(user(), False);
}

}  // namespace

bool desktop::bringToFront(FixtureApp& editor) {
    return editor.bringToFront() && testing::eventually([&] { return activeWindow() == editor.window(); });
}

std::optional<std::string> desktop::switchLayout(std::string_view name) {
    if (setLayout(name)) return std::nullopt;
    return "setxkbmap could not switch to " + std::string(name);
}

void desktop::forgetCopies() { copiers().clear(); }

void anotherApplicationCopies(std::string_view text) {
    copiers().push_back(std::make_unique<XclipOwner>(std::string(text)));
}

// Only lower-case ASCII letters and spaces, whose key symbols are their codes.
void userTypes(std::string_view text) {
    for (char letter : text) pressKey(letter == ' ' ? XK_space : KeySym(letter));
}

void userClicks() {
    XTestFakeButtonEvent(user(), 1, True, CurrentTime);
    XTestFakeButtonEvent(user(), 1, False, CurrentTime);
    XSync(user(), False);
}

bool countsUserInput() { return true; }
bool seesTheUserQuiet() { return true; }
bool followsTheUsersLayout() { return true; }
bool keepsSeveralClipboardTypes() { return true; }

}  // namespace bridge::world
