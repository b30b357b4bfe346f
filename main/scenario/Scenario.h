// Scenarios: a simulated desktop described in a JSON file, and the state it
// ends in. The scenario runner builds its desktop with loadScenario before it
// serves a single request, and writes finalState once standard input ends.
// docs/scenarios.md describes the format key by key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wire/Json.h"

namespace bridge::sim {

// How deep an application's element trees may nest: a window or a menu bar
// is level 1, its children level 2, and so on. A deeper tree is refused.
// Real trees are a few dozen levels deep.
inline constexpr std::size_t elementDepthLimit = 1000;

// Resets the desktop and builds it from a scenario value. Nothing when the
// scenario is sound; otherwise a message naming the place and the fault, for
// example `applications[1].windows[0]: "frame" must be an array of four
// numbers`. Unknown keys, values of the wrong type, labels or process ids that
// name nothing, unknown layout names and element trees deeper than
// elementDepthLimit are all refused. The message is one line: names copied
// into it have their control characters escaped. After a refusal the
// desktop is partly built and must not be served.
std::optional<std::string> loadScenario(const Json& scenario);

// Parses a scenario file's text as strict JSON (a key given twice in one
// object is refused too) and loads it. Nothing on success, else the message.
std::optional<std::string> loadScenarioText(std::string_view text);

// The desktop as it stands: the clipboard in the scenario's own item form,
// the change count, every text field's text and selection by label, the
// frontmost and accessibility-focused applications, each application's
// focused window and element by label, the input counters, the posted
// events, the panels shown with their configuration, the live element
// handles, the requests served and the clock.
Json finalState();

}  // namespace bridge::sim
