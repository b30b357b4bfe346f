#include "platform/linux/atspi/FocusEvents.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <atspi/atspi.h>
#include <poll.h>
#include <dbus/dbus.h>

#include "platform/linux/Failures.h"
#include "platform/linux/SessionBus.h"
#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi::focusEvents {

namespace {

constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* windowEvents = "org.a11y.atspi.Event.Window";

// Each announcement is asked of the applications through the registry (a
// toolkit's bridge sends only what some listener registered) and let through
// to our connection by a match rule.
struct Followed {
    const char* registered;
    const char* rule;
};
constexpr std::array<Followed, 3> followed{{
    {"object:state-changed:focused",
     "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'"},
    {"window:activate", "type='signal',interface='org.a11y.atspi.Event.Window',member='Activate'"},
    {"window:deactivate", "type='signal',interface='org.a11y.atspi.Event.Window',member='Deactivate'"},
}};

struct Place {
    std::string busName;
    std::string path;
};

struct State {
    bool tried = false;
    DBusConnection* connection = nullptr;  // ours, private; closed never (it lives as the process does)
    std::optional<Place> focused;
    bool chosen = false;
    std::optional<Place> activeFrame;
};

State& state() {
    static State kept;
    return kept;
}

bool same(const std::optional<Place>& place, std::string_view busName, std::string_view path) {
    return place && place->busName == busName && place->path == path;
}

// The accessibility bus's address, as libatspi found it: named in the
// environment, else asked of the session bus (which starts nothing for it).
std::optional<std::string> accessibilityBusAddress() {
    if (const char* named = std::getenv("AT_SPI_BUS_ADDRESS"); named && *named) return std::string(named);
    if (!sessionBus::named()) return std::nullopt;
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, &failure);
    if (!session) {
        dbus_error_free(&failure);
        return std::nullopt;
    }
    DBusMessage* question = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    std::optional<std::string> address;
    if (question) {
        dbus_message_set_auto_start(question, FALSE);
        DBusMessage* answer = dbus_connection_send_with_reply_and_block(session, question, 1000, &failure);
        const char* text = nullptr;
        if (answer && dbus_message_get_args(answer, &failure, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text &&
            *text)
            address = std::string(text);
        if (answer) dbus_message_unref(answer);
        dbus_message_unref(question);
    }
    dbus_error_free(&failure);
    dbus_connection_unref(session);
    return address;
}

// RegisterEvent(event, properties, application): no properties, every application.
bool registerWithRegistry(DBusConnection* connection, const char* event) {
    DBusMessage* question = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                         "org.a11y.atspi.Registry", "RegisterEvent");
    if (!question) return false;
    DBusMessageIter arguments, properties;
    const char* everyApplication = "";
    dbus_message_iter_init_append(question, &arguments);
    const bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &event) &&
                       dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                                        &properties) &&
                       dbus_message_iter_close_container(&arguments, &properties) &&
                       dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &everyApplication);
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* answer =
        built ? dbus_connection_send_with_reply_and_block(connection, question, 1000, &failure) : nullptr;
    dbus_message_unref(question);
    if (!answer) {
        failures::report(failures::Failure{std::string("org.a11y.atspi.Registry.RegisterEvent(") + event + ")", 0,
                                           dbus_error_is_set(&failure)
                                               ? std::string(failure.name) + ": " + failure.message
                                               : std::string()});
        dbus_error_free(&failure);
        return false;
    }
    dbus_message_unref(answer);
    return true;
}

