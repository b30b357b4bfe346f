/*
 * Answers questions about windows and the cursor by having KWin run short JavaScript bodies and
 * catching what they send back on a private session-bus connection. A body is wrapped, written to
 * a temporary file, loaded and started; messages are then read until one carries the script's own
 * name as its token, after which the script is unloaded and its file removed. The window list, the
 * active window and activation all build on that path, and the list is kept between reads so that
 * several questions can share one script. The connection, the script count, the window numbers and
 * the kept list are process-wide state without a lock, so callers must stay on one thread.
 */
#include "platform/linux/kde/KWin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <dbus/dbus.h>
#include <unistd.h>

#include "platform/linux/Clock.h"
#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"

namespace bridge::platform::kwin {

namespace {

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
// Where our scripts hand their answers to.
constexpr const char* answerPath = "/org/bridge/KWinScript";
constexpr const char* answerInterface = "org.bridge.KWinScript";
constexpr const char* answerMember = "answer";

// A call's reply, and a script's answer after it ran, within these.
constexpr int callTimeoutMs = 1000;
constexpr double answerWait = 1.0;
// The messages looked at while waiting for one answer: others queued on our
// connection (a stale answer of a script that timed out) are dropped.
constexpr int answerMessageLimit = 64;

// `tried` is separate from `connection` so that a failed attempt is remembered too: with `tried`
// set and a null connection, the bus is not asked again.
struct Bus {
    bool tried = false;
    DBusConnection* connection = nullptr;
    // The address on the bus that scripts send their answers to; empty until the connection is
    // made.
    std::string uniqueName;
    std::uint64_t scripts = 0;  // scripts run, which names the next one
};

Bus& bus() {
    static Bus current;
    return current;
}

// Opens the connection on the first call and hands out the same pointer, or the same nullptr, from
// then on, so a missing bus is reported once. The connection is private because awaitAnswer takes
// messages off its queue and drops those it does not know, which would rob other users of a shared
// one.
DBusConnection* connection() {
    Bus& b = bus();
    if (b.tried) return b.connection;
    b.tried = true;
    DBusError error;
    dbus_error_init(&error);
    b.connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!b.connection) {
        failures::report({"dbus_bus_get_private(session)", 0, error.message ? error.message : ""});
        dbus_error_free(&error);
        return nullptr;
    }
    // libdbus ends the process by default when a bus connection like this one is lost; here a lost
    // bus must only make the questions fail.
    dbus_connection_set_exit_on_disconnect(b.connection, false);
    b.uniqueName = dbus_bus_get_unique_name(b.connection);
    return b.connection;
}

// Calls one of KWin's methods with string arguments; answers the reply, or
// nothing (the failure reported).
DBusMessage* call(const std::string& path, const char* interface, const char* method,
                  const std::vector<std::string>& strings) {
    DBusConnection* c = connection();
    if (!c) return nullptr;
    DBusMessage* message = dbus_message_new_method_call(kwinService, path.c_str(), interface, method);
    if (!message) return nullptr;
    for (const std::string& argument : strings) {
        // libdbus wants the address of a char pointer, hence the local variable. The text is
        // copied into the message.
        const char* text = argument.c_str();
        dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    }
    DBusError error;
    dbus_error_init(&error);
    // Blocks for the reply to this call alone. Other messages that arrive meanwhile stay queued,
    // so an answer that a script sends before KWin replies to "start" is still there for
    // awaitAnswer. The caller owns the reply and must unref it.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, message, callTimeoutMs, &error);
    dbus_message_unref(message);
    if (!reply) {
        failures::report({"KWin " + path + " " + method, 0, error.message ? error.message : ""});
        dbus_error_free(&error);
    }
    return reply;
}

void send(const std::string& path, const char* interface, const char* method, const std::string& argument) {
    DBusConnection* c = connection();
    if (!c) return;
    DBusMessage* message = dbus_message_new_method_call(kwinService, path.c_str(), interface, method);
    if (!message) return;
    const char* text = argument.c_str();
    dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    // KWin is told to send no reply, so none turns up later in the queue that awaitAnswer reads.
    dbus_message_set_no_reply(message, true);
    dbus_connection_send(c, message, nullptr);
    dbus_message_unref(message);
    // Sending only queues the message, and no main loop runs here to write it out: without the
    // flush it would wait for the next use of the connection.
    dbus_connection_flush(c);
}

// Quotes a text as a JavaScript string.
std::string jsString(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The body becomes a function of its own, so its `return` gives the value and an exception becomes
// an error text instead of silence until the timeout. For example, "return 1;" sends the token and
// {"value":1}. A body that returns nothing sends {}, since JSON.stringify leaves out undefined.
std::string scriptText(std::string_view body, const std::string& token) {
    // The unique name must be known by now, so connection() has to have succeeded first, as run()
    // makes sure.
    const Bus& b = bus();
    return "(function () {\n"
           "  var plasma6 = workspace.windowList !== undefined;\n"
           "  var windows = (plasma6 ? workspace.windowList() : workspace.clientList()).filter(\n"
           "      function (w) { return w.normalWindow || w.dialog; });\n"
           "  var active = plasma6 ? workspace.activeWindow : workspace.activeClient;\n"
           "  function activate(w) { if (plasma6) workspace.activeWindow = w; else workspace.activeClient = w; }\n"
           "  var answer;\n"
           "  try { answer = {value: (function () {\n" +
           std::string(body) +
           "\n  })()}; } catch (e) { answer = {error: String(e)}; }\n"
           "  callDBus(" +
           jsString(b.uniqueName) + ", " + jsString(answerPath) + ", " + jsString(answerInterface) + ", " +
           jsString(answerMember) + ", " + jsString(token) +
           ", JSON.stringify(answer));\n"
           "})();\n";
}

// A file KWin can read the script from, removed when the script is unloaded.
std::optional<std::string> writeScript(const std::string& text) {
    // A variable that is set but empty counts as unset, so the order is XDG_RUNTIME_DIR, TMPDIR,
    // then the C library's default folder.
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || !*folder) folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : P_tmpdir) + "/bridge-kwin-XXXXXX.js";
    // The 3 is the length of the ".js" suffix and must change with it. The call replaces the X's
    // in `path` itself, which then holds the file's real name.
    int fd = ::mkstemps(path.data(), 3);
    if (fd < 0) {
        failures::reportErrno("mkstemp(KWin script)", errno);
        return std::nullopt;
    }
    bool written = true;
    // A write may take only part of the text: of 3000 bytes, a first write of 1000 leaves `done`
    // at 1000 and the next one offers the other 2000.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // Zero counts as a failure as well, or the loop would never end.
        if (wrote <= 0) written = false;
        else done += std::size_t(wrote);
    }
    ::close(fd);
    // A partly written script is removed here, as the caller gets no path to remove it by.
    if (!written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// Starts the scripts loaded and not yet running: ours. A loaded script's own
// object (/<id> in Plasma 5, /Scripting/Script<id> in Plasma 6) is no place to
// run it from: ids are used again once a script is unloaded, and the object of
// the script unloaded before may go away after the new one took the path.
bool startLoaded() {
    // The reply's content does not matter, only that one came instead of an error.
    DBusMessage* reply = call(scriptingPath, scriptingInterface, "start", {});
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
}

// The answer the script with `token` hands us, or nothing when none comes in
// time. Each answer is acknowledged, as a method call is.
std::optional<std::string> awaitAnswer(const std::string& token) {
    DBusConnection* c = connection();
    // The monotonic clock keeps the deadline right when the system's time is set meanwhile.
    const double deadline = clocks::seconds(CLOCK_MONOTONIC) + answerWait;
    for (int looked = 0; looked < answerMessageLimit;) {
        // The queue is looked at before the socket, because the answer may have arrived during the
        // blocking "start" call.
        DBusMessage* message = dbus_connection_pop_message(c);
        if (!message) {
            const double left = deadline - clocks::seconds(CLOCK_MONOTONIC);
            // With 0.25 s left this waits up to 250 ms. Less than a millisecond would round down
            // to 0 and make the loop spin, so 1 is the least. A false result means the connection
            // is lost, and waiting longer is pointless.
            if (left <= 0 || !dbus_connection_read_write(c, std::max(1, int(left * 1000)))) return std::nullopt;
            continue;
        }
        // Only messages taken off the queue count towards the limit; rounds of waiting are bounded
        // by the deadline.
        ++looked;
        std::optional<std::string> answer;
        // Signals, and replies that come too late, match neither branch and are dropped without a
        // response.
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
            !dbus_message_is_method_call(message, answerInterface, answerMember)) {
            // Nothing else is served here: the caller is told so rather than left waiting.
            if (!dbus_message_get_no_reply(message)) {
                if (DBusMessage* error = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not served here")) {
                    dbus_connection_send(c, error, nullptr);
                    dbus_message_unref(error);
                }
            }
        } else if (dbus_message_is_method_call(message, answerInterface, answerMember)) {
            // Both pointers will point into the message's own memory, so the text is copied into
            // `answer` before the message is unreferenced below.
            const char* from = nullptr;
            const char* text = nullptr;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING, &text,
                                      DBUS_TYPE_INVALID) &&
                token == from)
                answer = text;
            // Acknowledged whether or not the token matched: a late answer from an earlier script
            // gets its reply too, but does not end the wait.
            if (!dbus_message_get_no_reply(message)) {
                if (DBusMessage* reply = dbus_message_new_method_return(message)) {
                    dbus_connection_send(c, reply, nullptr);
                    dbus_message_unref(reply);
                }
            }
        }
        dbus_message_unref(message);
        if (answer) {
            // Writes out the acknowledgement, which has only been queued so far.
            dbus_connection_flush(c);
            return answer;
        }
    }
    return std::nullopt;
}

