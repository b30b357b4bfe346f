/*
 * Opens the process's one Wayland connection lazily and keeps its events moving. The first
 * connection() binds the globals the compositor announces, then creates the virtual keyboard with
 * its keymap, the virtual pointer and the clipboard's data device. From then on serve(),
 * serveUntil() and roundTrip() dispatch events and advance clipboard transfers. An error in
 * dispatching marks the connection broken, which nothing here undoes, and they then leave the
 * display alone.
 */
#include "platform/linux/wayland/Wayland.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/linux/Clock.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/wayland/Sway.h"

namespace bridge::platform::wayland {

namespace {

// The protocol versions we speak.
constexpr std::uint32_t seatVersion = 1;
constexpr std::uint32_t dataControlVersion = 2;

// The keymap our keyboard types with: a whole one, since GTK 3 takes no
// shortcut such as Control+V from a keymap that holds only the keys typed.
constexpr xkb_rule_names ourKeymapNames{"evdev", "pc105", "us", "", ""};

// A failed opening is final: once tried is set, later calls get nothing instead of connecting
// again. clipboardOnly is read during that single opening, so setting it afterwards changes
// nothing.
struct State {
    bool tried = false;
    bool clipboardOnly = false;
    Connection connection;
};

State& state() {
    static State current;
    return current;
}

double now() { return clocks::seconds(CLOCK_MONOTONIC); }

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && !c->seat) {
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, seatVersion));
    } else if (which == zwlr_data_control_manager_v1_interface.name) {
        // Binding above the announced version is a protocol error that ends the connection, so the
        // lower one wins: an offer of 1 gives 1, an offer of 3 gives 2.
        c->dataControlVersion = std::min(version, dataControlVersion);
        c->dataControl = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, c->dataControlVersion));
    } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        c->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
        c->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{announced, removed};

// Uploads our keymap to the virtual keyboard; answers whether it went.
bool uploadKeymap(Connection& c) {
    // This context ignores the XKB_DEFAULT_ environment variables, so the user's settings cannot
    // alter our keymap.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return false;
    c.keymap = xkb_keymap_new_from_names(context, &ourKeymapNames, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!c.keymap) return false;
    char* text = xkb_keymap_get_as_string(c.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("bridge-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    // A write may take only part of the text: of 60000 bytes, 4096 taken leaves 55904 to send from
    // offset 4096. An interrupted write is repeated; any other failure means no keymap request is
    // made.
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t wrote = ::write(fd, text + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) written = false;
        else done += std::size_t(wrote);
    }
    std::free(text);
    if (written) zwp_virtual_keyboard_v1_keymap(c.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed
    // before anything is flushed.
    if (fd >= 0) ::close(fd);
    return written;
}

bool open(Connection& c, bool clipboardOnly) {
    c.display = wl_display_connect(nullptr);
    if (!c.display) return false;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    // The globals reach announced() during this round trip, so the seat cannot be judged earlier.
    // On failure the connection is reset in place, and its null display tells later connection()
    // calls that there is none.
    if (wl_display_roundtrip(c.display) < 0 || !c.seat) {
        wl_display_disconnect(c.display);
        c = Connection{};
        return false;
    }
    if (c.keyboardManager && !clipboardOnly) {
        c.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.keyboardManager, c.seat);
        uploadKeymap(c);
    }
    if (c.pointerManager && !clipboardOnly)
        c.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointerManager, c.seat);
    if (c.dataControl) {
        c.dataDevice = zwlr_data_control_manager_v1_get_data_device(c.dataControl, c.seat);
        listenToDataDevice(c.dataDevice);
    }
    return true;
}

}  // namespace

Connection* connection() {
    State& s = state();
    if (!s.tried) {
        s.tried = true;
        if (!open(s.connection, s.clipboardOnly)) return nullptr;
    }
    if (!s.connection.display) return nullptr;
    return &s.connection;
}

void openForClipboardOnly() { state().clipboardOnly = true; }

std::string missingPieces() {
    std::vector<std::string> missing;
    Connection* c = connection();
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        return name && *name ? "the Wayland display " + std::string(name) + " does not answer or has no seat"
                             : "no Wayland display (WAYLAND_DISPLAY is not set)";
    }
    // The managers are tested, not the devices made from them: a clipboard-only process creates no
    // keyboard or pointer, yet must not report them as lacking.
    if (!c->dataControl) missing.emplace_back("data-control (zwlr_data_control_manager_v1)");
    if (!c->keyboardManager) missing.emplace_back("a virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    if (!c->pointerManager) missing.emplace_back("a virtual pointer (zwlr_virtual_pointer_manager_v1)");
    if (!sway::reachable()) missing.emplace_back("sway's IPC socket (SWAYSOCK)");
    if (missing.empty()) return "";
    std::string line = "it lacks ";
    for (std::size_t index = 0; index < missing.size(); ++index) {
        if (index > 0) line += index + 1 == missing.size() ? " and " : ", ";
        line += missing[index];
    }
    return line;
}

void serve() {
    Connection* c = connection();
    if (!c || c->broken) return;
    // A display in error keeps its queue: it is served no more.
    while (wl_display_prepare_read(c->display) != 0) {
        // Preparing to read fails while events are still queued, so those are dispatched first and
        // the preparation is tried again.
        if (wl_display_dispatch_pending(c->display) < 0) {
            c->broken = true;
            return;
        }
    }
    wl_display_flush(c->display);
    pollfd readable{wl_display_get_fd(c->display), POLLIN, 0};
    // Each successful preparation must end in a read or a cancel, or other readers of the display
    // would wait for us. The zero timeout keeps this from blocking.
    if (::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN))
        wl_display_read_events(c->display);
    else
        wl_display_cancel_read(c->display);
    if (wl_display_dispatch_pending(c->display) < 0 || wl_display_get_error(c->display) != 0) c->broken = true;
    wl_display_flush(c->display);
    serveClipboardTransfers();
}

bool serveUntil(const std::function<bool()>& done, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        // Time passes while we wait: each look at `done` reads afresh.
        reads::endStretch();
        serve();
        if (done()) return true;
        // The wait below is at least 1 ms: with 0.0004 s left the conversion gives 0, and polling
        // would spin until the deadline. An early wake-up only leads to another look at the
        // condition.
        const double left = deadline - now();
        Connection* c = connection();
        if (left <= 0 || !c || c->broken) return false;
        std::vector<pollfd> waiting{{wl_display_get_fd(c->display), POLLIN, 0}};
        for (int fd : pendingTransferDescriptors()) waiting.push_back({fd, POLLOUT, 0});
        ::poll(waiting.data(), waiting.size(), std::max(1, int(left * 1000)));
    }
}

// A broken connection's descriptor would report its hang-up on every wait.
int descriptor() {
    Connection* c = connection();
    return c && !c->broken ? wl_display_get_fd(c->display) : -1;
}

bool roundTrip() {
    Connection* c = connection();
    if (!c || c->broken) return false;
    if (wl_display_roundtrip(c->display) < 0) {
        c->broken = true;
        return false;
    }
    // The round trip dispatches events without going through serve(), so the transfers are
    // advanced here too.
    serveClipboardTransfers();
    return true;
}

// Goes through 64 bits because converting a double too large for 32 bits is undefined. The result
// wraps after about 49.7 days: 5000000 s is 5000000000 ms and yields 705032704.
std::uint32_t inputTime() { return std::uint32_t(std::uint64_t(now() * 1000)); }

}  // namespace bridge::platform::wayland
