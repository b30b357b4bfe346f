// Input events on KDE Plasma's Wayland session: keys, clicks and moves through
// KWin's fake input.
//
// - Key codes are X key codes (evdev codes plus 8). KWin reads fake keys with
//   the seat's keymap, as it reads the user's keyboard. The Command flag holds
//   Control, the Shift flag Shift: fake input has no modifier state of its
//   own, so the modifier keys are pressed around the key and let go after it.
// - The pointer is moved by absolute motion in KWin's global space; its
//   location is the cursor's, which KWin's scripting tells.
// - The counters: as on every Wayland desktop, no protocol counts the user's
//   presses. Each reading of a counter answers a value that differs from every
//   earlier one: a check that compares two readings finds that the user may
//   have acted, and the delivery that needs it is refused with its own message
//   rather than pasted unchecked.
#include "platform/Events.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include "platform/linux/MouseEvents.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "platform/linux/kde/KWin.h"
#include "platform/linux/kde/Kde.h"

namespace bridge::platform {

namespace {

using kde::Devices;

// X key codes are evdev codes moved by 8.
constexpr std::uint16_t evdevOffset = 8;

std::uint32_t readings = 0;

void pressKey(Devices& d, std::uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(d.fakeInput, code,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void holdModifiers(Devices& d, bool control, bool shift) {
    if (control != d.controlHeld) pressKey(d, KEY_LEFTCTRL, control);
    if (shift != d.shiftHeld) pressKey(d, KEY_LEFTSHIFT, shift);
    d.controlHeld = control;
    d.shiftHeld = shift;
}

void postKey(const Event& event) {
    Devices* d = kde::devices();
    if (!d || !d->fakeInput || d->fakeInputVersion < 4 || event.keyCode < evdevOffset) return;
    const bool down = event.type == EventType::keyDown;
    if (down) holdModifiers(*d, event.flags & flagCommand, event.flags & flagShift);
    pressKey(*d, event.keyCode - evdevOffset, down);
    if (!down) holdModifiers(*d, false, false);
    wayland::serve();
}

bool moveTo(Devices& d, Point location) {
    if (!d.fakeInput || d.fakeInputVersion < 3) return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(d.fakeInput, wl_fixed_from_double(location.x),
                                                    wl_fixed_from_double(location.y));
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
    Devices* d = kde::devices();
    if (!d || !moveTo(*d, event.location)) return;
    if (const std::optional<bool> pressed = mouseEvents::pressed(event.type))
        org_kde_kwin_fake_input_button(d->fakeInput, buttonOf(event.type, event.mouseButton),
                                       *pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    wayland::serve();
}

}  // namespace

std::uint32_t eventSourceCounter(EventSourceState /*state: there is one session*/, EventType /*type*/) {
    readings = static_cast<std::uint32_t>(readings + 1u);
    return readings;
}

// Every reading differs from the one before: no count of input stands.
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
    std::optional<std::pair<double, double>> at = kwin::cursor();
    if (!at) return std::nullopt;
    return Point{at->first, at->second};
}

void warpPointer(Point location) {
    reads::endStretch();
    Devices* d = kde::devices();
    if (!d || !moveTo(*d, location)) return;
    wayland::serve();
}

}  // namespace bridge::platform
