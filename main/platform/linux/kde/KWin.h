// KWin's scripting over the session bus (org.kde.KWin /Scripting): the
// windows with their process ids, titles, activity and geometry, activating
// one, and the cursor's position. Wayland lets no client see another's
// windows; KWin's scripts see them all, and any client of the session bus may
// load one. Each question is a short script that KWin loads, runs and unloads,
// which hands its answer back to us over the bus (callDBus) as JSON.
//
// Plasma 5 names the active window `workspace.activeClient` and the list
// `workspace.clientList()`; Plasma 6 names them `activeWindow` and
// `windowList()`. The scripts use whichever the compositor has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge::platform::kwin {

// A rectangle in the compositor's global space.
struct Rectangle {
    double x = 0, y = 0, width = 0, height = 0;
};

// One managed window (a normal window or a dialog).
struct Window {
    std::uint64_t number = 0;  // our number for KWin's window id, the same for the process's life
    std::string internalId;    // KWin's id for it, which activation names
    std::int64_t pid = 0;
    std::string appId;  // the desktop file name, else the Wayland app id (resource class); empty when neither
    std::string title;
    bool active = false;
    bool minimised = false;
    Rectangle content;  // the client's own area, without KWin's decoration
};

// Whether KWin's scripting answers on the session bus.
bool reachable();

// What the script's body (JavaScript, which returns a value) answered, or
// nothing when KWin could not be asked or the script failed. The body sees
// `windows` (the managed windows), `active` (the active one, or null) and
// `activate(window)`.
std::optional<nlohmann::json> run(std::string_view body);

// Every managed window, in KWin's stacking list order.
std::vector<Window> windows();

// The active window, or nothing when none is.
std::optional<Window> activeWindow();

// Restores the window when minimised and makes it the active one; answers
// whether KWin then holds it active.
bool activate(std::uint64_t number);

// The cursor's position in the global space.
std::optional<std::pair<double, double>> cursor();

}  // namespace bridge::platform::kwin
