// Input events of the simulated desktop: counters, posting and delivery, the pointer.
#include "platform/Events.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/Names.h"
#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

namespace {

// Picks the types that raise a counter in deliver. A release such as keyUp is delivered without
// counting.
bool isDownEvent(EventType type) {
    return type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
           type == EventType::otherMouseDown || type == EventType::keyDown;
}

// Gives a pointer into the desktop's own layout list, so it holds only while that list is
// unchanged. A missing, negative or too large index gives null, which isPasteKey treats as no
// layout.
const sim::KeyboardLayout* layoutAt(const std::optional<int>& index) {
    const sim::Desktop& world = sim::desktop();
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= world.layouts.size()) return nullptr;
    return &world.layouts[static_cast<std::size_t>(*index)];
}

// The key is read as if Command were held, because a layout may type something else then: on
// dvorakCommandQwertyLayout key 9 types "k" alone but "v" with Command, so it counts here.
bool typesV(const sim::KeyboardLayout& layout, std::uint16_t keyCode) {
    auto typed = sim::keyText(layout, keyCode, true);
    return typed && (*typed == u"v" || *typed == u"V");
}

bool hasV(const sim::KeyboardLayout& layout) {
    for (const auto& [keyCode, key] : layout.keys) {
        if (typesV(layout, keyCode)) return true;
    }
    return false;
}

// The paste key is looked up in the layouts current when the event arrives,
// so a layout switch between posting and delivery is honoured. Command
// shortcuts of a layout without any "v" (a Cyrillic one) go by the
// ASCII-capable layout, as menu shortcuts do.
bool isPasteKey(const Event& event) {
    // Only the Command bit is tested, so Command together with other modifiers still pastes. The
    // matching keyUp never does, which keeps one key press to one paste.
    if (event.type != EventType::keyDown || (event.flags & flagCommand) == 0) return false;
    const sim::KeyboardLayout* current = layoutAt(sim::desktop().currentLayout);
    // A current layout that has a "v" decides alone. On dvorakLayout key 47 pastes and key 9 does
    // not, whatever the ASCII-capable layout says.
    if (current && hasV(*current)) return typesV(*current, event.keyCode);
    const sim::KeyboardLayout* ascii = layoutAt(sim::desktop().currentAsciiLayout);
    return ascii && typesV(*ascii, event.keyCode);
}

// A terminal's screen pastes on Shift with the shortcut modifier; without
// Shift the chord goes to the program inside, and nothing is pasted.
bool takesAsPaste(sim::NodeId field, const Event& event) {
    const auto& nodes = sim::desktop().nodes;
    if (field < 0 || static_cast<std::size_t>(field) >= nodes.size()) return false;
    const sim::Node& node = nodes[static_cast<std::size_t>(field)];
    auto role = node.attributes.find(Attribute::role);
    const bool terminal = role != node.attributes.end() && role->second.value &&
                          std::get_if<std::string>(&*role->second.value) &&
                          std::get<std::string>(*role->second.value) == roleTerminal;
    return !terminal || (event.flags & flagShift) != 0;
}

// The field takes the text of the first request once it has been served whole.
void land(sim::NodeId field, const std::string& text) {
    if (!sim::insertIntoField(field, utf16(text))) return;
    sim::Desktop& world = sim::desktop();
    sim::Paste pasted{field, text, {}, world.uptime};
    for (const sim::ClipboardItem& item : world.clipboard) {
        std::vector<std::string>& types = pasted.clipboardTypes.emplace_back();
        for (const sim::ClipboardType& type : item.types) types.push_back(type.type);
    }
    world.pastes.push_back(std::move(pasted));
}

// Later steps of the desktop as it was: a reset in between ends them.
void later(double seconds, std::string label, std::function<void()> step) {
    const std::uint64_t madeIn = sim::desktopGeneration();
    if (seconds <= 0) {
        step();
        return;
    }
    sim::schedule(seconds, std::move(label), [step = std::move(step), madeIn] {
        if (madeIn == sim::desktopGeneration()) step();
    });
}

