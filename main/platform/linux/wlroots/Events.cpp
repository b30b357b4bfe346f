// Input events on a wlroots desktop: keys through our virtual keyboard, clicks
// and moves through our virtual pointer.
//
// - Key codes are X key codes (evdev codes plus 8) of our own keymap. The
//   Command flag holds Control, the Shift flag Shift: a modifier key's press
//   alone sets no modifier on a virtual keyboard, so the modifier state is
//   sent with the key.
// - The pointer is moved by absolute motion in the compositor's global space
//   (the union of its outputs, as sway gives them). No protocol reads it: its
//   location is where the bridge last put it, or nothing before that.
// - The counters: no protocol counts the user's presses, but the idle
//   protocol says whether any input reached the seat: a timeout of
//   idleTimeoutMs reads "idle" a moment after the last input and "resumed" at
//   the next. So the counters count stretches of possible input, all types as
//   one: a reading answers the value of the reading before only when the seat
//   read as idle at both and no "resumed" came between, and no window held idle
//   off at either (sway then tells nothing). Otherwise it answers a new value.
//   That is coarser than a count of presses (a pointer move, our own keys and
//   any input before idle was reached move it too), so a check that compares
//   two readings may refuse where nothing was pressed, never pass where
//   something was. Without the idle protocol every reading is a new value.
#include "platform/Events.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include "platform/linux/MouseEvents.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/wlroots/Sway.h"
#include "platform/linux/wlroots/Wlroots.h"

namespace bridge::platform {

namespace {

using wlroots::Devices;

// X key codes are evdev codes moved by 8.
constexpr std::uint16_t evdevOffset = 8;

// The counters' value (one for all types), and whether the reading that
// answered it found the seat quiet.
std::uint32_t readings = 0;
bool quietAtLastReading = false;

// How long a reading waits for "idle" when the seat is not idle yet: the
// timeout is a millisecond, so a longer wait means the user is at work.
constexpr double idleWaitSeconds = 0.05;

// Whether the seat is idle now, by sway's latest word once our requests have
// been handled, and sway would tell us of input.
bool seatQuiet(Devices& c) {
    if (!c.idleTimeout || !wayland::roundTrip()) return false;
    if (!c.idle) wayland::serveUntil([&c] { return c.idle; }, idleWaitSeconds);
    return c.idle && !sway::idleInhibited();
}

std::uint32_t modifierMask(const Devices& c, const char* name) {
    const xkb_mod_index_t modifier = xkb_keymap_mod_get_index(c.keymap, name);
    return modifier == XKB_MOD_INVALID ? 0 : 1u << modifier;
}

// The modifier state a key goes with: Control for the Command flag, Shift for
// the Shift flag (a terminal's Control+Shift+V).
std::uint32_t modifiersFor(const Devices& c, std::uint64_t flags) {
    std::uint32_t modifiers = 0;
    if (flags & flagCommand) modifiers |= modifierMask(c, XKB_MOD_NAME_CTRL);
    if (flags & flagShift) modifiers |= modifierMask(c, XKB_MOD_NAME_SHIFT);
    return modifiers;
}

bool postable(const Devices& c, std::uint16_t keyCode) {
    return c.keyboard && c.keymap && keyCode >= xkb_keymap_min_keycode(c.keymap) &&
           keyCode <= xkb_keymap_max_keycode(c.keymap);
}

void postKey(const Event& event) {
    Devices* c = wlroots::devices();
    if (!c || !postable(*c, event.keyCode)) return;
    const bool down = event.type == EventType::keyDown;
    const std::uint32_t modifiers = down ? modifiersFor(*c, event.flags) : 0;
    if (down && modifiers != c->heldModifiers) {
        zwp_virtual_keyboard_v1_modifiers(c->keyboard, modifiers, 0, 0, 0);
        c->heldModifiers = modifiers;
    }
    zwp_virtual_keyboard_v1_key(c->keyboard, wlroots::inputTime(), event.keyCode - evdevOffset,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (!down && c->heldModifiers != 0) {
        zwp_virtual_keyboard_v1_modifiers(c->keyboard, 0, 0, 0, 0);
        c->heldModifiers = 0;
    }
    wayland::serve();
}

bool moveTo(Devices& c, Point location) {
    if (!c.pointer) return false;
    std::optional<sway::Rectangle> space = sway::outputSpace();
    if (!space || space->width <= 0 || space->height <= 0) return false;
    const double x = std::clamp(location.x - double(space->x), 0.0, double(space->width - 1));
    const double y = std::clamp(location.y - double(space->y), 0.0, double(space->height - 1));
    zwlr_virtual_pointer_v1_motion_absolute(c.pointer, wlroots::inputTime(), std::uint32_t(x), std::uint32_t(y),
                                            std::uint32_t(space->width), std::uint32_t(space->height));
    zwlr_virtual_pointer_v1_frame(c.pointer);
    c.pointerAt = std::make_pair(double(space->x) + std::uint32_t(x), double(space->y) + std::uint32_t(y));
    return true;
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
    Devices* c = wlroots::devices();
    if (!c || !moveTo(*c, event.location)) return;
    const std::optional<bool> pressed = mouseEvents::pressed(event.type);
    if (pressed) {
        zwlr_virtual_pointer_v1_button(c->pointer, wlroots::inputTime(), buttonOf(event.type, event.mouseButton),
                                       *pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(c->pointer);
    }
    wayland::serve();
}

}  // namespace

std::uint32_t eventSourceCounter(EventSourceState /*state: there is one session*/, EventType /*type*/) {
    Devices* c = wlroots::devices();
    const bool quiet = c && seatQuiet(*c);
    const bool unchanged = quiet && quietAtLastReading && !c->resumedSinceRead;
    if (c) c->resumedSinceRead = false;
    quietAtLastReading = quiet;
    if (!unchanged) readings = static_cast<std::uint32_t>(readings + 1u);
    return readings;
}

// A stretch of input moves the counters by one, whatever it held.
bool eventCountsExact() { return false; }

std::optional<EventSource> createEventSource(EventSourceState state) {
    if (!wayland::connection()) return std::nullopt;
    return EventSource{state};
}

// An event is a value until it is posted: every one can be made.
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

bool postedEventsTaken() { return wayland::roundTrip(); }

std::optional<Point> pointerLocation() {
    Devices* c = wlroots::devices();
    if (!c || !c->pointerAt) return std::nullopt;
    return Point{c->pointerAt->first, c->pointerAt->second};
}

void warpPointer(Point location) {
    reads::endStretch();
    Devices* c = wlroots::devices();
    if (!c || !moveTo(*c, location)) return;
    wayland::serve();
}

}  // namespace bridge::platform