// The name given here is the one unloadScript must use later. Callers only look at whether an id
// came back; 0 is a valid id, a negative one means KWin refused.
std::optional<std::int32_t> loadScript(const std::string& path, const std::string& name) {
    DBusMessage* reply = call(scriptingPath, scriptingInterface, "loadScript", {path, name});
    if (!reply) return std::nullopt;
    // Starts at -1 so that a reply without an integer is reported as a failed load.
    dbus_int32_t id = -1;
    const bool read = dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (!read || id < 0) {
        failures::report({"KWin loadScript", long(id), "the script was not loaded"});
        return std::nullopt;
    }
    return id;
}

// All or nothing: anything but four numbers, in the order x, y, width, height, gives the zero
// rectangle.
Rectangle rectangleOf(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4) return {};
    for (const nlohmann::json& number : value)
        if (!number.is_number()) return {};
    return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()};
}

// Our numbers for KWin's window ids, given in the order the windows are first seen.
std::uint64_t numberOf(const std::string& internalId) {
    // Entries are never erased, so size() + 1 cannot repeat a number, even after windows close.
    // Ids "a", "b", "a" give 1, 2, 1; 0 is never given out and stays the mark of a default Window.
    static std::map<std::string, std::uint64_t> numbers;
    auto [at, added] = numbers.try_emplace(internalId, numbers.size() + 1);
    return at->second;
}

