// The other clients of the private Wayland desktop that the wlroots tests
// need besides the fixture applications: wl-copy for another application's
// copy, and the user's own keyboard and pointer, virtual devices on a Wayland
// connection of the tests' own whose keymap is the user's layout (what comes
// through them is the user's doing, not the bridge's).
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include "platform/linux/wlroots/Sway.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace bridge::testing::wayland {

// wl-copy owning the clipboard with `data` as `type` until it is stopped (by
// its process id) or another client replaces it.
class Copier {
public:
    explicit Copier(const std::string& data, const std::string& type = "text/plain;charset=utf-8") {
        int input = -1;
        child = detail::startChild({programPath("wl-copy"), "--foreground", "--type", type}, input, output, nullptr,
                                   true);
        std::string_view rest = data;
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(std::size_t(written));
        }
        ::close(input);
    }
    // A wl-copy whose selection is replaced cleans up after itself (its
    // buffer folder in /tmp, which a terminated one leaves behind): one still
    // serving is replaced by an empty clipboard first.
    ~Copier() {
        if (child > 0 && !detail::waitForChild(child, milliseconds(0))) {
            outputOf({programPath("wl-copy"), "--clear"});
            detail::endChild(child, milliseconds(1000));
        }
        ::close(output);
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    pid_t pid() const { return child; }
    // Whether it still serves the clipboard: wl-copy ends once another client takes it.
    bool serving() {
        if (child > 0 && detail::waitForChild(child, milliseconds(0))) child = -1;
        return child > 0;
    }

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

inline void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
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
inline void removed(void*, wl_registry*, std::uint32_t) {}
inline const wl_registry_listener registryListener{announced, removed};

// Gives the user's keyboard the layout `name` ("us" or "dvorak").
inline bool userLayout(User& user, std::string_view name) {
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

inline User& user() {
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

// The window sway shows for the process, once it shows one.
inline std::optional<platform::sway::Window> windowOf(pid_t pid) {
    for (platform::sway::Window& window : platform::sway::windows())
        if (window.pid == pid) return window;
    return std::nullopt;
}

// Presses and releases the key that types `symbol` in the user's layout.
inline void pressKey(xkb_keysym_t symbol, std::initializer_list<const char*> modifiers = {}) {
    User& u = user();
    if (!u.keyboard || !u.keymap) {
        ADD_FAILURE() << "the user has no keyboard";
        return;
    }
    // A virtual keyboard's modifiers are its state, sent as such.
    xkb_mod_mask_t held = 0;
    for (const char* name : modifiers) held |= xkb_mod_mask_t(1) << xkb_keymap_mod_get_index(u.keymap, name);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(u.keymap); key <= xkb_keymap_max_keycode(u.keymap); ++key) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(u.keymap, key, 0, 0, &symbols) < 1 || symbols[0] != symbol) continue;
        if (held) zwp_virtual_keyboard_v1_modifiers(u.keyboard, held, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(u.keyboard, ++u.time, key - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(u.keyboard, ++u.time, key - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (held) zwp_virtual_keyboard_v1_modifiers(u.keyboard, 0, 0, 0, 0);
        wl_display_roundtrip(u.display);
        return;
    }
    ADD_FAILURE() << "no key types " << symbol;
}


// The user presses the left mouse button where the pointer is.
inline void click() {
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

// Focuses the fixture's window through sway, as a click on it would, and waits
// until the fixture says its window is active. The seat has a keyboard (the
// user's) before any window can be.
inline bool inFront(FixtureApp& app) {
    std::optional<platform::sway::Window> window;
    return eventually([&] { return (window = windowOf(app.pid())).has_value(); }) && user().keyboard &&
           platform::sway::focus(window->id) && eventually([&] { return app.state()["active"] == true; });
}

}  // namespace bridge::testing::wayland
