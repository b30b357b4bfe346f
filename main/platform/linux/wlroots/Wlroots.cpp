/*
 * Makes a virtual keyboard, a virtual pointer and an idle timeout on the process's Wayland
 * connection, and holds them in one global that devices() hands out. A watcher registered during
 * static initialisation ties this to the connection: announced() binds the managers the compositor
 * offers, and start() then makes the devices on the seat from those that were bound, so the
 * announcements must come first. A manager that was not offered stays null, which start() skips
 * and missingPieces() puts into words for the keyboard and pointer.
 */
#include "platform/linux/wlroots/Wlroots.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/linux/Clock.h"
#include "platform/linux/Failures.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"

#include "idle-client-protocol.h"

namespace bridge::platform::wlroots {

namespace {

using wayland::Connection;

// The keymap our keyboard types with: a whole one, since GTK 3 takes no
// shortcut such as Control+V from a keymap that holds only the keys typed.
constexpr xkb_rule_names ourKeymapNames{"evdev", "pc105", "us", "", ""};

// Callers get pointers into this object, and layoutKeymap() passes on its raw keymap, so the
// keymap must live as long as they may use it.
Devices made;

// Binding at version 1 holds the compositor to that version's events, whatever newer one it
// announces.
void announced(Connection& c, std::uint32_t name, const char* interface, std::uint32_t) {
    const std::string_view which = interface;
    if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        made.keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(c.registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
        made.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(c.registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (which == org_kde_kwin_idle_interface.name) {
        made.idleManager =
            static_cast<org_kde_kwin_idle*>(wl_registry_bind(c.registry, name, &org_kde_kwin_idle_interface, 1));
    }
}

void becameIdle(void*, org_kde_kwin_idle_timeout*) { made.idle = true; }

// With so short a timeout, "idle" can follow again before anyone looks; the second flag keeps the
// input from going unnoticed.
void resumed(void*, org_kde_kwin_idle_timeout*) {
    made.idle = false;
    made.resumedSinceRead = true;
}

const org_kde_kwin_idle_timeout_listener idleListener{.idle = becameIdle, .resumed = resumed};

// Uploads our keymap to the virtual keyboard; answers whether it went.
bool uploadKeymap(Devices& d) {
    // The flag keeps the XKB_DEFAULT_* environment variables out, so the keymap rests on the names
    // above alone.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return false;
    d.keymap = xkb_keymap_new_from_names(context, &ourKeymapNames, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The keymap holds its own reference to the context, so ours can go now.
    xkb_context_unref(context);
    if (!d.keymap) {
        failures::report({"xkb_keymap_new_from_names(evdev, pc105, us)", 0, ""});
        return false;
    }
    char* text = xkb_keymap_get_as_string(d.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    // The terminating NUL is counted, since the keymap travels as a NUL-terminated string.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("bridge-keymap", MFD_CLOEXEC);
    if (fd < 0) failures::reportErrno("memfd_create", errno);
    bool written = fd >= 0;
    // write() may take only part of the text, so `done` advances by what went; an interrupted call
    // is repeated.
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t wrote = ::write(fd, text + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failures::reportErrno("write(keymap)", wrote < 0 ? errno : 0);
            written = false;
        } else {
            done += std::size_t(wrote);
        }
    }
    std::free(text);
    if (written) zwp_virtual_keyboard_v1_keymap(d.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
    // libwayland duplicates the descriptor when the request is queued, so ours can be closed even
    // before the request is sent.
    if (fd >= 0) ::close(fd);
    return written;
}

// The clipboard's keeper adds no device to the user's seat.
void start(Connection& c) {
    if (c.clipboardOnly) return;
    if (made.keyboardManager) {
        made.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(made.keyboardManager, c.seat);
        // The keymap goes up straight after creation because the protocol refuses key events from
        // a keyboard that has none.
        uploadKeymap(made);
    }
    if (made.pointerManager)
        made.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(made.pointerManager, c.seat);
    if (made.idleManager) {
        made.idleTimeout = org_kde_kwin_idle_get_idle_timeout(made.idleManager, c.seat, idleTimeoutMs);
        // Added before any further events are dispatched, since libwayland drops events of an
        // object without a listener.
        org_kde_kwin_idle_timeout_add_listener(made.idleTimeout, &idleListener, nullptr);
    }
}

// Being initialised is this constant's whole use: it registers the two callbacks.
[[maybe_unused]] const bool watching = (wayland::addWatcher({.announced = announced, .start = start}), true);

}  // namespace

// A non-null answer means only that there is a connection; single devices may still be null, so
// callers must test the one they use.
Devices* devices() { return wayland::connection() ? &made : nullptr; }

std::string missingPieces() {
    std::vector<std::string> missing;
    Connection* c = wayland::connection();
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        return name && *name ? "the Wayland display " + std::string(name) + " does not answer or has no seat"
                             : "no Wayland display (WAYLAND_DISPLAY is not set)";
    }
    if (!c->dataControl) missing.emplace_back("data-control (zwlr_data_control_manager_v1)");
    if (!made.keyboardManager) missing.emplace_back("a virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    if (!made.pointerManager) missing.emplace_back("a virtual pointer (zwlr_virtual_pointer_manager_v1)");
    if (!sway::reachable()) missing.emplace_back("sway's IPC socket (SWAYSOCK)");
    if (missing.empty()) return "";
    std::string line = "it lacks ";
    for (std::size_t index = 0; index < missing.size(); ++index) {
        // Three pieces read "A, B and C": index 1 gets a comma because 2 is not 3, index 2 gets
        // "and".
        if (index > 0) line += index + 1 == missing.size() ? " and " : ", ";
        line += missing[index];
    }
    return line;
}

std::uint32_t inputTime() { return std::uint32_t(std::uint64_t(clocks::seconds(CLOCK_MONOTONIC) * 1000)); }

}  // namespace bridge::platform::wlroots
