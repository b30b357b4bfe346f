// Sway's IPC (the socket SWAYSOCK names): the windows with their process ids,
// titles, focus and rectangles, and focusing one. Wayland itself lets no client
// see another's windows; the foreign-toplevel protocol would list them but
// carries no process id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge::platform::sway {

// A rectangle in the compositor's global space.
struct Rectangle {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// One window (a view in sway's tree).
struct Window {
    std::int64_t id = 0;  // the container id, which focusing names
    std::int64_t pid = 0;
    std::string appId;  // the Wayland app id; empty when it set none
    std::string title;
    bool focused = false;
    bool minimised = false;  // in the scratchpad, shown on no workspace
    bool inhibitsIdle = false;  // an idle inhibitor of the window (or the user's rule) holds now
    Rectangle content;  // the window's own surface: its rectangle plus the content's place in it
};

// Whether the socket answers.
bool reachable();

// The reply to one message (sway's message type and payload), or nothing
// when the socket does not answer.
std::optional<nlohmann::json> request(std::uint32_t type, std::string_view payload = "");

// Every window of the tree, in the tree's order.
std::vector<Window> windows();

// The focused window, or nothing when no window has the focus.
std::optional<Window> focusedWindow();

// Whether some window holds idle off now, or the tree cannot be read: while
// one does, sway tells idle watchers nothing of the user's input.
bool idleInhibited();

// Focuses the window (shown from the scratchpad when it was there); answers
// whether sway took the command.
bool focus(std::int64_t windowId);

// The union of the outputs' rectangles, which absolute pointer motion spans.
std::optional<Rectangle> outputSpace();

}  // namespace bridge::platform::sway
