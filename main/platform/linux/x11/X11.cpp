#include "platform/linux/x11/X11.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/linux/Clock.h"
#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"

namespace bridge::platform::x11 {

namespace {

Connection current;
bool opened = false;
bool gone = false;  // the server went away: no display from here on

// The serial of the last protocol error; compared with a trap's first request.
unsigned long lastErrorSerial = 0;
bool anyError = false;

// The traps in force, innermost last: an error belongs to the innermost one
// whose first request it follows.
std::vector<ErrorTrap*>& traps() {
    static std::vector<ErrorTrap*> open;
    return open;
}

// Extension major opcodes → the extension's name, for naming a failed
// request; asked once the connection opens, and only when failures are
// reported (a round trip for each extension).
std::map<int, std::string> extensionNames;

void learnExtensionNames(Display* display) {
    int count = 0;
    char** names = XListExtensions(display, &count);
    for (int index = 0; names && index < count; ++index) {
        int major = 0, event = 0, error = 0;
        if (XQueryExtension(display, names[index], &major, &event, &error)) extensionNames[major] = names[index];
    }
    if (names) XFreeExtensionList(names);
}

// The request as Xlib's error database names it ("X_GetProperty",
// "X_XTestFakeInput"), else by its opcodes.
std::string requestName(Display* display, const XErrorEvent& error) {
    char text[256] = {};
    std::string key = std::to_string(error.request_code);
    if (error.request_code >= 128) {
        const auto extension = extensionNames.find(error.request_code);
        key = (extension != extensionNames.end() ? extension->second : key) + "." + std::to_string(error.minor_code);
    }
    XGetErrorDatabaseText(display, "XRequest", key.c_str(), "", text, sizeof text);
    if (text[0]) return text;
    return "X request " + std::to_string(error.request_code) + "." + std::to_string(error.minor_code);
}

std::string errorText(Display* display, int code) {
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

// The handlers are process-wide, and GTK installs its own (which end the
// process) when it opens its display. Ours take the errors of our connection
// and hand every other display's to the handler they replaced.
XErrorHandler otherErrorHandler = nullptr;
XIOErrorHandler otherIOErrorHandler = nullptr;

// A protocol error only fails the call that made it; it never ends the process.
int recordError(Display* display, XErrorEvent* error) {
    if (display != current.display) return otherErrorHandler ? otherErrorHandler(display, error) : 0;
    lastErrorSerial = error->serial;
    anyError = true;
    if (!failures::enabled()) return 0;
    // No request may be made in here: the texts come from Xlib's database.
    const std::string detail = errorText(display, error->error_code) + " (resource 0x" +
                               [&] {
                                   char hex[32];
                                   std::snprintf(hex, sizeof hex, "%lx", error->resourceid);
                                   return std::string(hex);
                               }() +
                               ")";
    for (auto trap = traps().rbegin(); trap != traps().rend(); ++trap) {
        if (error->serial < (*trap)->firstRequest) continue;
        if (!(*trap)->caught) {
            (*trap)->caught = true;
            (*trap)->errorCode = error->error_code;
            (*trap)->errorText = detail;
        }
        return 0;
    }
    failures::report(failures::Failure{requestName(display, *error), error->error_code, detail});
    return 0;
}

int quietIOError(Display* display) {
    if (display != current.display && otherIOErrorHandler) return otherIOErrorHandler(display);
    return 0;
}

void claimErrorHandlers() {
    if (const XErrorHandler previous = XSetErrorHandler(recordError); previous != recordError)
        otherErrorHandler = previous;
    if (const XIOErrorHandler previous = XSetIOErrorHandler(quietIOError); previous != quietIOError)
        otherIOErrorHandler = previous;
}

// The server has gone: every later call answers its "nothing".
void serverGone(Display* display, void*) {
    gone = true;
    failures::report(failures::Failure{std::string("X connection to ") + DisplayString(display), 0,
                                       "the X server closed it or cannot be reached"});
}

std::optional<Time> timestampSeen;

// Kept in a function so that a part's registration, made while the program
// starts, never finds it unmade.
std::vector<Watcher>& watchers() {
    static std::vector<Watcher> registered;
    return registered;
}

void internAtoms(Connection& c) {
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "MULTIPLE",
                           "TIMESTAMP",
                           "INCR",
                           "ATOM_PAIR",
                           "INTEGER",
                           "UTF8_STRING",
                           "STRING",
                           "TEXT",
                           "text/plain;charset=utf-8",
                           "SAVE_TARGETS",
                           "CLIPBOARD_MANAGER",
                           "DELETE",
                           "INSERT_SELECTION",
                           "INSERT_PROPERTY",
                           "GTK_TEXT_BUFFER_CONTENTS",
                           "x-kde-passwordManagerHint",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_CLIENT_LIST",
                           "_NET_CLIENT_LIST_STACKING",
                           "_NET_WM_PID",
                           "_NET_WM_NAME",
                           "_NET_FRAME_EXTENTS",
                           "_GTK_APPLICATION_ID",
                           "_KDE_NET_WM_DESKTOP_FILE",
                           "WM_CLASS",
                           "_BRIDGE_TRANSFER",
                           "_BRIDGE_TIMESTAMP",
                           "_BRIDGE_SAVE",
                           "_NET_SUPPORTING_WM_CHECK"};
    constexpr int count = sizeof names / sizeof names[0];
    static_assert(count * sizeof(Atom) == sizeof(Atoms), "one name per atom");
    Atom interned[count];
    XInternAtoms(c.display, const_cast<char**>(names), count, False, interned);
    std::copy(interned, interned + count, reinterpret_cast<Atom*>(&c.atoms));
}

// Says once, in the bridge's own words, which display could not be opened;
// Xlib says nothing of it.
void tellUnopened() {
    const char* name = XDisplayName(nullptr);
    const std::string display = name ? name : "";
    failures::report(failures::Failure{"XOpenDisplay(" + display + ")", 0, {}});
    if (display.empty())
        failures::tell("cannot open the X display: DISPLAY is not set");
    else
        failures::tell("cannot open the X display " + display);
}

bool open(Connection& c) {
    c = Connection{};
    c.display = XOpenDisplay(nullptr);
    if (!c.display) {
        tellUnopened();
        return false;
    }
    XSetIOErrorExitHandler(c.display, serverGone, nullptr);
    if (failures::enabled()) learnExtensionNames(c.display);
    c.root = DefaultRootWindow(c.display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    c.window = XCreateWindow(c.display, c.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWEventMask, &attributes);
    internAtoms(c);
    // The pid on our own window lets a test (or a user) find the process that
    // serves a clipboard the bridge left behind.
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(c.display, c.window, c.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // The root's property changes tell when an activation has taken effect.
    XSelectInput(c.display, c.root, PropertyChangeMask);
    for (const Watcher& watcher : watchers()) watcher.start(c);
    XSync(c.display, False);
    return true;
}

void handle(Connection& c, XEvent& event) {
    if (event.type == PropertyNotify && event.xproperty.window == c.window &&
        event.xproperty.atom == c.atoms.timestampProperty) {
        timestampSeen = event.xproperty.time;
        return;
    }
    for (const Watcher& watcher : watchers()) watcher.handle(c, event);
}

// One GLib iteration's worth of polling, merged with our own descriptors.
struct GlibTurn {
    GMainContext* context = g_main_context_default();
    gint priority = 0;
    std::vector<GPollFD> fds;
    bool acquired = false;

    // Prepares and adds the context's descriptors; answers its timeout (ms, -1: none).
    int prepare(std::vector<pollfd>& into) {
        acquired = g_main_context_acquire(context);
        if (!acquired) return -1;
        const bool ready = g_main_context_prepare(context, &priority);
        gint timeout = -1;
        fds.resize(8);
        gint needed = 0;
        while ((needed = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
               static_cast<gint>(fds.size()))
            fds.resize(static_cast<std::size_t>(needed));
        fds.resize(static_cast<std::size_t>(needed));
        for (const GPollFD& fd : fds) into.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
        return ready ? 0 : timeout;
    }

    void finish(const std::vector<pollfd>& polled, std::size_t firstGlib) {
        if (!acquired) return;
        for (std::size_t index = 0; index < fds.size() && firstGlib + index < polled.size(); ++index)
            fds[index].revents = static_cast<gushort>(polled[firstGlib + index].revents);
        if (g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size())))
            g_main_context_dispatch(context);
        g_main_context_release(context);
    }
};

}  // namespace

void addWatcher(Watcher watcher) {
    watchers().push_back(watcher);
    if (opened && current.display && !gone) watcher.start(current);
}

Connection* connection() {
    if (gone) return nullptr;
    claimErrorHandlers();
    if (!opened) {
        opened = true;
        if (!open(current)) current.display = nullptr;
    }
    return current.display ? &current : nullptr;
}

bool connected() { return opened && !gone && current.display; }

Connection* reconnectAfterFork() {
    if (current.display) ::close(ConnectionNumber(current.display));
    gone = false;
    opened = true;
    if (!open(current)) {
        current.display = nullptr;
        return nullptr;
    }
    return &current;
}

namespace {

void reportCaught(ErrorTrap& trap) {
    if (!trap.caught || trap.reported) return;
    trap.reported = true;
    failures::report(failures::Failure{trap.call, trap.errorCode, trap.errorText});
}

}  // namespace

ErrorTrap::ErrorTrap(std::string_view name) : call(name) {
    Connection* c = connection();
    firstRequest = c ? NextRequest(c->display) : ULONG_MAX;
    traps().push_back(this);
}

ErrorTrap::~ErrorTrap() {
    reportCaught(*this);
    std::erase(traps(), this);
}

bool ErrorTrap::failed() {
    Connection* c = connection();
    if (!c) return true;
    XSync(c->display, False);
    if (gone) return true;
    const bool failedHere = anyError && lastErrorSerial >= firstRequest;
    reportCaught(*this);
    return failedHere;
}

double monotonicNow() { return clocks::seconds(CLOCK_MONOTONIC); }

void dispatchPending() {
    Connection* c = connection();
    if (!c) return;
    while (!gone && XPending(c->display) > 0) {
        XEvent event;
        XNextEvent(c->display, &event);
        handle(*c, event);
    }
}

bool waitUntil(const std::function<bool()>& done, double deadline, int alsoReadable, bool withGlib) {
    while (true) {
        // Time passes while we wait: each look at `done` reads afresh.
        reads::endStretch();
        dispatchPending();
        if (done && done()) return true;
        const double left = deadline - monotonicNow();
        if (left <= 0) return false;

        std::vector<pollfd> fds;
        Connection* c = connection();
        if (c) fds.push_back(pollfd{ConnectionNumber(c->display), POLLIN, 0});
        const std::size_t readableIndex = fds.size();
        if (alsoReadable >= 0) fds.push_back(pollfd{alsoReadable, POLLIN, 0});
        const std::size_t firstGlib = fds.size();
        GlibTurn glib;
        int timeout = std::isinf(left) ? -1 : static_cast<int>(std::ceil(left * 1000));
        if (withGlib) {
            const int glibTimeout = glib.prepare(fds);
            if (glibTimeout >= 0 && (timeout < 0 || glibTimeout < timeout)) timeout = glibTimeout;
        }
        if (fds.empty() && timeout < 0) return false;  // nothing could ever end the wait
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (withGlib) glib.finish(fds, firstGlib);
        if (ready < 0 && errno != EINTR) return false;
        if (alsoReadable >= 0 && fds[readableIndex].revents != 0) {
            dispatchPending();
            return done && done();
        }
    }
}

std::optional<Time> serverTime() {
    Connection* c = connection();
    if (!c) return std::nullopt;
    timestampSeen.reset();
    XChangeProperty(c->display, c->window, c->atoms.timestampProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(c->display);
    if (!waitUntil([] { return timestampSeen.has_value(); }, monotonicNow() + 1.0)) {
        failures::report(failures::Failure{"XChangeProperty(_BRIDGE_TIMESTAMP)", 0,
                                           "no PropertyNotify for a server time within 1.0 s"});
        return std::nullopt;
    }
    return timestampSeen;
}

namespace {

// A property as the server answered it; nothing when it answered an error
// (a window that has gone) or the property is not set. The reply stays the
// caller's to free (transfer none).
std::optional<Property> propertyOf(xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    Property read;
    read.type = reply->type;
    read.format = reply->format;
    const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    if (reply->format == 32) {
        // As Xlib hands them: each 32-bit item in a long.
        const auto* items = reinterpret_cast<const std::uint32_t*>(data);
        read.longs.assign(items, items + length / 4);
    } else {
        read.bytes.assign(data, data + length);
    }
    return read;
}

}  // namespace

// Asked over xcb, which carries a request's error in its reply: a read costs
// one round trip, where Xlib's would need a second (XSync) to learn of an
// error, and reads asked together share theirs.
namespace {

// The properties of other clients' windows (the window manager's on the
// root among them) read in this stretch of reads (ReadScope.h); those that
// say what a window is, whose it is and of which application, for the whole
// request. Our own window's properties carry clipboard transfers and are
// never kept.
using PropertyKey = std::pair<Window, Atom>;
using KeptProperties = std::map<PropertyKey, std::optional<Property>>;
reads::Kept<KeptProperties> stretchProperties;
reads::Kept<KeptProperties, reads::Span::request> requestProperties;

[[maybe_unused]] const bool registered = (reads::releaseWhenClosed([] {
                                              stretchProperties.release();
                                              requestProperties.release();
                                          }),
                                          true);

// A property read that the server refused (the window has gone, mostly):
// xcb hands the error in the reply, so Xlib's handler never sees it.
void reportPropertyError(const Connection& c, const std::pair<Window, Atom>& asked, const xcb_generic_error_t& error) {
    if (!failures::enabled()) return;
    char window[32];
    std::snprintf(window, sizeof window, "0x%lx", asked.first);
    failures::report(failures::Failure{"xcb_get_property(" + atomName(asked.second) + " of " + window + ")",
                                       error.error_code, errorText(c.display, error.error_code)});
}

bool saysWhatTheWindowIs(const Atoms& atoms, Atom property) {
    return property == atoms.netWmPid || property == atoms.gtkApplicationId || property == atoms.kdeDesktopFile ||
           property == atoms.wmClass;
}

// Where a property of another client's window is kept; nullptr outside a request.
KeptProperties* keptFor(const Connection& c, const PropertyKey& key) {
    if (key.first == c.window) return nullptr;
    if (saysWhatTheWindowIs(c.atoms, key.second)) {
        if (!requestProperties.get()) requestProperties.keep({});
        return requestProperties.get();
    }
    if (!stretchProperties.get()) stretchProperties.keep({});
    return stretchProperties.get();
}

}  // namespace

std::vector<std::optional<Property>> readProperties(const std::vector<std::pair<Window, Atom>>& properties) {
    std::vector<std::optional<Property>> read(properties.size());
    Connection* c = connection();
    if (!c) return read;
    xcb_connection_t* connection = XGetXCBConnection(c->display);
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(properties.size());
    for (std::size_t index = 0; index < properties.size(); ++index) {
        const auto& [window, property] = properties[index];
        if (const KeptProperties* kept = keptFor(*c, properties[index])) {
            if (const auto found = kept->find(properties[index]); found != kept->end()) {
                read[index] = found->second;
                continue;
            }
        }
        asked.emplace_back(index, xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                                                   static_cast<xcb_atom_t>(property), XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                   0x1FFFFFFF));
    }
    for (const auto& [index, cookie] : asked) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, &error);
        if (!error) read[index] = propertyOf(reply);
        if (error) reportPropertyError(*c, properties[index], *error);
        std::free(error);
        std::free(reply);
        if (KeptProperties* kept = keptFor(*c, properties[index])) (*kept)[properties[index]] = read[index];
    }
    return read;
}

