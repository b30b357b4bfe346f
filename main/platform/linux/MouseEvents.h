// What a mouse event means, the same on every display server: which events
// are the mouse's, whether one presses or releases its button, and which of
// the three buttons that is. Each display server names the buttons its own way.
#pragma once

#include <optional>

#include "platform/Events.h"

namespace bridge::platform::mouseEvents {

// Mouse event types by their numbers: the contract names the ones the bridge
// makes; the ups of the other two buttons have numbers too.
inline constexpr int rightMouseUp = 4;
inline constexpr int otherMouseUp = 26;

inline int number(EventType type) { return static_cast<int>(type); }

inline bool isMouseType(EventType type) {
    const int value = number(type);
    return (value >= number(EventType::leftMouseDown) && value <= 7) ||
           (value >= number(EventType::otherMouseDown) && value <= 27);
}

// True for a press, false for a release, nothing for a move or a drag.
inline std::optional<bool> pressed(EventType type) {
    const int value = number(type);
    if (type == EventType::leftMouseDown || type == EventType::rightMouseDown || type == EventType::otherMouseDown)
        return true;
    if (type == EventType::leftMouseUp || value == rightMouseUp || value == otherMouseUp) return false;
    return std::nullopt;
}

enum class Button { left, right, other };

inline Button buttonOf(EventType type) {
    const int value = number(type);
    if (value == number(EventType::leftMouseDown) || value == number(EventType::leftMouseUp)) return Button::left;
    if (value == number(EventType::rightMouseDown) || value == rightMouseUp) return Button::right;
    return Button::other;
}

}  // namespace bridge::platform::mouseEvents
