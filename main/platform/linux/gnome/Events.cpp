// Input events on GNOME: keys and clicks through the virtual keyboard and
// pointer the bridge's shell extension makes on the shell's own seat, the
// path the shell's remote desktop takes too, without a remote-desktop session
// and its screen-sharing indicator.
//
// - Key codes are X key codes (evdev codes plus 8). The seat types them with
//   the user's own layout, and a toolkit takes Control+V by its key whatever
//   the layout. The Command flag holds Control, the Shift flag Shift: the
//   modifier keys are pressed before the key and let go after it.
// - The pointer is moved by absolute motion in the shell's global space, and
//   read back from the shell.
// - The counters: nothing counts the user's presses on GNOME (the shell sees
//   no key sent to a Wayland client, and its idle monitor counts our own keys
//   too). So each reading of a counter answers a value that differs from every
//   earlier one: a check that compares two readings finds that the user may
//   have acted, and the delivery that needs it is refused with its own message
//   rather than pasted unchecked.
#include "platform/Events.h"

#include <utility>
#include <vector>

#include <linux/input-event-codes.h>

#include "platform/linux/MouseEvents.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/gnome/Shell.h"

namespace bridge::platform {

namespace {

// X key codes are evdev codes moved by 8.
constexpr std::uint16_t evdevOffset = 8;

std::uint32_t readings = 0;

// The modifier keys held down for the key now down, to be let go with it.
std::vector<std::uint32_t> heldModifiers;

std::vector<std::uint32_t> modifierKeysFor(std::uint64_t flags) {
    std::vector<std::uint32_t> keys;
    if (flags & flagCommand) keys.push_back(KEY_LEFTCTRL);
    if (flags & flagShift) keys.push_back(KEY_LEFTSHIFT);
    return keys;
}

// Each key is a call the shell answers: one it did not take since the last
// look (the shell gone, its extension off) is remembered for postedEventsTaken.
bool keyRefused = false;

void press(std::uint32_t evdevCode, bool pressed) {
    if (!gnome::key(evdevCode, pressed)) keyRefused = true;
}

void postKey(const Event& event) {
    if (event.keyCode < evdevOffset) return;
    const bool down = event.type == EventType::keyDown;
    if (down) {
        for (std::uint32_t modifier : heldModifiers) press(modifier, false);
        heldModifiers = modifierKeysFor(event.flags);
        for (std::uint32_t modifier : heldModifiers) press(modifier, true);
    }
    press(event.keyCode - evdevOffset, down);
    if (!down) {
        for (auto modifier = heldModifiers.rbegin(); modifier != heldModifiers.rend(); ++modifier)
            press(*modifier, false);
        heldModifiers.clear();
    }
}

std::uint32_t buttonOf(EventType type, int mouseButton) {
    switch (mouseEvents::buttonOf(type)) {
        case mouseEvents::Button::left: return BTN_LEFT;
        case mouseEvents::Button::right: return BTN_RIGHT;
        case mouseEvents::Button::other: break;
    }
    return mouseButton <= 2 ? BTN_MIDDLE : std::uint32_t(BTN_MIDDLE + mouseButton - 2);
}

void postMouse(const Event& event) {
    if (!gnome::movePointer(event.location.x, event.location.y)) return;
    if (const std::optional<bool> pressed = mouseEvents::pressed(event.type))
        gnome::button(buttonOf(event.type, event.mouseButton), *pressed);
}

}  // namespace

std::uint32_t eventSourceCounter(EventSourceState /*state: there is one session*/, EventType /*type*/) {
    readings = static_cast<std::uint32_t>(readings + 1u);
    return readings;
}

// Every reading differs from the one before: no count of input stands.
bool eventCountsExact() { return false; }

std::optional<EventSource> createEventSource(EventSourceState state) {
    if (!gnome::reachable()) return std::nullopt;
    return EventSource{state};
}

std::optional<Event> createKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down) {
    return makeKeyboardEvent(source, keyCode, down);
}

std::optional<Event> createMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location,
                                      int mouseButton) {
    return makeMouseEvent(source, mouseType, location, mouseButton);
}

// A flags-changed event has nothing to post: the Fn key it stands for never
// reaches Wayland clients as a modifier.
void postEvent(EventTap /*tap: there is one*/, const Event& event) {
    reads::endStretch();
    if (event.type == EventType::keyDown || event.type == EventType::keyUp)
        postKey(event);
    else if (mouseEvents::isMouseType(event.type))
        postMouse(event);
}

bool postedEventsTaken() { return !std::exchange(keyRefused, false); }

std::optional<Point> pointerLocation() {
    std::optional<std::pair<int, int>> at = gnome::pointer();
    if (!at) return std::nullopt;
    return Point{double(at->first), double(at->second)};
}

void warpPointer(Point location) {
    reads::endStretch();
    gnome::movePointer(location.x, location.y);
}

}  // namespace bridge::platform
