/*
 * Finds the process of the active frame by walking two levels of the accessibility tree: the
 * registry root's children are taken as applications, and each application's children as frames
 * whose state is asked for. The first active frame ends the walk, and the bus daemon then turns
 * the application's bus name into a process id. All queries are synchronous and share one
 * connection, made on first use. A query that fails counts as no children, not active or no
 * process.
 */
#include "platform/linux/gnome/ActiveFrame.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/Failures.h"
#include "platform/linux/SessionBus.h"

namespace bridge::platform::gnome {

namespace {

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// The active state's bit in the first word of a state set.
constexpr std::uint32_t activeBit = 1u << 1;
// This bounds one call, not the walk: an application that leaves GetChildren unanswered costs half
// a second, yields no frames, and the walk goes on to the next.
constexpr int callTimeoutMs = 500;
// The walk is bounded by what it looks at, however many the bus lists.
constexpr std::size_t mostApplications = 128;
// With 128 applications of 32 frames each, a walk asks for at most 4096 states.
constexpr std::size_t mostFramesEach = 32;

using Reference = std::pair<std::string, std::string>;  // bus name, object path

// An empty answer means there is no bus to connect to. A variable that is set but empty counts as
// unset, so the session bus is asked instead.
std::string busAddress() {
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return given;
    if (!sessionBus::named()) return "";
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        g_clear_error(&error);
        return "";
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
        failures::report({"org.a11y.Bus.GetAddress", 0, error ? error->message : ""});
        g_clear_error(&error);
        return "";
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    // The "&s" format lends a pointer into the reply, so the text is copied before the reply is
    // released.
    std::string answer = address ? address : "";
    g_variant_unref(reply);
    return answer;
}

// The first outcome is kept for the life of the process, a null one included. Callers borrow the
// connection and must not unref it.
GDBusConnection* accessibilityBus() {
    static GDBusConnection* connection = [] () -> GDBusConnection* {
        const std::string address = busAddress();
        if (address.empty()) return nullptr;
        GError* error = nullptr;
        // The message bus flag makes GDBus say Hello and receive a unique name, which a bus daemon
        // requires before it routes calls.
        GDBusConnection* made = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!made) {
            failures::report({"g_dbus_connection_new_for_address_sync(accessibility bus)", 0,
                              error ? error->message : ""});
            g_clear_error(&error);
        }
        return made;
    }();
    return connection;
}

// Returns null on any failure, a reply of another type than replyType included, so callers may
// unpack by that type. The caller owns the reply; floating parameters are consumed by the call.
GVariant* ask(GDBusConnection* bus, const Reference& at, const char* interface, const char* method,
              const char* replyType, GVariant* parameters = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, at.first.c_str(), at.second.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

std::vector<Reference> children(GDBusConnection* bus, const Reference& of, std::size_t most) {
    std::vector<Reference> found;
    GVariant* reply = ask(bus, of, accessibleInterface, "GetChildren", "(a(so))");
    if (!reply) return found;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(a(so))", &list);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (found.size() < most && g_variant_iter_next(list, "(&s&o)", &name, &path)) found.emplace_back(name, path);
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return found;
}

bool active(GDBusConnection* bus, const Reference& frame) {
    GVariant* reply = ask(bus, frame, accessibleInterface, "GetState", "(au)");
    if (!reply) return false;
    GVariant* words = g_variant_get_child_value(reply, 0);
    gsize count = 0;
    const auto* bits = static_cast<const std::uint32_t*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
    // Only the first word matters: 0x102 & 0x2 is nonzero, so active, while 0x100 gives 0. An
    // empty array is not active.
    const bool is = count > 0 && (bits[0] & activeBit);
    g_variant_unref(words);
    g_variant_unref(reply);
    return is;
}

// The daemon answers this itself, so the application need not respond.
std::optional<ProcessId> processOf(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = ask(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", "(u)", g_variant_new("(s)", name.c_str()));
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    if (pid == 0) return std::nullopt;
    return ProcessId(pid);
}

}  // namespace

std::optional<ProcessId> activeFrameProcess() {
    GDBusConnection* bus = accessibilityBus();
    if (!bus) return std::nullopt;
    for (const Reference& application : children(bus, {registryName, rootPath}, mostApplications)) {
        for (const Reference& frame : children(bus, application, mostFramesEach))
            if (active(bus, frame)) return processOf(bus, application.first);
    }
    return std::nullopt;
}

}  // namespace bridge::platform::gnome