// An entry without a text id is skipped, as it could be neither numbered nor activated; a missing
// pid, appId or title leaves the field's default.
std::vector<Window> windowsOf(const nlohmann::json& list) {
    std::vector<Window> found;
    if (!list.is_array()) return found;
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
        Window window;
        window.internalId = entry["id"].get<std::string>();
        window.number = numberOf(window.internalId);
        if (entry.contains("pid") && entry["pid"].is_number_integer()) window.pid = entry["pid"].get<std::int64_t>();
        if (entry.contains("appId") && entry["appId"].is_string()) window.appId = entry["appId"].get<std::string>();
        if (entry.contains("title") && entry["title"].is_string()) window.title = entry["title"].get<std::string>();
        // value() throws when the key holds another type, so the list script must send real
        // booleans for these two, as its `===` and `!!` do.
        window.active = entry.value("active", false);
        window.minimised = entry.value("minimised", false);
        window.content = rectangleOf(entry.value("content", nlohmann::json()));
        found.push_back(std::move(window));
    }
    return found;
}

// The names in the returned objects must match those windowsOf reads. text() turns a missing value
// into "", which is falsy, so `||` goes on to the resource class when there is no desktop file
// name.
constexpr std::string_view listBody = R"(
    function text(value) { return value === undefined || value === null ? "" : String(value); }
    return windows.map(function (w) {
      // Plasma 6 names the client's own area; Plasma 5 gives the frame, which is
      // the client's area wherever KWin draws no decoration.
      var g = w.clientGeometry || w.frameGeometry;
      return {id: text(w.internalId), pid: w.pid, appId: text(w.desktopFileName) || text(w.resourceClass),
              title: text(w.caption), active: w === active, minimised: !!w.minimized,
              content: [g.x, g.y, g.width, g.height]};
    });)";

