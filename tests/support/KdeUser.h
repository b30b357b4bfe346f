// The other clients of the private KDE desktop that the KDE tests need besides
// the fixture applications: the user's own keyboard and pointer, KWin's fake
// input on a Wayland connection of the tests' own (what comes through it is
// the user's doing, not the bridge's), read with the seat's keymap; and the
// user's layout, set as the keyboard settings module would.
#pragma once

#include <cstdlib>
#include <fstream>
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

#include "fake-input-client-protocol.h"
#include "platform/linux/kde/KWin.h"
#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"

namespace bridge::testing::kde {

// Lets KWin offer this test program and `others` fake input, as the
// package's desktop file does for bridge-kde: the private desktop names each
// in a desktop file of its own. Called before the desktop starts.
inline bool trustPrograms(std::initializer_list<const char*> others = {}) {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    std::string trusted(path, std::size_t(length));
    for (const char* other : others) trusted += std::string(":") + other;
    return ::setenv("BRIDGE_TRUSTED_EXECUTABLES", trusted.c_str(), 1) == 0;
}

struct User {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    org_kde_kwin_fake_input* input = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;  // the seat's, as KWin last sent it
};

inline void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* user = static_cast<User*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && !user->seat)
        user->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (which == org_kde_kwin_fake_input_interface.name)
        user->input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}
inline void removed(void*, wl_registry*, std::uint32_t) {}
inline const wl_registry_listener registryListener{announced, removed};

inline void keymapSent(void* data, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t size) {
    auto* user = static_cast<User*>(data);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(user->context, static_cast<const char*>(mapped),
                                                    ::strnlen(static_cast<const char*>(mapped), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(mapped, size);
    if (!keymap) return;
    if (user->keymap) xkb_keymap_unref(user->keymap);
    user->keymap = keymap;
}
inline void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
inline void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
inline void keyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
inline void keyboardModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t) {}
inline void keyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
inline const wl_keyboard_listener keyboardListener{keymapSent,   keyboardEnter,     keyboardLeave,
                                                   keyboardKey, keyboardModifiers, keyboardRepeat};

inline User& user() {
    static User current = [] {
        User made;
        made.display = wl_display_connect(nullptr);
        if (!made.display) return made;
        made.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        wl_registry_add_listener(wl_display_get_registry(made.display), &registryListener, &made);
        wl_display_roundtrip(made.display);
        if (!made.seat || !made.input) return made;
        org_kde_kwin_fake_input_authenticate(made.input, "the tests' user", "types and clicks as the user");
        made.keyboard = wl_seat_get_keyboard(made.seat);
        wl_keyboard_add_listener(made.keyboard, &keyboardListener, &made);
        wl_display_roundtrip(made.display);
        wl_display_roundtrip(made.display);
        return made;
    }();
    return current;
}

// Gives the seat the layout `name` ("us" or "dvorak"), as Plasma's keyboard
// settings do: the settings file, then the signal KWin reloads it on. Answers
// once KWin has sent the seat a keymap in which `v` moved or came back.
inline bool userLayout(std::string_view name) {
    User& u = user();
    if (!u.display) return false;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config) return false;
    {
        std::ofstream settings(std::string(config) + "/kxkbrc");
        settings << "[Layout]\nUse=true\nLayoutList=us\nVariantList=" << (name == "dvorak" ? "dvorak" : "")
                 << "\nModel=pc105\n";
    }
    if (!outputOf({programPath("dbus-send"), "--session", "--type=signal", "/Layouts",
                   "org.kde.keyboard.reloadConfig"}))
        return false;
    // In the U.S. layout the key of evdev code 47 types "v", in Dvorak "k".
    const xkb_keysym_t wanted = name == "dvorak" ? XKB_KEY_k : XKB_KEY_v;
    return eventually([&] {
        wl_display_roundtrip(u.display);
        if (!u.keymap) return false;
        const xkb_keysym_t* symbols = nullptr;
        return xkb_keymap_key_get_syms_by_level(u.keymap, KEY_V + 8, 0, 0, &symbols) >= 1 && symbols[0] == wanted;
    });
}

// The window KWin shows for the process, once it shows one.
inline std::optional<platform::kwin::Window> windowOf(pid_t pid) {
    for (platform::kwin::Window& window : platform::kwin::windows())
        if (window.pid == pid) return window;
    return std::nullopt;
}

// Presses and releases the key that types `symbol` in the seat's layout,
// with the modifier keys `held` (evdev codes) down around it.
inline void pressKey(xkb_keysym_t symbol, std::initializer_list<std::uint32_t> held = {}) {
    User& u = user();
    if (!u.input || !u.keymap) {
        ADD_FAILURE() << "the user has no keyboard";
        return;
    }
    for (xkb_keycode_t key = xkb_keymap_min_keycode(u.keymap); key <= xkb_keymap_max_keycode(u.keymap); ++key) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(u.keymap, key, 0, 0, &symbols) < 1 || symbols[0] != symbol) continue;
        for (std::uint32_t modifier : held)
            org_kde_kwin_fake_input_keyboard_key(u.input, modifier, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(u.input, key - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(u.input, key - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        for (std::uint32_t modifier : held)
            org_kde_kwin_fake_input_keyboard_key(u.input, modifier, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(u.display);
        return;
    }
    ADD_FAILURE() << "no key types " << symbol;
}

// The user presses the left mouse button where the pointer is.
inline void click() {
    User& u = user();
    if (!u.input) {
        ADD_FAILURE() << "the user has no pointer";
        return;
    }
    org_kde_kwin_fake_input_button(u.input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(u.input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    wl_display_roundtrip(u.display);
}

// Activates the fixture's window through KWin, as a click on it would, and
// waits until the fixture says its window is active.
inline bool inFront(FixtureApp& app) {
    std::optional<platform::kwin::Window> window;
    return eventually([&] { return (window = windowOf(app.pid())).has_value(); }) &&
           platform::kwin::activate(window->number) && eventually([&] { return app.state()["active"] == true; });
}

}  // namespace bridge::testing::kde