void handleStateChanged(DBusMessage* message, std::string_view sender, std::string_view path) {
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(message, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING)
        return;
    const char* detail = nullptr;
    dbus_message_iter_get_basic(&arguments, &detail);
    if (!detail || std::strcmp(detail, "focused") != 0 || !dbus_message_iter_next(&arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT32)
        return;
    dbus_int32_t gained = 0;
    dbus_message_iter_get_basic(&arguments, &gained);
    State& kept = state();
    if (gained) {
        kept.focused = Place{std::string(sender), std::string(path)};
        kept.chosen = false;
    } else if (same(kept.focused, sender, path)) {
        kept.focused.reset();
    }
}

void handle(DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
    const char* sender = dbus_message_get_sender(message);
    const char* path = dbus_message_get_path(message);
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    if (!sender || !path || !interface || !member) return;
    State& kept = state();
    if (std::strcmp(interface, objectEvents) == 0 && std::strcmp(member, "StateChanged") == 0) {
        handleStateChanged(message, sender, path);
    } else if (std::strcmp(interface, windowEvents) == 0 && std::strcmp(member, "Activate") == 0) {
        kept.activeFrame = Place{sender, path};
    } else if (std::strcmp(interface, windowEvents) == 0 && std::strcmp(member, "Deactivate") == 0) {
        if (same(kept.activeFrame, sender, path)) kept.activeFrame.reset();
    }
}

// Our own connection: registered on the bus, its match rules added, the
// announcements asked of the registry. Nothing when any step fails.
DBusConnection* begin() {
    const auto address = accessibilityBusAddress();
    if (!address) return nullptr;
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* connection = dbus_connection_open_private(address->c_str(), &failure);
    if (!connection) {
        failures::report(failures::Failure{"dbus_connection_open_private", 0,
                                           dbus_error_is_set(&failure) ? failure.message : ""});
        dbus_error_free(&failure);
        return nullptr;
    }
    // A bus that goes away must not end the bridge.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool ready = dbus_bus_register(connection, &failure);
    for (const Followed& event : followed) {
        if (!ready) break;
        dbus_bus_add_match(connection, event.rule, &failure);
        ready = !dbus_error_is_set(&failure) && registerWithRegistry(connection, event.registered);
    }
    if (!ready) {
        failures::report(failures::Failure{"listening for the announced focus", 0,
                                           dbus_error_is_set(&failure) ? failure.message : ""});
        dbus_error_free(&failure);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    return connection;
}

}  // namespace

int waitDescriptor() {
    State& kept = state();
    if (!kept.tried) {
        if (!atspi_is_initialized() || !connected()) return -1;
        kept.tried = true;
        kept.connection = begin();
    }
    if (!listening()) return -1;
    int descriptor = -1;
    if (!dbus_connection_get_unix_fd(kept.connection, &descriptor)) return -1;
    return descriptor;
}

bool listening() {
    const State& kept = state();
    return kept.connection && dbus_connection_get_is_connected(kept.connection);
}

bool serveArrived() {
    State& kept = state();
    if (!listening()) return false;
    for (int handled = 0; handled < messagesPerServe; ++handled) {
        DBusMessage* message = dbus_connection_pop_message(kept.connection);
        if (!message) {
            // One read takes what one read of the socket holds: read again
            // until nothing more has come.
            dbus_connection_read_write(kept.connection, 0);
            message = dbus_connection_pop_message(kept.connection);
            if (!message) return true;
        }
        handle(message);
        dbus_message_unref(message);
    }
    return false;
}

bool inputWaiting(int descriptor) {
    pollfd input{descriptor, POLLIN, 0};
    return ::poll(&input, 1, 0) != 0;
}

void serveUntilInput(int descriptor) {
    while (!serveArrived() && listening() && !inputWaiting(descriptor)) {
    }
}

std::optional<Announced> announced() {
    const State& kept = state();
    if (!kept.focused) return std::nullopt;
    Announced what{kept.focused->busName, kept.focused->path, {}, kept.chosen};
    if (kept.activeFrame && kept.activeFrame->busName == kept.focused->busName) what.framePath = kept.activeFrame->path;
    return what;
}

void noteChosen(const std::string& busName, const std::string& path, const std::string& framePath) {
    State& kept = state();
    if (!listening()) return;
    kept.focused = Place{busName, path};
    kept.chosen = true;
    kept.activeFrame = Place{busName, framePath};
}

void forget() {
    State& kept = state();
    kept.focused.reset();
    kept.chosen = false;
}

}  // namespace bridge::platform::atspi::focusEvents
