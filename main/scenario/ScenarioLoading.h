// What the parts of the scenario loader share while one scenario loads:
// the labels seen so far, the element references still to resolve, and the
// readers one section needs from another.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated/Desktop.h"
#include "scenario/ScenarioReading.h"

namespace bridge::sim::scenario {

// Where an element sits in the scenario, one step down from its parent's
// place: "applications[2]", "windows[0]", "menu_bar", "children[5]". An
// element keeps only its step, so a deep tree costs memory in proportion to
// its size; the whole path is spelt out only when a message needs it.
struct Step {
    enum class Kind { application, window, menuBar, child };
    std::optional<std::size_t> parent;  // index into Loading::steps; none for an application
    Kind kind = Kind::application;
    std::size_t index = 0;  // the item's index in its array
};

struct LabelledElement {
    NodeId node = -1;
    std::size_t step = 0;  // where the scenario describes it
};

// What loading keeps while it walks the scenario.
struct Loading {
    std::map<std::string, LabelledElement> labels;
    std::vector<Step> steps;
    std::set<ProcessId> pids;  // of the applications read so far
    // Element references, resolved once every element exists.
    std::vector<std::function<Problem()>> references;
};

// Records a place one step below `parent` and answers its index.
std::size_t addStep(Loading& loading, std::optional<std::size_t> parent, Step::Kind kind, std::size_t index);

// The path of a recorded place: "applications[0].windows[1].children[2]".
std::string pathOf(const Loading& loading, std::size_t step);

// The names of a table's rows, for a message: "a", "b", "c".
template <typename Row, std::size_t count>
std::string namesOf(const Row (&rows)[count]) {
    std::string names;
    for (const Row& row : rows) names += (names.empty() ? "" : ", ") + inQuotes(row.name);
    return names;
}

Node& nodeAt(NodeId node);

// Where the pointer was when the last scenario had loaded, for the final state.
Point& pointerAtStart();

// The element a label names, or the message saying that none does.
Problem findLabel(const Loading& loading, const std::string& path, const std::string& label, NodeId& out);

// A member holding the label of an existing element.
Problem readLabel(const Place& place, std::string_view key, const Loading& loading, std::optional<NodeId>& out);

// A member naming a listed application by its pid, or null.
Problem readApplicationPid(const Place& place, std::string_view key, std::optional<ProcessId>& out);

// An attribute as the scenario writes it (docs/scenarios.md, "Attributes").
// `store` receives it at once or, when it names elements, from
// resolveReferences once every element exists.
Problem readAttribute(const Place& holder, std::string_view key, Loading& loading,
                      std::function<void(Attribute)> store);

// A text field's selection must lie within its text, counted in UTF-16 units.
Problem checkSelection(const Place& place, std::string_view key, const std::string& text, Range selection);

// The sections of a scenario that describe elements and happenings.
Problem readApplications(const Place& top, Loading& loading);
Problem readSystemWide(const Place& top, Loading& loading);

// Clipboard items as the clipboard section writes them, from the array
// member `key` (which must be present), appended to `out`.
Problem readClipboardItems(const Place& place, std::string_view key, std::vector<ClipboardItem>& out);
Problem readHappenings(const Place& top, Loading& loading);

}  // namespace bridge::sim::scenario
