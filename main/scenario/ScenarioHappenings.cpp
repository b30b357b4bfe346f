// The scenario's happenings: what the user and other applications do, on
// the virtual clock or right before a given request.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "scenario/ScenarioLoading.h"
#include "scenario/ScenarioText.h"

namespace bridge::sim::scenario {

namespace {

// The window an element lies in, if any.
std::optional<NodeId> enclosingWindow(NodeId node) {
    std::optional<NodeId> above = nodeAt(node).parent;
    while (above) {
        if (nodeAt(*above).isWindow) return above;
        above = nodeAt(*above).parent;
    }
    return std::nullopt;
}

// A field's text and selection change as when the user or the application
// edits it: the selected text follows the new range.
void changeField(NodeId node, std::optional<std::string> text, std::optional<Range> selection) {
    std::string value = text ? *text : fieldText(node);
    std::u16string units = utf16(value);
    auto size = static_cast<std::int64_t>(units.size());
    Range range = selection ? *selection : text ? Range{size, 0} : fieldSelection(node).value_or(Range{size, 0});
    std::int64_t start = std::clamp<std::int64_t>(range.location, 0, size);
    std::int64_t length = std::clamp<std::int64_t>(range.length, 0, size - start);
    setValue(node, platform::Attribute::value, Value{value});
    setValue(node, platform::Attribute::selectedTextRange, Value{Range{start, length}});
    setValue(node, platform::Attribute::selectedText, Value{utf8(std::u16string_view(units).substr(
                                          static_cast<std::size_t>(start), static_cast<std::size_t>(length)))});
}

Problem readClick(const Place& place, Loading&, std::function<void()>& fire) {
    std::string button = "left";
    if (auto problem = scenario::readText(place, "button", button)) return problem;
    std::optional<platform::EventType> type;
    if (button == "left") type = platform::EventType::leftMouseDown;
    if (button == "right") type = platform::EventType::rightMouseDown;
    if (button == "other") type = platform::EventType::otherMouseDown;
    if (!type) return mustBe(place, "button", "\"left\", \"right\" or \"other\"");
    fire = [type = *type] { userClicks(type); };
    return std::nullopt;
}

Problem readKeyPress(const Place&, Loading&, std::function<void()>& fire) {
    fire = [] { userPressesKey(); };
    return std::nullopt;
}

Problem readTyping(const Place& place, Loading&, std::function<void()>& fire) {
    if (auto problem = scenario::required(place, "text")) return problem;
    std::string text;
    if (auto problem = scenario::readText(place, "text", text)) return problem;
    fire = [units = utf16(text)] { userTypes(units); };
    return std::nullopt;
}

Problem readClipboardWrite(const Place& place, Loading&, std::function<void()>& fire) {
    if (auto problem = scenario::required(place, "text")) return problem;
    std::string text;
    if (auto problem = scenario::readText(place, "text", text)) return problem;
    fire = [text] { otherApplicationWritesClipboard(text); };
    return std::nullopt;
}

Problem readActivate(const Place& place, Loading&, std::function<void()>& fire) {
    if (auto problem = scenario::required(place, "pid")) return problem;
    std::optional<ProcessId> pid;
    if (auto problem = readApplicationPid(place, "pid", pid)) return problem;
    fire = [pid] { setFrontmost(pid); };
    return std::nullopt;
}

Problem readQuit(const Place& place, Loading&, std::function<void()>& fire) {
    if (auto problem = scenario::required(place, "pid")) return problem;
    std::optional<ProcessId> pid;
    if (auto problem = readApplicationPid(place, "pid", pid)) return problem;
    if (!pid) return mustBe(place, "pid", "a process id");
    fire = [pid = *pid] {
        if (Application* app = application(pid)) app->quit = true;
    };
    return std::nullopt;
}

// What the user does to a window: closes it, minimizes it or restores it.
Problem readWindow(const Place& place, Loading& loading, NodeId& window) {
    if (auto problem = scenario::required(place, "window")) return problem;
    std::optional<NodeId> named;
    if (auto problem = readLabel(place, "window", loading, named)) return problem;
    if (!nodeAt(*named).isWindow) return mustBe(place, "window", "the label of a window");
    window = *named;
    return std::nullopt;
}

Problem readCloseWindow(const Place& place, Loading& loading, std::function<void()>& fire) {
    NodeId window = -1;
    if (auto problem = readWindow(place, loading, window)) return problem;
    fire = [window] { userClosesWindow(window); };
    return std::nullopt;
}

Problem readMinimize(const Place& place, Loading& loading, std::function<void()>& fire) {
    NodeId window = -1;
    if (auto problem = readWindow(place, loading, window)) return problem;
    fire = [window] { userMinimizesWindow(window); };
    return std::nullopt;
}

Problem readRestore(const Place& place, Loading& loading, std::function<void()>& fire) {
    NodeId window = -1;
    if (auto problem = readWindow(place, loading, window)) return problem;
    fire = [window] { userRestoresWindow(window); };
    return std::nullopt;
}

// Focus moves to an element (in its window) or to a window (with no focused
// element in it), within the application that owns them.
Problem readFocusHappening(const Place& place, Loading& loading, std::function<void()>& fire) {
    std::optional<NodeId> element;
    std::optional<NodeId> window;
    if (auto problem = readLabel(place, "element", loading, element)) return problem;
    if (auto problem = readLabel(place, "window", loading, window)) return problem;
    if (!element && !window) return fault(place.path, "give an \"element\", a \"window\" or both");
    if (window && !nodeAt(*window).isWindow) return mustBe(place, "window", "the label of a window");
    ProcessId pid = nodeAt(element ? *element : *window).pid;
    if (element && window && nodeAt(*window).pid != pid)
        return fault(place.path, "\"element\" and \"window\" must belong to the same application");
    if (!window && element) window = enclosingWindow(*element);
    fire = [pid, window, element] {
        Application* app = application(pid);
        if (!app) return;
        app->focusedWindow = window ? window : app->focusedWindow;
        app->focusedElement = element;
    };
    return std::nullopt;
}

Problem readFieldChange(const Place& place, Loading& loading, std::function<void()>& fire) {
    if (auto problem = scenario::required(place, "element")) return problem;
    std::optional<NodeId> element;
    if (auto problem = readLabel(place, "element", loading, element)) return problem;
    if (!nodeAt(*element).acceptsPaste) return mustBe(place, "element", "the label of a text field");
    if (!has(place, "text") && !has(place, "selection"))
        return fault(place.path, "give a \"text\", a \"selection\" or both");
    std::optional<std::string> text;
    if (has(place, "text")) {
        std::string value;
        if (auto problem = scenario::readText(place, "text", value)) return problem;
        text = value;
    }
    std::optional<Range> selection;
    if (has(place, "selection")) {
        Range range;
        if (auto problem = scenario::readRange(place, "selection", range)) return problem;
        if (text) {
            if (auto problem = checkSelection(place, "selection", *text, range)) return problem;
        }
        selection = range;
    }
    fire = [node = *element, text, selection] { changeField(node, text, selection); };
    return std::nullopt;
}

Problem readAttributeHappening(const Place& place, Loading& loading, std::function<void()>& fire) {
    for (std::string_view key : {"element", "name", "value"}) {
        if (auto problem = scenario::required(place, key)) return problem;
    }
    std::optional<NodeId> element;
    if (auto problem = readLabel(place, "element", loading, element)) return problem;
    std::string text;
    if (auto problem = scenario::readText(place, "name", text)) return problem;
    auto name = platform::attributeNamed(text);
    if (!name) return fault(place.path, "unknown attribute " + inQuotes(text));
    auto attribute = std::make_shared<Attribute>();
    auto store = [attribute](Attribute value) { *attribute = std::move(value); };
    if (auto problem = readAttribute(place, "value", loading, store)) return problem;
    fire = [node = *element, name = *name, attribute] { setAttribute(node, name, *attribute); };
    return std::nullopt;
}

// Each kind of happening: its own keys, and how it is read into what it does.
struct HappeningKind {
    std::string_view name;
    std::initializer_list<std::string_view> keys;
    Problem (*read)(const Place&, Loading&, std::function<void()>&);
};
const HappeningKind happeningKinds[] = {
    {"click", {"button"}, readClick},
    {"key_press", {}, readKeyPress},
    {"type", {"text"}, readTyping},
    {"clipboard_write", {"text"}, readClipboardWrite},
    {"activate", {"pid"}, readActivate},
    {"focus", {"element", "window"}, readFocusHappening},
    {"field_change", {"element", "text", "selection"}, readFieldChange},
    {"quit", {"pid"}, readQuit},
    {"close_window", {"window"}, readCloseWindow},
    {"minimize", {"window"}, readMinimize},
    {"restore", {"window"}, readRestore},
    {"attribute", {"element", "name", "value"}, readAttributeHappening},
};

// The keys every happening has, and those of its kind; nothing else.
Problem readKindKeys(const Place& place, const HappeningKind& kind) {
    for (const auto& [key, value] : place.object.items()) {
        if (key == "at" || key == "before_request" || key == "kind") continue;
        if (key == "comment") {
            if (!value.is_string()) return mustBe(place, "comment", "a text");
            continue;
        }
        bool known = false;
        for (std::string_view allowed : kind.keys) known = known || key == allowed;
        if (!known)
            return fault(place.path, "unknown key " + inQuotes(key) + " for a " + inQuotes(kind.name) + " happening");
    }
    return std::nullopt;
}

Problem readHappening(const Json& json, const std::string& path, Loading& loading) {
    if (auto problem = expectObject(json, path)) return problem;
    Place place{json, path};
    if (auto problem = scenario::required(place, "kind")) return problem;
    std::string kindName;
    if (auto problem = scenario::readText(place, "kind", kindName)) return problem;
    const HappeningKind* kind = nullptr;
    for (const HappeningKind& candidate : happeningKinds) {
        if (candidate.name == kindName) kind = &candidate;
    }
    if (!kind) return mustBe(place, "kind", "one of " + namesOf(happeningKinds));
    if (auto problem = readKindKeys(place, *kind)) return problem;
    if (has(place, "at") == has(place, "before_request"))
        return fault(path, "give either \"at\" (seconds after the start) or \"before_request\" (a request number)");

    std::function<void()> fire;
    if (auto problem = kind->read(place, loading, fire)) return problem;

    if (has(place, "at")) {
        double at = 0;
        if (auto problem = scenario::readSeconds(place, "at", at)) return problem;
        schedule(at, path + " " + kindName, std::move(fire));
        return std::nullopt;
    }
    std::int64_t request = 0;
    if (auto problem = scenario::readInteger(place, "before_request", request, 1, std::numeric_limits<int>::max()))
        return problem;
    desktop().beforeRequest[static_cast<int>(request)].push_back(std::move(fire));
    return std::nullopt;
}

}  // namespace

Problem readHappenings(const Place& top, Loading& loading) {
    const Json* happenings = member(top, "happenings");
    if (!happenings) return std::nullopt;
    if (!happenings->is_array()) return mustBe(top, "happenings", "an array of happenings");
    for (std::size_t i = 0; i < happenings->size(); ++i) {
        if (auto problem = readHappening((*happenings)[i], itemPath("happenings", i), loading)) return problem;
    }
    return std::nullopt;
}

}  // namespace bridge::sim::scenario
