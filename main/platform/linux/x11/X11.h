// The X connection that the Linux desktop backend shares between its parts:
// opened on first use, atoms interned once, protocol errors caught, and the
// one place where X events are read and handed to whoever waits for them.
//
// What the macOS-shaped contract means on an X11 desktop, decided here once:
// - Applications are processes that own top-level windows. The frontmost one
//   is the owner (_NET_WM_PID) of the window manager's _NET_ACTIVE_WINDOW.
//   Its bundle identifier is the GTK application id of its windows, else the
//   desktop file id it was launched from, else its window class; its
//   localised name is the window class, else the process's command name; its
//   bundle location is the folder of its executable (/proc/<pid>/exe). The
//   activation policy has no meaning on X and has no effect.
// - Key codes are X key codes (8 to 255; the key labelled V is 55 with the
//   usual evdev key codes). The Command flag of a posted event is held as
//   Control, because Control+V is the paste chord of X applications; that
//   mapping lives in Events.cpp and nowhere else. Keyboard layouts are XKB
//   groups (KeyboardLayouts.cpp).
// - The clipboard is the CLIPBOARD selection: one item whose types are the
//   selection's targets (Clipboard.cpp).
// - Without a display every call answers its "nothing" outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

namespace bridge::platform::x11 {

// The atoms the backend uses, interned together on connection.
struct Atoms {
    Atom clipboard, targets, multiple, timestamp, incr, atomPair, integer, utf8String, string, text,
        textPlainUtf8, saveTargets, clipboardManager, deleteTarget, insertSelection, insertProperty,
        gtkTextBufferContents, passwordManagerHint, netActiveWindow, netClientList, netClientListStacking,
        netWmPid, netWmName, netFrameExtents, gtkApplicationId, kdeDesktopFile, wmClass, transfer, timestampProperty,
        saveProperty, netSupportingWmCheck;
};

struct Connection {
    // Xlib's connection: opened and owned by this file for the process's
    // life, never closed by a user of it (transfer none).
    Display* display = nullptr;
    Window root = 0;
    Window window = 0;  // our own unmapped window: selection owner and requestor
    Atoms atoms{};
    int xfixesEventBase = 0;
    int xinputOpcode = -1;  // -1: no XInput2, so the counters stay at zero
};

// The connection (transfer none: this file keeps it), opened on first use;
// nothing when no display can be opened
// (or the server has gone away since). A display that cannot be opened is
// told once on standard error ("cannot open the X display :99").
Connection* connection();

// True when the connection has been opened and the server has not gone; it
// is not opened by asking.
bool connected();

// A scope in which protocol errors are caught instead of ending the process.
// Failed() makes the server answer everything sent so far and tells whether
// any of it failed inside this scope. The first error of the scope is
// reported under `call`, the name of what the scope sends as Xlib names it
// ("XTestFakeKeyEvent"), when failed() finds it or, for an error that
// arrived without it (a request with a reply), when the scope ends. An error
// outside every scope is reported under the request's own name
// ("X_ChangeProperty").
struct ErrorTrap {
    explicit ErrorTrap(std::string_view call);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool failed();

    std::string call;
    unsigned long firstRequest;
    // The first error that arrived for a request of this scope.
    bool caught = false;
    int errorCode = 0;
    std::string errorText;
    bool reported = false;
};

// Seconds on the monotonic clock.
double monotonicNow();

// Reads and handles every X event that has arrived, without waiting.
void dispatchPending();

// Handles events until `done` answers true or the monotonic clock reaches
// `deadline`. `alsoReadable`, when given, is a descriptor whose readiness ends
// the wait too. Answers whether `done` became true. With `withGlib` the GLib
// main context is served as well (run-loop turns, not blocking sleeps).
bool waitUntil(const std::function<bool()>& done, double deadline, int alsoReadable = -1, bool withGlib = false);

// A fresh server timestamp (a property change on our own window, one round trip).
std::optional<Time> serverTime();

// One window property read whole: its type, format and items (format 32
// items are unpacked into longs by Xlib, as ever).
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<long> longs;           // format 32
};
std::optional<Property> readProperty(Window window, Atom property, bool remove = false);

// Several properties (of one window or of several) read together, in one
// round trip; each as readProperty answers it, in the order asked. Inside a
// request, the properties of other clients' windows read in one stretch of
// reads are kept for the rest of it (ReadScope.h).
std::vector<std::optional<Property>> readProperties(const std::vector<std::pair<Window, Atom>>& properties);

// What a property read holds as a CARDINAL, as text, as a window (none for
// 0) or as a list of windows.
std::optional<std::uint32_t> cardinalOf(const std::optional<Property>& read);
std::optional<std::string> textOf(const std::optional<Property>& read);
std::optional<Window> windowOf(const std::optional<Property>& read);
std::vector<Window> windowListOf(const std::optional<Property>& read);

// Convenience readers over readProperty.
std::optional<Window> windowProperty(Window window, Atom property);
std::optional<std::uint32_t> cardinalProperty(Window window, Atom property);
std::optional<std::string> textProperty(Window window, Atom property);
std::vector<Window> windowListProperty(Window window, Atom property);

std::string atomName(Atom atom);
Atom internAtom(const std::string& name);

// A part that watches the server (the clipboard, the input counters): it
// starts its watch on every new connection and is handed every event that
// arrives, and leaves alone what is not its own.
struct Watcher {
    void (*start)(Connection& connection);
    void (*handle)(Connection& connection, XEvent& event);
};

// Adds a watcher; one registered while the connection is open starts on it
// at once. Parts register theirs as the program starts:
//     const bool registered = (x11::addWatcher({start, handle}), true);
void addWatcher(Watcher watcher);

// Asks the window manager to activate the window, as a pager does (source 2)
// with a fresh server time, and waits a little for it to show in
// _NET_ACTIVE_WINDOW. A minimised window is restored by the same request.
// Asks the window manager, as a pager does, to activate the window (and to
// bring it back when minimised). Answers whether the request could be sent;
// whether it was obeyed shows in _NET_ACTIVE_WINDOW later.
bool sendActivationRequest(Window target);
void activateWindow(Window target);

// Opens a connection of its own for a process forked from this one (the
// inherited one belongs to the parent, and only its descriptor is closed
// here); nothing when no display opens. Transfer none, as connection().
Connection* reconnectAfterFork();

}  // namespace bridge::platform::x11
