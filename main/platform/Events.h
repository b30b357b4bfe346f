// Input events: the system's event counters, synthetic keyboard and mouse
// events posted at the HID tap, and the pointer.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Values.h"

namespace bridge::platform {

// Event types by the numbers the event system gives them.
enum class EventType {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    mouseMoved = 5,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
};

// Event flags. A key posted with Command goes with the desktop's shortcut
// modifier (Control on Linux), one with Shift as well goes with Shift held too.
inline constexpr std::uint64_t flagShift = 0x20000;
inline constexpr std::uint64_t flagCommand = 0x100000;
inline constexpr std::uint64_t flagSecondaryFn = 0x800000;

// The event source state used throughout: the combined session state (every
// source of the login session together).
enum class EventSourceState {
    combinedSession = 0,
};

// Where events are posted: the HID tap, where the system's own input enters.
enum class EventTap {
    hid = 0,
};

// A source of synthetic events.
struct EventSource {
    EventSourceState state = EventSourceState::combinedSession;
};

// A synthetic event, a plain value until it is posted.
struct Event {
    EventType type{};              // set by the call that makes the event
    std::uint16_t keyCode = 0;     // keyboard events
    Point location;                // mouse events
    int mouseButton = 0;           // mouse events
    std::uint64_t flags = 0;
    std::optional<EventSourceState> sourceState;  // the source it was made from, if any
};

// The running count of events of this type from all sources, for the given
// source state. Wraps at 2^32. Two equal readings mean that no such event
// reached the desktop between them; a desktop that cannot count them answers
// a differing value whenever it cannot rule one out (a check comparing
// readings then refuses rather than passes unchecked).
std::uint32_t eventSourceCounter(EventSourceState state, EventType type);

// Whether the counters count events one by one, so that the difference of
// two readings is the number of events between them. Where they do not,
// equal readings still mean that none came, but a difference says only that
// some may have: it matches no expected number of presses.
bool eventCountsExact();

// A new event source; absent when the system refuses one (callers pass the
// absence on to the event constructors).
std::optional<EventSource> createEventSource(EventSourceState state);

// A key-down (down true) or key-up event for a virtual key code, or nothing.
std::optional<Event> createKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode,
                                         bool down);

// A mouse event of the given type at a screen point, or nothing.
std::optional<Event> createMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location,
                                      int mouseButton);

void setEventFlags(Event& event, std::uint64_t flags);
void setEventType(Event& event, EventType type);

// The events the constructors above answer once a desktop makes one: plain
// values, the same on every desktop (a backend decides only whether it makes
// them, and what posting means).
Event makeKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down);
Event makeMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location, int mouseButton);

// Posts the event at the tap; it reaches the focused application later.
void postEvent(EventTap tap, const Event& event);

// One round trip to the display server: whether it still runs and has taken
// every event posted until now. False when it went away meanwhile (what was
// posted may never have arrived).
bool postedEventsTaken();

// The pointer's location (read from an empty event), or nothing when no such
// event can be made.
std::optional<Point> pointerLocation();

// Moves the pointer; no event is posted.
void warpPointer(Point location);

}  // namespace bridge::platform