std::optional<Property> readProperty(Window window, Atom property, bool remove) {
    Connection* c = connection();
    if (!c) return std::nullopt;
    if (!remove) return std::move(readProperties({{window, property}}).front());
    xcb_connection_t* connection = XGetXCBConnection(c->display);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                         XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF),
        &error);
    std::optional<Property> read = error ? std::nullopt : propertyOf(reply);
    if (error) reportPropertyError(*c, {window, property}, *error);
    std::free(error);
    std::free(reply);
    return read;
}

std::optional<Window> windowOf(const std::optional<Property>& read) {
    if (!read || read->format != 32 || read->longs.empty() || read->longs[0] == 0) return std::nullopt;
    return static_cast<Window>(read->longs[0]);
}

std::vector<Window> windowListOf(const std::optional<Property>& read) {
    std::vector<Window> windows;
    if (!read || read->format != 32) return windows;
    for (long item : read->longs) windows.push_back(static_cast<Window>(item));
    return windows;
}

std::optional<Window> windowProperty(Window window, Atom property) { return windowOf(readProperty(window, property)); }

std::optional<std::uint32_t> cardinalOf(const std::optional<Property>& read) {
    if (!read || read->format != 32 || read->longs.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(read->longs[0]);
}

std::optional<std::string> textOf(const std::optional<Property>& read) {
    if (!read || read->format != 8) return std::nullopt;
    return std::string(read->bytes.begin(), read->bytes.end());
}

std::optional<std::uint32_t> cardinalProperty(Window window, Atom property) {
    return cardinalOf(readProperty(window, property));
}

std::optional<std::string> textProperty(Window window, Atom property) { return textOf(readProperty(window, property)); }

std::vector<Window> windowListProperty(Window window, Atom property) {
    return windowListOf(readProperty(window, property));
}

std::string atomName(Atom atom) {
    Connection* c = connection();
    if (!c || atom == None) return {};
    ErrorTrap trap("XGetAtomName");
    char* name = XGetAtomName(c->display, atom);
    if (!name) return {};
    std::string copy(name);
    XFree(name);
    return copy;
}

Atom internAtom(const std::string& name) {
    Connection* c = connection();
    if (!c) return None;
    return XInternAtom(c->display, name.c_str(), False);
}

}  // namespace bridge::platform::x11
