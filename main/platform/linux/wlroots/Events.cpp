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
// - The counters: no protocol counts the user's presses (the idle protocol
//   merges bursts, cannot tell keys from clicks and counts our own keys). So
//   the user's activity cannot be known, and each reading of a counter answers
//   a value that differs from every earlier one: a check that compares two
//   readings finds that the user may have acted, and the delivery that needs it
//   is refused with its own message rather than pasted unchecked.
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

// Readings of the counters, which stand for activity that cannot be seen.
std::uint32_t readings = 0;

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
    readings = static_cast<std::uint32_t>(readings + 1u);
    return readings;
}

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
