#include "platform/linux/atspi/AccessibilityBus.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include <dbus/dbus.h>

#include "platform/linux/DisplayServer.h"
#include "platform/linux/Failures.h"
#include "platform/linux/SessionBus.h"

namespace bridge::platform::atspi {

namespace {

// Bus name → its process, for every name asked about. A unique name is never
// handed out twice on a bus, so an entry never goes stale; a name that leaves
// the bus (NameOwnerChanged) stays marked as gone, so that the elements made
// from it are known to be invalid and still know their process. One small
// entry for each application met.
struct Peer {
    ProcessId pid = 0;
    bool left = false;
};

std::unordered_map<std::string, Peer>& processes() {
    static std::unordered_map<std::string, Peer> map;
    return map;
}

// Process id → its application's root, found once by a walk of the
// desktop's children (a round trip a child) and dropped with its bus name.
struct KnownApplication {
    std::string busName;
    Held<AtspiAccessible> root;
};

std::unordered_map<ProcessId, KnownApplication>& applications() {
    static std::unordered_map<ProcessId, KnownApplication> map;
    return map;
}

void forget(const std::string& busName) {
    if (auto peer = processes().find(busName); peer != processes().end()) peer->second.left = true;
    auto& known = applications();
    for (auto entry = known.begin(); entry != known.end();) {
        if (entry->second.busName == busName) {
            entry = known.erase(entry);
        } else {
            ++entry;
        }
    }
}

DBusHandlerResult nameOwnerChanged(DBusConnection*, DBusMessage* message, void*) {
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                              DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
        newOwner[0] == '\0')
        forget(name);
    // Others (libatspi among them) may want the signal too.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// A D-Bus call that failed, reported with the error's name and message; the
// error is freed.
void reportBusError(std::string_view call, DBusError& error) {
    if (dbus_error_is_set(&error)) {
        failures::report(failures::Failure{std::string(call), 0, std::string(error.name) + ": " + error.message});
    } else {
        failures::report(failures::Failure{std::string(call), 0, {}});
    }
    dbus_error_free(&error);
}

bool hasText(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// libatspi tells why it found no bus only in its own warnings (GLib's log,
// domain "dbind"), which would stand beside ours saying the same. While the
// bus is being reached they are kept here instead; any other is written as
// GLib would.
std::string* connectWarning = nullptr;

void libatspiWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (connectWarning && (level & G_LOG_LEVEL_WARNING)) {
        *connectWarning = message ? message : "";
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

// Connects once. libatspi answers later calls without a bus with errors, but
// warns on each; so a desktop without one is told apart here.
bool connect() {
    const bool sessionBus = sessionBus::named();
    std::string warning;
    connectWarning = &warning;
    g_log_set_handler("dbind", G_LOG_LEVEL_WARNING, libatspiWarning, nullptr);
    const int initialised = atspi_init();
    DBusConnection* bus = initialised > 1 ? nullptr : atspi_get_a11y_bus();
    connectWarning = nullptr;
    if (!bus) {
        failures::report(failures::Failure{initialised > 1 ? "atspi_init" : "atspi_get_a11y_bus", initialised > 1 ? initialised : 0,
                                           warning});
        if (!sessionBus && !hasText("AT_SPI_BUS_ADDRESS")) {
            failures::tell("no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus, "
                           "so the accessibility bus cannot be found (none is started for the bridge)");
        } else {
            // libatspi's words follow ours without saying the same twice.
            constexpr std::string_view itsOpening = "Couldn't connect to accessibility bus: ";
            std::string_view why = warning;
            if (why.starts_with(itsOpening)) why.remove_prefix(itsOpening.size());
            failures::tell("no accessibility bus: " + (why.empty() ? std::string("libatspi found none") : std::string(why)));
        }
        return false;
    }
    // Whatever we ask, we ask for ourselves: our own answers change nothing.
    dbus_bus_add_match(bus, "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                            "member='NameOwnerChanged'",
                       nullptr);
    dbus_connection_add_filter(bus, nameOwnerChanged, nullptr, nullptr);
    return true;
}

int milliseconds(float seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<int>(std::ceil(static_cast<double>(seconds) * 1000.0));
}

// Hands the messages that have arrived to their handlers (the name watch,
// libatspi's own cache of the desktop's children), without waiting.
void dispatchArrived() {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return;
    dbus_connection_read_write(bus, 0);
    while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

}  // namespace

bool connected() {
    static const bool reached = connect();
    return reached;
}

bool busConnected() {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return false;
    dispatchArrived();
    return dbus_connection_get_is_connected(bus);
}

void beforeCall(float seconds) {
    display::servePending();
    const int bound = milliseconds(seconds);
    // The second figure bounds the first call to an application libatspi has
    // not heard from yet, which would otherwise wait 15 s.
    atspi_set_timeout(bound, bound);
}

namespace {

bool trustEstablished = false;

}  // namespace

bool trustStands() { return trustEstablished; }

void establishTrust() { trustEstablished = true; }

void doubtTrust() { trustEstablished = false; }

AXError codeOf(std::string_view call, GError* error) {
    if (!error) return axFailure;
    // libatspi's domain and the first of its codes (its header keeps both
    // private): the application it has let go of.
    static const GQuark atspiDomain = g_quark_from_static_string("atspi_error");
    constexpr gint applicationGone = 0;
    const AXError code =
        error->domain == atspiDomain && error->code == applicationGone ? axInvalidUIElement : axCannotComplete;
    if (failures::enabled())
        failures::report(failures::Failure{std::string(call), error->code,
                                           std::string(g_quark_to_string(error->domain)) + ": " +
                                               (error->message ? error->message : "")});
    g_error_free(error);
    return code;
}

void noteSilentFailure(std::string_view call, float seconds, GError** error, bool isFailureValue) {
    if (!isFailureValue || (error && *error) || !failures::enabled()) return;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.2f s", static_cast<double>(seconds));
    failures::report(failures::Failure{std::string(call), 0,
                                       std::string("no answer within ") + limit +
                                           " (libatspi gives no error for a call that timed out)"});
}

bool onlyDefunct(AtspiStateSet* states) {
    GArray* held = atspi_state_set_get_states(states);
    const bool defunctAlone =
        held && held->len == 1 && g_array_index(held, AtspiStateType, 0) == ATSPI_STATE_DEFUNCT;
    if (held) g_array_free(held, TRUE);
    return defunctAlone;
}

Held<AtspiStateSet> stateSetOf(AtspiAccessible* accessible) {
    Held<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    if (!states)
        failures::report(failures::Failure{"atspi_accessible_get_state_set", 0, "no state set"});
    else if (onlyDefunct(states.get()))
        failures::report(
            failures::Failure{"atspi_accessible_get_state_set", 0, "DEFUNCT alone: the call failed or timed out"});
    return states;
}

std::optional<ProcessId> processOf(const std::string& busName, float seconds) {
    auto& map = processes();
    if (auto known = map.find(busName); known != map.end()) return known->second.pid;
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return std::nullopt;
    DBusMessage* question = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                         "GetConnectionUnixProcessID");
    if (!question) return std::nullopt;
    const char* name = busName.c_str();
    dbus_message_append_args(question, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    display::servePending();
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* answer = dbus_connection_send_with_reply_and_block(bus, question, milliseconds(seconds), &failure);
    dbus_message_unref(question);
    const std::string call = "org.freedesktop.DBus.GetConnectionUnixProcessID(" + busName + ")";
    if (!answer) {
        reportBusError(call, failure);
        return std::nullopt;
    }
    dbus_uint32_t pid = 0;
    const bool read = dbus_message_get_args(answer, &failure, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    dbus_message_unref(answer);
    if (!read) {
        reportBusError(call, failure);
        return std::nullopt;
    }
    dbus_error_free(&failure);
    map[busName] = Peer{static_cast<ProcessId>(pid), false};
    return static_cast<ProcessId>(pid);
}

std::optional<ProcessId> recordedProcessOf(const std::string& busName) {
    const auto& map = processes();
    if (auto known = map.find(busName); known != map.end()) return known->second.pid;
    return std::nullopt;
}

bool hasLeft(const std::string& busName) {
    if (!connected()) return false;
    dispatchArrived();
    const auto& map = processes();
    auto known = map.find(busName);
    return known != map.end() && known->second.left;
}

bool processExists(ProcessId pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

Held<AtspiAccessible> applicationOf(ProcessId pid, float seconds) {
    if (!connected() || !processExists(pid)) return nullptr;
    // A name that has left the bus is forgotten before its process is looked up.
    dispatchArrived();
    auto& known = applications();
    if (auto entry = known.find(pid); entry != known.end()) return share(entry->second.root.get());
    Held<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        failures::report(failures::Failure{"atspi_get_desktop(0)", 0, "no desktop"});
        return nullptr;
    }
    Held<AtspiAccessible> found;
    const auto count = ask("atspi_accessible_get_child_count", seconds, [&](GError** error) {
        return atspi_accessible_get_child_count(desktop.get(), error);
    }, noCount);
    for (gint index = 0; index < count.value.value_or(0) && !found; ++index) {
        auto child = ask("atspi_accessible_get_child_at_index", seconds, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_child_at_index(desktop.get(), index, error));
        });
        if (!child.value) continue;
        const AtspiApplication* application = (*child.value)->parent.app;
        if (application && application->bus_name && processOf(application->bus_name, seconds) == pid)
            found = std::move(*child.value);
    }
    if (found) known[pid] = KnownApplication{found->parent.app->bus_name, share(found.get())};
    return found;
}

// Through libdbus, which libatspi brings along: the session bus, not the
// accessibility bus, carries the switch.
bool enableAccessibilityStatus() {
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, &failure);
    if (!session) {
        reportBusError("dbus_bus_get(DBUS_BUS_SESSION)", failure);
        return false;
    }
    DBusMessage* question =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", DBUS_INTERFACE_PROPERTIES, "Set");
    if (!question) {
        dbus_connection_unref(session);
        return false;
    }
    dbus_message_set_auto_start(question, FALSE);
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    const dbus_bool_t enabled = TRUE;
    DBusMessageIter arguments, value;
    dbus_message_iter_init_append(question, &arguments);
    const bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &interface) &&
                       dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &property) &&
                       dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                                        &value) &&
                       dbus_message_iter_append_basic(&value, DBUS_TYPE_BOOLEAN, &enabled) &&
                       dbus_message_iter_close_container(&arguments, &value);
    DBusMessage* answer =
        built ? dbus_connection_send_with_reply_and_block(session, question, 1000, &failure) : nullptr;
    dbus_message_unref(question);
    dbus_connection_unref(session);
    if (!answer) {
        reportBusError("org.freedesktop.DBus.Properties.Set(org.a11y.Status.IsEnabled)", failure);
        return false;
    }
    dbus_message_unref(answer);
    return true;
}

}  // namespace bridge::platform::atspi
