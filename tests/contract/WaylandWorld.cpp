// The contract's world on a wlroots desktop: the private Wayland desktop of
// scripts/desktop (sway headless), entered once for the whole program, with
// the fixture editor running natively on Wayland for an editor, wl-copy for
// another application's copy, and for the user a virtual keyboard and pointer
// on a Wayland connection of the world's own, whose keymap is the user's
// layout. Sway's IPC focuses windows as a click on them would. Other
// applications act in their own time, so each step waits for what it promises.
#include "World.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/wayland/Sway.h"
#include "support/PrivateDesktop.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;
using testing::milliseconds;

const auto* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::DesktopEnvironment("wayland"));

// wl-copy owning the clipboard with a text until it is stopped or replaced.
class Copier {
public:
    explicit Copier(const std::string& text) {
        int input = -1;
        child = testing::detail::startChild(
            {testing::programPath("wl-copy"), "--foreground", "--type", "text/plain;charset=utf-8"}, input, output,
            nullptr, true);
        [[maybe_unused]] const ssize_t written = ::write(input, text.data(), text.size());
        ::close(input);
    }
    ~Copier() {
        testing::detail::endChild(child, milliseconds(0));
        ::close(output);
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

private:
    pid_t child = -1;
    int output = -1;
};

// The user's own keyboard and pointer: what comes through them is the user's
// doing, not the bridge's.
struct User {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::uint32_t time = 0;
};

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* user = static_cast<User*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && !user->seat)
        user->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (which == zwp_virtual_keyboard_manager_v1_interface.name)
        user->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (which == zwlr_virtual_pointer_manager_v1_interface.name)
        user->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void removed(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{announced, removed};

// Gives the user's keyboard the layout `name` ("us" or "dvorak").
bool userLayout(User& user, std::string_view name) {
    const xkb_rule_names names{"evdev", "pc105", "us", name == "dvorak" ? "dvorak" : "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(user.context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("user-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text, size) == ssize_t(size);
    std::free(text);
    if (written) zwp_virtual_keyboard_v1_keymap(user.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
    if (fd >= 0) ::close(fd);
    if (user.keymap) xkb_keymap_unref(user.keymap);
    user.keymap = keymap;
    return written && wl_display_roundtrip(user.display) >= 0;
}

User& user() {
    static User current = [] {
        User made;
        made.display = wl_display_connect(nullptr);
        if (!made.display) return made;
        wl_registry_add_listener(wl_display_get_registry(made.display), &registryListener, &made);
        wl_display_roundtrip(made.display);
        if (!made.seat || !made.keyboards || !made.pointers) return made;
        made.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(made.keyboards, made.seat);
        made.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(made.pointers, made.seat);
        made.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        userLayout(made, "us");
        return made;
    }();
    return current;
}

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

std::optional<platform::sway::Window> windowOf(pid_t pid) {
    for (platform::sway::Window& window : platform::sway::windows())
        if (window.pid == pid) return window;
    return std::nullopt;
}

// Presses and releases the key that types `symbol` in the user's layout.
void pressKey(xkb_keysym_t symbol) {
    User& u = user();
    if (!u.keyboard || !u.keymap) {
        ADD_FAILURE() << "the user has no keyboard";
        return;
    }
    for (xkb_keycode_t key = xkb_keymap_min_keycode(u.keymap); key <= xkb_keymap_max_keycode(u.keymap); ++key) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(u.keymap, key, 0, 0, &symbols) < 1 || symbols[0] != symbol) continue;
        zwp_virtual_keyboard_v1_key(u.keyboard, ++u.time, key - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(u.keyboard, ++u.time, key - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(u.display);
        return;
    }
    ADD_FAILURE() << "no key types " << symbol;
}

}  // namespace

bool countsUserInput() { return false; }
bool followsTheUsersLayout() { return false; }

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
    auto editor = std::make_unique<FixtureApp>("fixture-editor");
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

void userClicks() {
    User& u = user();
    if (!u.pointer) {
        ADD_FAILURE() << "the user has no pointer";
        return;
    }
    zwlr_virtual_pointer_v1_button(u.pointer, ++u.time, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(u.pointer);
    zwlr_virtual_pointer_v1_button(u.pointer, ++u.time, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(u.pointer);
    wl_display_roundtrip(u.display);
}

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
