// Preparing and examining another application's accessibility tree, addressed
// by the request's integer "pid".
#pragma once

#include "Json.h"
#include "Options.h"

namespace bridge {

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

}  // namespace bridge
