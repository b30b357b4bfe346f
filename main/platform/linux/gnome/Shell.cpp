/*
 * Carries requests to the extension's object on the session bus as synchronous calls and unpacks
 * the replies into plain structs. The public functions pass through reachable() first, so their
 * own method is sent only once the Version property has matched; call() then sends it, has the
 * reply's type checked and reports a failure. Windows and input sources arrive as JSON text inside
 * a D-Bus string, the other replies as typed D-Bus values. Failure reaches the caller as an empty
 * list, nothing or false. Between calls only the bus connection and a yes from reachable() are
 * kept, both in function statics.
 */
#include "platform/linux/gnome/Shell.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/linux/Failures.h"
#include "platform/linux/SessionBus.h"

namespace bridge::platform::gnome {

namespace {

constexpr const char* busName = "org.bridge.Shell";
constexpr const char* objectPath = "/org/bridge/Shell";
constexpr const char* interfaceName = "org.bridge.Shell1";
constexpr std::uint32_t interfaceVersion = 1;

// A call answers within this, or counts as unanswered; the clipboard's reads
// wait on another application, and have a bound of their own.
constexpr int callTimeoutMs = 1000;
constexpr int clipboardReadTimeoutMs = 500;

GDBusConnection* bus() {
    // The initialiser runs once, and a null result is kept too: a process that finds no bus at its
    // first call does not look again, and a failed connection is reported a single time.
    static GDBusConnection* connection = [] () -> GDBusConnection* {
        if (!sessionBus::named()) return nullptr;
        GError* error = nullptr;
        GDBusConnection* made = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!made) {
            failures::report({"g_bus_get_sync(session)", 0, error ? error->message : ""});
            g_clear_error(&error);
        }
        return made;
    }();
    return connection;
}

// The reply to one method, or nothing; `timedOut` tells a call that ran out.
GVariant* call(const char* method, GVariant* parameters, const char* replyType, int timeoutMs = callTimeoutMs,
               bool* timedOut = nullptr) {
    GDBusConnection* connection = bus();
    if (!connection) {
        // g_variant_new hands over a floating reference that the bus call would have consumed.
        // With no call made it is sunk and dropped here, or it would leak.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* error = nullptr;
    // A reply of another type than replyType comes back as an error, so callers unpack with a
    // fixed format string and no check of their own. NO_AUTO_START keeps the bus from launching a
    // service for the name. The caller owns the reply and must unref it.
    GVariant* reply = g_dbus_connection_call_sync(connection, busName, objectPath, interfaceName, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    if (!reply) {
        // Written only on failure, so a caller that passes timedOut has to clear it beforehand.
        if (timedOut) *timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        failures::report({std::string(interfaceName) + "." + method, 0, error ? error->message : ""});
        g_clear_error(&error);
    }
    return reply;
}

// Asks through the standard Properties interface rather than call(), so silence here is not
// reported as a failure. A property that is not a uint32 counts as no version.
std::optional<std::uint32_t> answeredVersion() {
    GDBusConnection* connection = bus();
    if (!connection) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, busName, objectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interfaceName, "Version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        callTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    // Unpacking "v" gives a new reference to the inner value, hence two unrefs below.
    g_variant_get(reply, "(v)", &boxed);
    std::optional<std::uint32_t> version;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return version;
}

// Anything but an array of four numbers gives the zero rectangle. Fractions are cut towards zero:
// [10.6, 20, 300, 200] has x 10.
Rectangle rectangleOf(const nlohmann::json& box) {
    if (!box.is_array() || box.size() != 4) return {};
    for (const nlohmann::json& number : box)
        if (!number.is_number()) return {};
    return Rectangle{box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
}

std::optional<Window> windowOf(const nlohmann::json& item) {
    // The id is what activate() sends back to the shell, so an entry without an unsigned one is
    // dropped, while a missing title or rectangle only leaves its default.
    if (!item.is_object() || !item.contains("id") || !item["id"].is_number_unsigned()) return std::nullopt;
    Window window;
    window.id = item["id"].get<std::uint64_t>();
    window.pid = item.value("pid", nlohmann::json(0)).is_number_integer() ? item["pid"].get<std::int64_t>() : 0;
    if (item.contains("appId") && item["appId"].is_string()) window.appId = item["appId"].get<std::string>();
    if (item.contains("title") && item["title"].is_string()) window.title = item["title"].get<std::string>();
    window.focused = item.value("focused", nlohmann::json(false)).is_boolean() && item["focused"].get<bool>();
    window.minimised = item.value("minimised", nlohmann::json(false)).is_boolean() && item["minimised"].get<bool>();
    if (item.contains("frame")) window.frame = rectangleOf(item["frame"]);
    if (item.contains("buffer")) window.buffer = rectangleOf(item["buffer"]);
    return window;
}

std::vector<std::string> stringsOf(const nlohmann::json& list) {
    std::vector<std::string> strings;
    if (!list.is_array()) return strings;
    for (const nlohmann::json& item : list)
        if (item.is_string()) strings.push_back(item.get<std::string>());
    return strings;
}

// For methods with an empty reply: true means the shell answered without an error in time. A late
// answer counts as false, though the shell may still have acted.
bool sent(const char* method, GVariant* parameters) {
    GVariant* reply = call(method, parameters, "()");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

// Once it answered, it stays: the shell does not take an extension away
// while it runs unless the user switches it off, which the calls then show.
bool reachable() {
    static bool answered = false;
    // An empty optional equals no number, so silence and a version such as 2 both give false.
    // Until the first yes each call asks again, and may wait the full callTimeoutMs.
    if (!answered) answered = answeredVersion() == interfaceVersion;
    return answered;
}

std::string missingExtension() {
    if (reachable()) return "";
    // Tested before the version, since without a bus answeredVersion() is empty too and the advice
    // to install the extension would mislead.
    if (!bus()) return "no session bus, on which GNOME Shell and its extensions answer";
    const std::optional<std::uint32_t> version = answeredVersion();
    if (version)
        return "the GNOME Shell extension " + std::string(extensionUuid) + " speaks version " +
               std::to_string(*version) + " of its interface, this bridge version " +
               std::to_string(interfaceVersion) + ": install the extension of this bridge and log in again";
    return "the GNOME Shell extension " + std::string(extensionUuid) +
           " does not answer: install it (the package puts it under share/gnome-shell/extensions/), enable it "
           "with `gnome-extensions enable " + extensionUuid +
           "`, and log out and in again, since the shell learns of an extension only when it starts";
}

std::vector<Window> windows() {
    std::vector<Window> all;
    if (!reachable()) return all;
    GVariant* reply = call("Windows", nullptr, "(s)");
    if (!reply) return all;
    const gchar* text = nullptr;
    // "&s" borrows the text from the reply, so it must be parsed before the unref.
    g_variant_get(reply, "(&s)", &text);
    // With exceptions off, malformed text yields a discarded value, which is not an array and so
    // ends as an empty list.
    const nlohmann::json list = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_variant_unref(reply);
    if (!list.is_array()) return all;
    for (const nlohmann::json& item : list)
        if (std::optional<Window> window = windowOf(item)) all.push_back(std::move(*window));
    return all;
}

std::optional<Window> focusedWindow() {
    for (Window& window : windows())
        if (window.focused) return std::move(window);
    return std::nullopt;
}

bool activate(std::uint64_t windowId) {
    if (!reachable()) return false;
    GVariant* reply = call("Activate", g_variant_new("(t)", guint64(windowId)), "(b)");
    if (!reply) return false;
    // g_variant_get writes a whole gboolean, which is wider than a C++ bool.
    gboolean found = FALSE;
    g_variant_get(reply, "(b)", &found);
    g_variant_unref(reply);
    return found;
}

std::optional<InputSources> inputSources() {
    if (!reachable()) return std::nullopt;
    GVariant* reply = call("InputSources", nullptr, "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    const nlohmann::json told = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_variant_unref(reply);
    if (!told.is_object()) return std::nullopt;
    InputSources sources;
    if (told.contains("sources")) sources.sources = stringsOf(told["sources"]);
    // Stays empty when the shell names no current source; layoutKeymap() then falls back to its
    // own layout.
    if (told.contains("current") && told["current"].is_string()) sources.current = told["current"].get<std::string>();
    if (told.contains("options")) sources.options = stringsOf(told["options"]);
    return sources;
}

std::optional<std::pair<int, int>> pointer() {
    if (!reachable()) return std::nullopt;
    GVariant* reply = call("Pointer", nullptr, "(ii)");
    if (!reply) return std::nullopt;
    gint32 x = 0, y = 0;
    g_variant_get(reply, "(ii)", &x, &y);
    g_variant_unref(reply);
    return std::make_pair(int(x), int(y));
}

bool key(std::uint32_t evdevCode, bool pressed) {
    // When reachable() is false the parameters are never built, so no floating variant is left
    // over.
    return reachable() && sent("Key", g_variant_new("(ub)", evdevCode, gboolean(pressed)));
}

bool movePointer(double x, double y) { return reachable() && sent("MovePointer", g_variant_new("(dd)", x, y)); }

bool button(std::uint32_t evdevButton, bool pressed) {
    return reachable() && sent("Button", g_variant_new("(ub)", evdevButton, gboolean(pressed)));
}

std::optional<ClipboardState> clipboardState() {
    if (!reachable()) return std::nullopt;
    GVariant* reply = call("ClipboardState", nullptr, "(tasb)");
    if (!reply) return std::nullopt;
    ClipboardState state;
    guint64 changes = 0;
    GVariantIter* types = nullptr;
    gboolean ours = FALSE;
    // "as" allocates an iterator that has to be freed, and the strings it yields are borrowed from
    // the reply, so they are copied before the unref.
    g_variant_get(reply, "(tasb)", &changes, &types, &ours);
    const gchar* type = nullptr;
    while (g_variant_iter_next(types, "&s", &type)) state.types.emplace_back(type);
    g_variant_iter_free(types);
    g_variant_unref(reply);
    state.changes = changes;
    state.ours = ours;
    return state;
}

std::optional<Bytes> clipboardRead(const std::string& mime, bool& timedOut) {
    // Cleared first because call() leaves it alone on success, and an unreachable shell is not a
    // timeout.
    timedOut = false;
    if (!reachable()) return std::nullopt;
    GVariant* reply = call("ClipboardRead", g_variant_new("(s)", mime.c_str()), "(ay)", clipboardReadTimeoutMs,
                           &timedOut);
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply, 0);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(array, &size, 1));
    // The data lies inside the array variant, so it is copied before the unrefs. Empty content
    // gives an empty Bytes, which differs from nothing.
    Bytes bytes(data, data + size);
    g_variant_unref(array);
    g_variant_unref(reply);
    return bytes;
}

bool clipboardWrite(const std::vector<ClipboardEntry>& entries) {
    if (!reachable()) return false;
    GVariantBuilder builder;
    // The explicit type lets an empty list of entries still form a valid empty array.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sv)"));
    for (const ClipboardEntry& entry : entries) {
        // Copies the bytes; the builder then takes over the floating variant, and g_variant_new
        // below consumes the builder, so neither is freed here.
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.data.data(), entry.data.size(), 1);
        g_variant_builder_add(&builder, "(sv)", entry.type.c_str(), data);
    }
    GVariant* reply = call("ClipboardWrite", g_variant_new("(a(sv))", &builder), "(t)");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace bridge::platform::gnome
