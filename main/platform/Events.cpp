// Events as values: what every desktop's event constructors answer.
#include "platform/Events.h"

namespace bridge::platform {

// Without a source the event is still made, and sourceState stays empty. The mouse fields keep
// their defaults.
Event makeKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down) {
    Event event;
    event.type = down ? EventType::keyDown : EventType::keyUp;
    event.keyCode = keyCode;
    if (source) event.sourceState = source->state;
    return event;
}

// The type is stored as given, with no check that it is a mouse type.
Event makeMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location, int mouseButton) {
    Event event;
    event.type = mouseType;
    event.location = location;
    event.mouseButton = mouseButton;
    if (source) event.sourceState = source->state;
    return event;
}

// Replaces all flags instead of adding: Shift with Command must come together, as 0x120000.
void setEventFlags(Event& event, std::uint64_t flags) { event.flags = flags; }

void setEventType(Event& event, EventType type) { event.type = type; }

}  // namespace bridge::platform
