// The desktop's state as the scenario runner reports it when standard input
// ends. The clipboard and counters take the same form as in a scenario, so a
// final state can seed the next scenario.
#include "scenario/Scenario.h"

#include "platform/simulated/Desktop.h"
#include "scenario/ScenarioLoading.h"
#include "scenario/ScenarioText.h"
#include "wire/Utf8.h"

namespace bridge::sim {

namespace {

// An absent process id is reported as null, which keeps it apart from any number.
Json pidOrNull(std::optional<ProcessId> pid) {
    if (!pid) return nullptr;
    return *pid;
}

// An id outside the node list is reported as null, like an absent one, so the index below stays in
// range.
Json labelOrNull(std::optional<NodeId> node) {
    const Desktop& world = desktop();
    if (!node || *node < 0 || static_cast<std::size_t>(*node) >= world.nodes.size()) return nullptr;
    return world.nodes[static_cast<std::size_t>(*node)].label;
}

// Data as text where it is UTF-8, else as hexadecimal; a type that yields
// no data has neither.
Json clipboardState() {
    const Desktop& world = desktop();
    Json items = Json::array();
    for (const ClipboardItem& item : world.clipboard) {
        Json types = Json::array();
        for (const ClipboardType& type : item.types) {
            // At most one of "text" and "hex" joins the type, because readClipboardType refuses a
            // type that gives its data more than once.
            Json entry = {{"type", type.type}};
            if (type.data) {
                std::string bytes(type.data->begin(), type.data->end());
                if (isValidUtf8(bytes)) {
                    entry["text"] = bytes;
                } else {
                    entry["hex"] = scenario::encodeHex(*type.data);
                }
            }
            types.push_back(std::move(entry));
        }
        items.push_back(Json{{"types", std::move(types)}});
    }
    // Both keys are among those readClipboard accepts, so this object can stand as a scenario's
    // "clipboard" section.
    return {{"items", std::move(items)}, {"change_count", world.changeCount}};
}

// Only nodes that accept paste are reported. The label is the key, so of two such nodes with one
// label the later would stand in the report.
Json fieldsState() {
    const Desktop& world = desktop();
    Json fields = Json::object();
    for (std::size_t id = 0; id < world.nodes.size(); ++id) {
        const Node& node = world.nodes[id];
        if (!node.acceptsPaste) continue;
        // Stays null when the field has no selection. Otherwise it is an array of location and
        // length: the JSON library makes an object of a braced list only when each element is a
        // pair that starts with a string.
        Json selection = nullptr;
        if (auto range = fieldSelection(static_cast<NodeId>(id))) selection = {range->location, range->length};
        fields[node.label] = {{"text", fieldText(static_cast<NodeId>(id))}, {"selection", std::move(selection)}};
    }
    return fields;
}

// The windows still open, in the application's order.
Json windowsState(const Application& app) {
    // The label goes through labelOrNull, but "minimized" indexes the nodes directly, so an id in
    // the window list must name an existing node.
    Json windows = Json::array();
    for (NodeId window : app.windows)
        windows.push_back(Json{{"label", labelOrNull(window)}, {"minimized", desktop().nodes[window].minimized}});
    return windows;
}

Json applicationsState() {
    Json applications = Json::array();
    // Applications that have quit are not filtered out; the "quit" flag tells them apart from the
    // running ones.
    for (const Application& app : desktop().applications) {
        applications.push_back(Json{{"pid", app.pid},
                                {"focused_window", labelOrNull(app.focusedWindow)},
                                {"focused_element", labelOrNull(app.focusedElement)},
                                {"windows", windowsState(app)},
                                {"quit", app.quit}});
    }
    return applications;
}

// Pastes keep the order of the desktop's record. The field is given by label, which ties a paste
// to its entry under "fields".
Json pastesState() {
    Json pastes = Json::array();
    for (const Paste& paste : desktop().pastes) {
        pastes.push_back(Json{{"field", labelOrNull(paste.field)},
                              {"text", paste.text},
                              {"clipboard_types", paste.clipboardTypes},
                              {"time", paste.at}});
    }
    return pastes;
}

// Gives an array of x and then y, not an object with named members.
Json point(Point at) {
    return Json::array({at.x, at.y});
}

Json countersState() {
    const auto& counters = desktop().counters;
    // Looks the type up without adding it, so a type that was never counted reads as 0 and
    // reporting leaves the desktop unchanged. The four names below are the ones readCounters
    // accepts; keep the two in step.
    auto count = [&counters](platform::EventType type) -> std::uint32_t {
        auto found = counters.find(type);
        return found == counters.end() ? 0 : found->second;
    };
    return {{"left_mouse_down", count(platform::EventType::leftMouseDown)},
            {"right_mouse_down", count(platform::EventType::rightMouseDown)},
            {"other_mouse_down", count(platform::EventType::otherMouseDown)},
            {"key_down", count(platform::EventType::keyDown)}};
}

Json postedEventsState() {
    Json events = Json::array();
    for (const PostedEvent& posted : desktop().postedEvents) {
        // The type is written as the enumeration's number, so renumbering the enumeration would
        // change the report.
        Json event = {{"type", static_cast<int>(posted.event.type)},
                      {"key_code", posted.event.keyCode},
                      {"flags", posted.event.flags},
                      {"time", posted.at}};
        // Location and button are left out for other events, not set to null, so a reader must
        // expect the keys to be missing.
        if (isMouseEvent(posted.event.type)) {
            event["location"] = {posted.event.location.x, posted.event.location.y};
            event["button"] = posted.event.mouseButton;
        }
        events.push_back(std::move(event));
    }
    return events;
}

// Keeps three answers apart: true, false, and null for a setting that was never given.
Json optionalBoolean(const std::optional<bool>& value) {
    if (!value) return nullptr;
    return *value;
}

Json panelsState() {
    Json panels = Json::array();
    for (const platform::PanelConfiguration& shown : desktop().panelsShown) {
        // A content type other than json is written as "plain_text", and below a kind other than
        // open as "save". A new value in either enumeration needs its own case here.
        Json types = Json::array();
        for (platform::ContentType type : shown.allowedContentTypes)
            types.push_back(type == platform::ContentType::json ? "json" : "plain_text");
        // Null means that no name was given; an empty name is still reported as a text.
        Json name = nullptr;
        if (shown.nameFieldValue) name = *shown.nameFieldValue;
        panels.push_back(Json{{"kind", shown.kind == platform::PanelKind::open ? "open" : "save"},
                          {"title", shown.title},
                          {"allowed_content_types", std::move(types)},
                          {"name_field_value", std::move(name)},
                          {"allows_multiple_selection", optionalBoolean(shown.allowsMultipleSelection)},
                          {"can_choose_directories", optionalBoolean(shown.canChooseDirectories)}});
    }
    return panels;
}

// What each panel shown answered, in the same order as panels_shown.
Json panelAnswersState() {
    Json answers = Json::array();
    for (const platform::PanelResult& result : desktop().panelResults) {
        // The path stays null when the panel gave none. A response other than ok is written as
        // "cancel".
        Json path = nullptr;
        if (result.path) path = *result.path;
        answers.push_back(
            Json{{"response", result.response == platform::PanelResponse::ok ? "ok" : "cancel"}, {"path", path}});
    }
    return answers;
}

}  // namespace

// Gathers the sections from the desktop as it stands, without advancing the clock. Call it before
// another scenario is loaded, since load resets the desktop. "pointer_at_start" is the position
// load noted, so it can be compared with "pointer" to see whether the pointer moved. The date is
// the same sum currentDate gives: an uptime of 100 with an offset of 1000 reads 1100.
Json finalState() {
    const Desktop& world = desktop();
    return {{"clipboard", clipboardState()},
            {"fields", fieldsState()},
            {"frontmost", pidOrNull(world.frontmost)},
            {"accessibility_focused", pidOrNull(world.accessibilityFocused)},
            {"applications", applicationsState()},
            {"counters", countersState()},
            {"posted_events", postedEventsState()},
            {"pastes", pastesState()},
            {"pointer", point(world.pointer)},
            {"pointer_at_start", point(scenario::pointerAtStart())},
            {"panels_shown", panelsState()},
            {"panel_answers", panelAnswersState()},
            {"app_activity", world.appActivity},
            {"live_handles", world.liveHandles},
            {"requests_served", world.requestsServed},
            {"clock", {{"uptime", world.uptime}, {"date", world.uptime + world.dateOffset}}}};
}

}  // namespace bridge::sim