// The windows are kept for a stretch of reads (ReadScope.h): a capture asks
// for them several times over.
reads::Kept<std::vector<Window>> keptWindows;
// Registers the release while the program's statics are set up; the comma expression only gives
// the variable a value. It has to stay below keptWindows, which is then built first.
const bool releasesKeptWindows = (reads::releaseWhenClosed([] { keptWindows.release(); }), true);

}  // namespace

bool reachable() {
    if (!connection()) return false;
    DBusMessage* reply = call(scriptingPath, "org.freedesktop.DBus.Peer", "Ping", {});
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
}

// Nothing means the question failed; a JSON null means the script ran and its body returned no
// value.
std::optional<nlohmann::json> run(std::string_view body) {
    if (!connection()) return std::nullopt;
    Bus& b = bus();
    // The name is also the answer's token. The process id and the count keep it apart from other
    // processes' scripts and our earlier ones: bridge-4242-1, then bridge-4242-2.
    const std::string name = "bridge-" + std::to_string(::getpid()) + "-" + std::to_string(++b.scripts);
    std::optional<std::string> path = writeScript(scriptText(body, name));
    if (!path) return std::nullopt;
    std::optional<std::string> answer;
    if (loadScript(*path, name) && startLoaded()) answer = awaitAnswer(name);
    // Sent even when loading failed, since a load whose reply timed out may still have happened in
    // KWin. The file goes only now, once KWin has had its chance to read it.
    send(scriptingPath, scriptingInterface, "unloadScript", name);
    ::unlink(path->c_str());
    if (!answer) return std::nullopt;
    // The last argument turns exceptions off: malformed text gives a discarded value, tested
    // below.
    nlohmann::json parsed = nlohmann::json::parse(*answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    if (parsed.contains("error")) {
        failures::report({"KWin script " + name, 0, parsed["error"].is_string() ? parsed["error"].get<std::string>() : ""});
        return std::nullopt;
    }
    return parsed.value("value", nlohmann::json());
}

std::vector<Window> windows() {
    if (const std::vector<Window>* kept = keptWindows.get()) return *kept;
    std::vector<Window> found;
    if (std::optional<nlohmann::json> list = run(listBody)) found = windowsOf(*list);
    // The empty list of a failed script is handed over as well, not only a good one.
    keptWindows.keep(found);
    return found;
}

std::optional<Window> activeWindow() {
    // The loop keeps the returned vector alive, and it is our own copy, so moving a window out of
    // it leaves the kept list whole.
    for (Window& window : windows())
        if (window.active) return std::move(window);
    return std::nullopt;
}

bool activate(std::uint64_t number) {
    // Ends the stretch first, so that the number is looked up in a fresh list rather than one kept
    // from earlier.
    reads::endStretch();
    std::string internalId;
    for (const Window& window : windows())
        if (window.number == number) internalId = window.internalId;
    // An unknown number, such as that of a window since closed, fails here without a second
    // script.
    if (internalId.empty()) return false;
    // The id is looked up again inside the script, as the window may close between the two.
    // Restoring comes before activating, and the last line reads back what KWin then holds active.
    const std::string body = "var id = " + jsString(internalId) +
                             ";\n"
                             "    var found = windows.filter(function (w) { return String(w.internalId) === id; });\n"
                             "    if (found.length === 0) return false;\n"
                             "    found[0].minimized = false;\n"
                             "    activate(found[0]);\n"
                             "    return (plasma6 ? workspace.activeWindow : workspace.activeClient) === found[0];";
    std::optional<nlohmann::json> answer = run(body);
    // Activation changes which window is active and perhaps what is minimised, so a list kept from
    // before is out of date.
    reads::endStretch();
    return answer && answer->is_boolean() && answer->get<bool>();
}

// Not kept as the windows are: each call runs a script of its own and can block until the timeouts
// pass.
std::optional<std::pair<double, double>> cursor() {
    std::optional<nlohmann::json> answer = run("var p = workspace.cursorPos; return [p.x, p.y];");
    if (!answer || !answer->is_array() || answer->size() != 2 || !(*answer)[0].is_number() ||
        !(*answer)[1].is_number())
        return std::nullopt;
    return std::make_pair((*answer)[0].get<double>(), (*answer)[1].get<double>());
}

}  // namespace bridge::platform::kwin