// Request `number` (from 1) of an application for the clipboard's text.
void requestText(ProcessId pid, std::optional<sim::NodeId> field, int number) {
    const sim::Application* app = sim::application(pid);
    if (!app || app->quit) return;
    const sim::PasteFetch fetch = app->pasteFetch;
    auto text = sim::clipboardPlainTextForApplications();
    if (fetch.stopsPartway && number == 1) return;
    const std::int64_t count = sim::desktop().changeCount;
    later(fetch.takes, "serve request", [pid, field, number, text, count, fetch] {
        sim::ownContentServedWhole(count);
        if (number == 1 && field && text) land(*field, *text);
        if (number < fetch.requests)
            later(fetch.againAfter, "request again", [pid, field, number] { requestText(pid, field, number + 1); });
    });
}

// The application that had the key handles it, with the focus it has then.
void takePasteKey(ProcessId pid, const Event& event) {
    const sim::Application* app = sim::application(pid);
    if (!app || app->quit) return;
    const std::optional<sim::NodeId> field = app->focusedElement;
    // A terminal that hands the chord to the program inside asks for nothing.
    if (field && !takesAsPaste(*field, event)) return;
    // The application asks for the clipboard's text when it takes the key,
    // whether or not a field then takes it.
    if (app->pasteFetch.requests > 0) requestText(pid, field, 1);
}

void paste(const Event& event) {
    sim::Desktop& front = sim::desktop();
    const sim::Application* app = front.frontmost ? sim::application(*front.frontmost) : nullptr;
    if (!app || app->quit || app->stopped) return;
    const ProcessId pid = app->pid;
    later(app->pasteFetch.delay, "take paste key", [pid, event] { takePasteKey(pid, event); });
}

void deliver(const Event& event) {
    sim::Desktop& world = sim::desktop();
    if (isDownEvent(event.type)) {
        std::uint32_t& counter = world.counters[event.type];
        counter = static_cast<std::uint32_t>(counter + 1u);
    }
    if (sim::isMouseEvent(event.type)) world.pointer = event.location;
    if (isPasteKey(event)) paste(event);
}

}  // namespace

std::uint32_t eventSourceCounter(EventSourceState /*state*/, EventType type) {
    sim::logCall([&] { return "counter " + sim::number(type); });
    auto& counters = sim::desktop().counters;
    if (sim::desktop().countersUncertain) ++counters[type];
    auto found = counters.find(type);
    return found == counters.end() ? 0 : found->second;
}

bool eventCountsExact() {
    sim::logCall("countsExact");
    return sim::desktop().countsExact;
}

std::optional<EventSource> createEventSource(EventSourceState state) {
    sim::logCall("eventSource");
    if (!sim::desktop().eventSourcesAvailable) return std::nullopt;
    return EventSource{state};
}

std::optional<Event> createKeyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down) {
    sim::logCall([&] { return "keyEvent " + std::to_string(keyCode) + (down ? " down" : " up"); });
    if (!sim::desktop().keyboardEventsAvailable) return std::nullopt;
    return makeKeyboardEvent(source, keyCode, down);
}

std::optional<Event> createMouseEvent(const std::optional<EventSource>& source, EventType mouseType, Point location,
                                      int mouseButton) {
    sim::logCall([&] { return "mouseEvent " + sim::number(mouseType); });
    if (!sim::desktop().mouseEventsAvailable) return std::nullopt;
    return makeMouseEvent(source, mouseType, location, mouseButton);
}

void postEvent(EventTap tap, const Event& event) {
    sim::logCall([&] {
        char flags[32];
        std::snprintf(flags, sizeof flags, "0x%" PRIx64, event.flags);
        return "post " + sim::number(event.type) + " " + std::to_string(event.keyCode) + " " + flags;
    });
    sim::Desktop& world = sim::desktop();
    if (world.displayServerGone) return;
    world.postedEvents.push_back(sim::PostedEvent{event, tap, world.uptime});
    std::uint64_t madeIn = sim::desktopGeneration();
    sim::schedule(world.eventDeliveryDelay, "deliver event " + sim::number(event.type), [event, madeIn] {
        if (madeIn == sim::desktopGeneration()) deliver(event);
    });
}

bool postedEventsTaken() { return !sim::desktop().displayServerGone; }

std::optional<Point> pointerLocation() {
    sim::logCall("pointer");
    const sim::Desktop& world = sim::desktop();
    if (!world.pointerEventAvailable) return std::nullopt;
    return world.pointer;
}

void warpPointer(Point location) {
    sim::logCall("warp");
    // Takes effect at once, without passing through deliver: no event is recorded and no counter
    // moves.
    sim::desktop().pointer = location;
}

}  // namespace bridge::platform
