// Input events: the system's event counters, synthetic keyboard and mouse
// events posted at the HID tap, and the pointer.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Values.h"

namespace bridge::platform {

// Event types by the numbers the event system gives them.
inline constexpr int eventLeftMouseDown = 1;
inline constexpr int eventLeftMouseUp = 2;
inline constexpr int eventRightMouseDown = 3;
inline constexpr int eventMouseMoved = 5;
inline constexpr int eventKeyDown = 10;
inline constexpr int eventKeyUp = 11;
inline constexpr int eventFlagsChanged = 12;
inline constexpr int eventOtherMouseDown = 25;

// Event flags.
inline constexpr std::uint64_t flagCommand = 0x100000;
inline constexpr std::uint64_t flagSecondaryFn = 0x800000;

// Event source state and event tap used throughout: the combined session state
// and the HID tap.
inline constexpr int combinedSessionState = 0;
inline constexpr int hidEventTap = 0;

// A source of synthetic events.
struct EventSource {
    int state = combinedSessionState;
};

// A synthetic event, a plain value until it is posted.
struct Event {
    int type = 0;                  // one of the event types above
    std::uint16_t keyCode = 0;     // keyboard events
    Point location;                // mouse events
    int mouseButton = 0;           // mouse events
    std::uint64_t flags = 0;
    std::optional<int> sourceState;  // the source it was made from, if any
};

// The running count of events of this type from all sources, for the given
// source state. Wraps at 2^32.
std::uint32_t eventSourceCounter(int state, int eventType);

// A new event source; absent when the system refuses one (callers pass the
// absence on to the event constructors).
std::optional<EventSource> createEventSource(int state);

// A key-down (down true) or key-up event for a virtual key code, or nothing.
std::optional<Event> createKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode,
                                         bool down);

// A mouse event of the given type at a screen point, or nothing.
std::optional<Event> createMouseEvent(const std::optional<EventSource>& source, int mouseType, Point location,
                                      int mouseButton);

void setEventFlags(Event& event, std::uint64_t flags);
void setEventType(Event& event, int type);

// Posts the event at the tap; it reaches the focused application later.
void postEvent(int tap, const Event& event);

// The pointer's location (read from an empty event), or nothing when no such
// event can be made.
std::optional<Point> pointerLocation();

// Moves the pointer; no event is posted.
void warpPointer(Point location);

}  // namespace bridge::platform
