// Input events on an X11 desktop: XTest posts, XInput2 raw events count, and
// the core pointer is read and warped.
//
// The counters count raw presses of the master devices (each physical press
// reaches a master and its slave, so all devices would count it twice), on the
// root window, from the first use of the connection on. On a server where
// every event, the user's too, comes through the XTest device the bridge cannot
// tell its own presses by their device, so the presses it posted itself are
// subtracted.
#include "platform/Events.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/Failures.h"
#include "platform/linux/MouseEvents.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

using x11::Connection;

// Presses seen on the root and presses we posted, by the event type they count as.
std::map<EventType, std::uint32_t> seen;
std::map<EventType, std::uint32_t> posted;

// The Control key we hold for a Command-flagged key, and the Shift key for a
// Shift-flagged one, released with that key.
std::optional<KeyCode> heldControl;
std::optional<KeyCode> heldShift;

// The modifier keys the user held when a Command-flagged key went down: let
// go of for that key, so that it carries Control alone (and Shift when its
// flags say so) whatever the user holds, and pressed again after it, as they
// were.
std::vector<KeyCode> releasedModifiers;

// The counter an X button press counts under. Buttons 4 to 7 are the wheel's
// scrolling, which is not counted.
std::optional<EventType> pressType(int button) {
    if (button == 1) return EventType::leftMouseDown;
    if (button == 3) return EventType::rightMouseDown;
    if (button == 2 || button >= 8) return EventType::otherMouseDown;
    return std::nullopt;
}

void count(std::map<EventType, std::uint32_t>& counters, EventType type) {
    std::uint32_t& counter = counters[type];
    counter = static_cast<std::uint32_t>(counter + 1u);
}

// One XTest request, answered by the server before we go on: a press that
// failed must not count as ours.
bool fake(std::string_view call, const std::function<void(Display*)>& request) {
    Connection* c = x11::connection();
    if (!c) return false;
    x11::ErrorTrap trap(call);
    request(c->display);
    return !trap.failed();
}

bool fakeKey(KeyCode key, bool down) {
    const bool done = fake("XTestFakeKeyEvent",
                           [&](Display* display) { XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime); });
    if (done && down) count(posted, EventType::keyDown);
    return done;
}

bool fakeButton(unsigned int button, bool down) {
    const bool done =
        fake("XTestFakeButtonEvent",
             [&](Display* display) { XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime); });
    if (done && down)
        if (auto type = pressType(static_cast<int>(button))) count(posted, *type);
    return done;
}

void fakeMotion(Point location) {
    fake("XTestFakeMotionEvent", [&](Display* display) {
        XTestFakeMotionEvent(display, -1, static_cast<int>(location.x), static_cast<int>(location.y), CurrentTime);
    });
}

std::optional<KeyCode> modifierKey(KeySym symbol) {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    const KeyCode key = XKeysymToKeycode(c->display, symbol);
    if (key == 0) return std::nullopt;
    return key;
}

// Presses the modifier for a key about to go down, unless we hold it already.
void holdModifier(std::optional<KeyCode>& held, KeySym symbol) {
    if (held) return;
    if (auto key = modifierKey(symbol); key && fakeKey(*key, true)) held = key;
}

void releaseModifier(std::optional<KeyCode>& held) {
    if (!held) return;
    fakeKey(*held, false);
    held.reset();
}

// Key codes outside the server's range are an X error, key code 0 the first
// of them; such a key is not posted at all.
bool postable(std::uint16_t keyCode) {
    Connection* c = x11::connection();
    if (!c) return false;
    int lowest = 0;
    int highest = 0;
    XDisplayKeycodes(c->display, &lowest, &highest);
    return keyCode >= lowest && keyCode <= highest;
}

// The modifier mapping, kept until the server announces a change of the
// keyboard's mapping (core or XKB); without XKB's events, asked every time.
std::shared_ptr<XModifierKeymap> keptModifiers;

std::shared_ptr<XModifierKeymap> modifierMapping(const Connection& c) {
    if (keptModifiers && c.xkbEventBase >= 0) return keptModifiers;
    XModifierKeymap* map = XGetModifierMapping(c.display);
    if (!map) {
        failures::report(failures::Failure{"XGetModifierMapping", 0, {}});
        return nullptr;
    }
    keptModifiers = std::shared_ptr<XModifierKeymap>(map, XFreeModifiermap);
    return keptModifiers;
}

// The modifier keys down right now but Control, the locks (Caps Lock, Num
// Lock) aside: they are latched states, not keys held.
std::vector<KeyCode> heldModifierKeys() {
    std::vector<KeyCode> held;
    Connection* c = x11::connection();
    if (!c) return held;
    char keys[32] = {};
    XQueryKeymap(c->display, keys);
    // Its reply came after every change of the mapping announced before it.
    x11::replied();
    x11::dispatchPending();
    const std::shared_ptr<XModifierKeymap> map = modifierMapping(*c);
    if (!map) return held;
    for (int slot = 0; slot < 8 * map->max_keypermod; ++slot) {
        const KeyCode key = map->modifiermap[slot];
        if (key == 0 || (keys[key / 8] & (1 << (key % 8))) == 0) continue;
        const KeySym symbol = XkbKeycodeToKeysym(c->display, key, 0, 0);
        if (symbol == XK_Caps_Lock || symbol == XK_Num_Lock || symbol == XK_Shift_Lock) continue;
        // Control is the paste's own, whoever holds it (another bridge's paste too).
        if (symbol == XK_Control_L || symbol == XK_Control_R) continue;
        if (std::find(held.begin(), held.end(), key) == held.end()) held.push_back(key);
    }
    return held;
}

