// The bridge's GNOME Shell extension (extension/), reached over the session
// bus: the windows with their processes and rectangles, activation, the
// pointer, keys and clicks through the shell's own virtual devices, and the
// clipboard. GNOME's compositor lets no Wayland client see another's windows,
// offers no virtual keyboard or data-control to clients, and answers its own
// window interfaces to none but itself: only code inside the shell can.
//
// Every call is synchronous with a bound of its own; a shell without the
// extension (not installed, or installed while the shell ran, which learns
// of it only at the next log-in) answers none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clipboard.h"

namespace bridge::platform::gnome {

// The extension's uuid: its folder under gnome-shell/extensions/.
inline constexpr const char* extensionUuid = "bridge-shell@bridge";

// A rectangle in the shell's global space.
struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Window {
    std::uint64_t id = 0;  // the shell's own number for the window
    std::int64_t pid = 0;  // 0 when the shell does not know it
    std::string appId;  // the Wayland app id (GTK's application id), else the window's class
    std::string title;
    bool focused = false;
    bool minimised = false;
    Rectangle frame;  // what is drawn of the window, without its client-side shadows
    Rectangle buffer;  // the client's whole surface, whose origin the toolkit measures from
};

// Whether the extension answers, with the version of the interface this
// bridge speaks.
bool reachable();

// What stands in the way when the extension does not answer, as one line
// that says how to install and enable it; "" when it answers.
std::string missingExtension();

// Every window, in the shell's stacking order; empty when the extension does
// not answer.
std::vector<Window> windows();

// The focused window, or nothing.
std::optional<Window> focusedWindow();

// Brings the window to the front (out of the dock when minimised); answers
// whether the shell found it.
bool activate(std::uint64_t windowId);

// The user's keyboard layouts as the shell types with them, each an xkb
// layout with its variant after a "+" ("us", "us+dvorak").
struct InputSources {
    std::vector<std::string> sources;  // in the user's order
    std::optional<std::string> current;  // the one typing now
    std::vector<std::string> options;  // xkb options
};

// Nothing when the extension does not answer, or is of a version before it
// told them.
std::optional<InputSources> inputSources();

// Where the pointer is, or nothing.
std::optional<std::pair<int, int>> pointer();

// One key of the shell's virtual keyboard, by evdev code; answers whether the
// shell took it.
bool key(std::uint32_t evdevCode, bool pressed);

// The shell's virtual pointer: absolute motion in the global space, and a
// button by evdev code.
bool movePointer(double x, double y);
bool button(std::uint32_t evdevButton, bool pressed);

struct ClipboardState {
    std::uint64_t changes = 0;  // owner changes the extension has seen
    std::vector<std::string> types;  // the MIME types of the content now
    bool ours = false;  // whether the content is what we wrote last
};

std::optional<ClipboardState> clipboardState();

// The content's data of one MIME type; nothing when it yields none. `timedOut`
// is set when the owner let the read run out.
std::optional<Bytes> clipboardRead(const std::string& mime, bool& timedOut);

// Makes `entries` (MIME types and their data) the clipboard's content; no
// entries empty it. Answers whether the shell took them.
bool clipboardWrite(const std::vector<ClipboardEntry>& entries);

}  // namespace bridge::platform::gnome
