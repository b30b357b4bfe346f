// Preparing and examining another application's accessibility tree, addressed
// by the request's integer "pid".
#pragma once

#include <cstddef>

#include "Options.h"
#include "wire/Json.h"

namespace bridge {

// The most nodes "inspect_app" describes.
inline constexpr std::size_t inspectionNodeLimit = 100;

// "prepare_input_tree": switches on "AXManualAccessibility" (0.15 s timeout)
// for an Electron application while it is in front. Answers
// {"prepared": false, "obsolete": true} without accessibility permission
// (asked first), for a "pid" that is missing, not an integer or beyond the
// 32-bit process ids, for no running application of that id, for one that has
// terminated and for one that is not an Electron application;
// {"prepared": false, "retry": true} when nothing or another process is in
// front (nothing is set then); else {"prepared": code == 0, "ax": code} with
// the code that setting the attribute returned.
Json handlePrepareInputTree(const Json& request, const Options& options);

// "inspect_app": a report on the application of "pid". {"error": "Diagnostic
// only"} without --verify-selection, or when "pid" is missing, not an integer
// or beyond the 32-bit process ids; then nothing is asked of any application.
// Otherwise, in this order: the focused element before enablement, both
// enablement attributes set twice (the second codes are kept), a 0.15 s sleep,
// the focused element after, the focused window, the composer search and a
// breadth-first walk of at most inspectionNodeLimit nodes from the window
// (each node's "role", "rect" when it has one, "children" when they read as a
// list), the target mode when the application is in front ("" otherwise), the
// permission, and last the two roles. Answers the eight members "target_mode",
// "enable_results", "nodes", "trusted", "before_role", "after_role", "window"
// and "composer"; what cannot be read shows as "", false or an empty list.
Json handleInspectApp(const Json& request, const Options& options);

}  // namespace bridge