void postKey(const Event& event) {
    if (!postable(event.keyCode)) return;
    const KeyCode key = static_cast<KeyCode>(event.keyCode);
    if (event.type == EventType::keyDown) {
        if ((event.flags & flagCommand) != 0 && !heldControl) {
            for (KeyCode modifier : heldModifierKeys())
                if (fakeKey(modifier, false)) releasedModifiers.push_back(modifier);
            holdModifier(heldControl, XK_Control_L);
        }
        if ((event.flags & flagShift) != 0) holdModifier(heldShift, XK_Shift_L);
        fakeKey(key, true);
        return;
    }
    fakeKey(key, false);
    releaseModifier(heldShift);
    releaseModifier(heldControl);
    for (KeyCode modifier : releasedModifiers) fakeKey(modifier, true);
    releasedModifiers.clear();
}

// The X button of a mouse event; other buttons keep their number past the
// wheel's four.
unsigned int buttonOf(EventType type, int mouseButton) {
    switch (mouseEvents::buttonOf(type)) {
        case mouseEvents::Button::left: return 1;
        case mouseEvents::Button::right: return 3;
        case mouseEvents::Button::other: break;
    }
    return mouseButton <= 2 ? 2u : static_cast<unsigned int>(mouseButton + 5);
}

void postMouse(const Event& event) {
    fakeMotion(event.location);
    if (const std::optional<bool> pressed = mouseEvents::pressed(event.type))
        fakeButton(buttonOf(event.type, event.mouseButton), *pressed);
    // a move or a drag: the motion is all
}

// The presses are counted on every connection from its opening on.
void startCounting(Connection& c) {
    keptModifiers.reset();
    int event = 0;
    int error = 0;
    if (!XQueryExtension(c.display, "XInputExtension", &c.xinputOpcode, &event, &error)) {
        failures::report(failures::Failure{"XQueryExtension(XInputExtension)", 0, "the X server has no XInput"});
        c.xinputOpcode = -1;
        return;
    }
    int major = 2;
    int minor = 2;
    if (const Status status = XIQueryVersion(c.display, &major, &minor); status != Success) {
        failures::report(failures::Failure{"XIQueryVersion(2.2)", status,
                                           "the server has XInput " + std::to_string(major) + "." + std::to_string(minor)});
        c.xinputOpcode = -1;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(c.display, c.root, &mask, 1);
}

void countEvent(Connection& c, XEvent& event) {
    if (event.type == MappingNotify ||
        (c.xkbEventBase >= 0 && event.type == c.xkbEventBase &&
         (reinterpret_cast<const XkbAnyEvent&>(event).xkb_type == XkbMapNotify ||
          reinterpret_cast<const XkbAnyEvent&>(event).xkb_type == XkbNewKeyboardNotify)))
        keptModifiers.reset();
    if (event.type != GenericEvent || event.xcookie.extension != c.xinputOpcode) return;
    if (!XGetEventData(c.display, &event.xcookie)) return;
    if (event.xcookie.evtype == XI_RawKeyPress) {
        count(seen, EventType::keyDown);
    } else if (event.xcookie.evtype == XI_RawButtonPress) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        if (auto type = pressType(raw->detail)) count(seen, *type);
    }
    XFreeEventData(c.display, &event.xcookie);
}

[[maybe_unused]] const bool counting = (x11::addWatcher({startCounting, countEvent}), true);

}  // namespace

// The presses the server has seen are read up to this stretch of reads
// (ReadScope.h): the counters read together (the three mouse buttons, the
// keys) are read as of one moment, and the next act of the bridge makes the
// next read ask again.
std::uint32_t eventSourceCounter(EventSourceState /*state: there is one session*/, EventType eventType) {
    x11::catchUp();
    return static_cast<std::uint32_t>(seen[eventType] - posted[eventType]);
}

bool eventCountsExact() { return true; }

std::optional<EventSource> createEventSource(EventSourceState state) {
    if (!x11::connection()) return std::nullopt;
    return EventSource{state};
}

// An event is a value until it is posted: X makes every one.
std::optional<Event> createKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down) {
    return makeKeyboardEvent(source, keyCode, down);
}

std::optional<Event> createMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location,
                                      int mouseButton) {
    return makeMouseEvent(source, mouseType, location, mouseButton);
}

// A flags-changed event has nothing to post on X: the Fn key it stands for
// never reaches X clients as a modifier.
void postEvent(EventTap /*tap: there is one*/, const Event& event) {
    reads::endStretch();
    if (event.type == EventType::keyDown || event.type == EventType::keyUp)
        postKey(event);
    else if (mouseEvents::isMouseType(event.type))
        postMouse(event);
}

// A server that went away is told by the round trip's failure.
bool postedEventsTaken() {
    if (!x11::connection()) return false;
    x11::sync();
    return x11::connected();
}

std::optional<Point> pointerLocation() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    x11::ErrorTrap trap("XQueryPointer");
    if (!XQueryPointer(c->display, c->root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return std::nullopt;
    return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void warpPointer(Point location) {
    Connection* c = x11::connection();
    if (!c) return;
    x11::ErrorTrap trap("XWarpPointer");
    XWarpPointer(c->display, None, c->root, 0, 0, 0, 0, static_cast<int>(location.x), static_cast<int>(location.y));
    trap.failed();
}

}  // namespace bridge::platform
