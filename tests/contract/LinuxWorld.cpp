// The contract's world on the Linux desktop: the private desktop of
// scripts/desktop, entered once for the whole program (one desktop, not one a
// test), with a fixture editor for an editor (the program is built once per
// toolkit: CONTRACT_EDITOR names its editor), xclip for another
// application's copy, XTest on a connection of the world's own for the user,
// and setxkbmap for the layouts. Other applications act in their own time, so
// each step waits for what it promises before it answers.
#include "World.h"

#include <fstream>
#include <list>
#include <memory>

#include <sys/stat.h>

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

struct LinuxWorld {
    std::list<std::unique_ptr<FixtureApp>> applications;
    std::list<std::unique_ptr<XclipOwner>> copiers;
    std::vector<std::string> files;
    std::string layout = "us";
};

LinuxWorld& world() {
    static LinuxWorld current;
    return current;
}

// The user's own connection to the desktop: what comes through it is the
// user's doing, not the bridge's.
Display* user() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// The character offset (as GTK counts: code points) of `units` UTF-16 units into `text`.
int characterOffset(std::string_view text, std::int64_t units) {
    const std::u16string wide = utf16(text);
    int characters = 0;
    for (std::int64_t unit = 0; unit < units && unit < std::int64_t(wide.size()); ++unit, ++characters) {
        if (wide[std::size_t(unit)] >= 0xD800 && wide[std::size_t(unit)] < 0xDC00) ++unit;
    }
    return characters;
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

void begin() {
    if (world().layout != "us" && setLayout("us")) world().layout = "us";
}

void end() {
    world().applications.clear();
    world().copiers.clear();
    for (const std::string& file : world().files) std::remove(file.c_str());
    world().files.clear();
    if (world().layout != "us" && setLayout("us")) world().layout = "us";
}

Application startEditor(std::string_view text, platform::Range selection) {
    auto editor = std::make_unique<FixtureApp>(CONTRACT_EDITOR);
    const Application started{editor->pid()};
    const std::string content(text);
    const bool ready =
        editor->ready() && editor->ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
        editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", content}}).contains("ok") &&
        editor->ask({{"do", "select"},
                     {"field", "text"},
                     {"start", characterOffset(content, selection.location)},
                     {"length", characterOffset(content, selection.location + selection.length) -
                                    characterOffset(content, selection.location)}})
            .contains("ok") &&
        editor->bringToFront() && testing::eventually([&] { return activeWindow() == editor->window(); });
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
    world().copiers.push_back(std::make_unique<XclipOwner>(std::string(text)));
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

void useKeyboardLayout(std::string_view name) {
    if (name != "us" && name != "dvorak") {
        ADD_FAILURE() << "the world knows no layout " << name;
        return;
    }
    if (setLayout(name))
        world().layout = std::string(name);
    else
        ADD_FAILURE() << "setxkbmap could not switch to " << name;
}

std::string makeFile(std::string_view name) {
    const std::string folder = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/world-files";
    ::mkdir(folder.c_str(), 0700);
    std::string path = folder + "/" + std::string(name);
    std::ofstream{path};
    world().files.push_back(path);
    return path;
}

bool countsUserInput() { return true; }
bool followsTheUsersLayout() { return true; }
bool keepsSeveralClipboardTypes() { return true; }

}  // namespace bridge::world
