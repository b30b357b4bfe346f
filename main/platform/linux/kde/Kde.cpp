/*
 * Keeps the fake-input object and the seat's compiled keymap in one process-wide Devices, filled
 * in by Wayland callbacks. A watcher registered at program start binds fake input when the
 * compositor announces it; the start step then authenticates it and listens to the seat's
 * keyboard, whose keymap events replace the stored keymap. Callers reach that state through
 * devices(), and missingPieces() turns whatever is absent into a line for the user.
 */
#include "platform/linux/kde/Kde.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/linux/Failures.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/kde/KWin.h"

namespace bridge::platform::kde {

namespace {

using wayland::Connection;

// Version 4 types keys; 3 moves the pointer to a place on the screen.
constexpr std::uint32_t fakeInputVersion = 4;

// Fields fill in one by one, so each may still be null while the connection is already up.
Devices made;

// The descriptor is ours once the event arrives, so each path closes it.
void keymapSent(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        ::close(fd);
        return;
    }
    // The mapping outlives the descriptor, which can be closed straight away.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        failures::reportErrno("mmap(seat keymap)", errno);
        return;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // The length stops at the terminating zero if there is one and never passes the mapping: 5
    // bytes holding "abcd" and a zero give 4.
    xkb_keymap* keymap = context ? xkb_keymap_new_from_buffer(context, static_cast<const char*>(mapped),
                                                              ::strnlen(static_cast<const char*>(mapped), size),
                                                              XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                 : nullptr;
    // The keymap holds its own reference to the context, so ours can go.
    if (context) xkb_context_unref(context);
    ::munmap(mapped, size);
    // A keymap that does not compile leaves the previous one in use.
    if (!keymap) {
        failures::report({"xkb_keymap_new_from_buffer(seat keymap)", 0, ""});
        return;
    }
    // A layout the user switched to arrives as a new keymap: a key looked up
    // later is looked up in it.
    if (made.keymap) xkb_keymap_unref(made.keymap);
    made.keymap = keymap;
}

// These handlers do nothing but must exist: libwayland aborts the program when an event arrives
// whose listener entry is null.
void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener{keymapSent, enter, leave, key, modifiers, repeatInfo};

void announced(Connection& c, std::uint32_t name, const char* interface, std::uint32_t version) {
    if (std::string_view(interface) != org_kde_kwin_fake_input_interface.name) return;
    // Binding more than the compositor offers is a protocol error. An offer of 6 binds 4; an offer
    // of 3 binds 3, which moves the pointer but types no keys.
    made.fakeInputVersion = std::min(version, fakeInputVersion);
    made.fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(c.registry, name, &org_kde_kwin_fake_input_interface, made.fakeInputVersion));
}

// The clipboard's keeper asks for no input.
void start(Connection& c) {
    if (c.clipboardOnly) return;
    // Authentication goes out before any fake key or motion; without an announced fake input there
    // is nothing to authenticate.
    if (made.fakeInput) org_kde_kwin_fake_input_authenticate(made.fakeInput, "Accessibility bridge",
                                                             "types and pastes where the user works");
    made.keyboard = wl_seat_get_keyboard(c.seat);
    if (made.keyboard) wl_keyboard_add_listener(made.keyboard, &keyboardListener, nullptr);
}

[[maybe_unused]] const bool watching = (wayland::addWatcher({.announced = announced, .start = start}), true);

std::string executablePath() {
    std::vector<char> buffer(4096);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), std::size_t(length)) : std::string("this program");
}

}  // namespace

// A pointer here promises a connection only: callers must still check fakeInput and its version.
Devices* devices() { return wayland::connection() ? &made : nullptr; }

std::string missingPieces() {
    Connection* c = wayland::connection();
    // Without a connection nothing else can be judged, so only the display's trouble is told.
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        return name && *name ? "the Wayland display " + std::string(name) + " does not answer or has no seat"
                             : "no Wayland display (WAYLAND_DISPLAY is not set)";
    }
    std::vector<std::string> missing;
    if (!c->dataControl) missing.emplace_back("data-control (zwlr_data_control_manager_v1)");
    // Version 3 counts as missing too, since keys need 4.
    if (!made.fakeInput || made.fakeInputVersion < fakeInputVersion)
        missing.emplace_back(
            "fake input (org_kde_kwin_fake_input 4), which KWin offers only to a program a desktop file names: put "
            "Exec=" +
            executablePath() +
            " and X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management in a .desktop "
            "file in an applications folder (the package installs one for its bridge-kde), then start the bridge "
            "again");
    if (!kwin::reachable()) missing.emplace_back("KWin's scripting on the session bus (org.kde.KWin /Scripting)");
    if (missing.empty()) return "";
    std::string line = "it lacks ";
    for (std::size_t index = 0; index < missing.size(); ++index) {
        // Three pieces read "it lacks A, B and C": the comma goes before the second, "and" before
        // the last.
        if (index > 0) line += index + 1 == missing.size() ? " and " : ", ";
        line += missing[index];
    }
    return line;
}

}  // namespace bridge::platform::kde
