// Whether two target descriptions name the same input field with the caret or
// selection in the same place.
#pragma once

#include <string_view>

#include "wire/Json.h"

namespace bridge {

// Compares the members "pid", "role", "offset", "length", "identifier" and
// "window" of two target descriptions and ignores every other member. A member
// of the wrong type counts as absent.
//
// Answers false, by the first test that fails, when: the first description has
// no members (or is not an object); the first has no integer "pid"; the second
// has no members or no integer "pid"; the pids differ; the first has no text
// "role" or an empty one; the second has no text "role" or the roles differ;
// exactly one side has an integer "offset", or both do and they differ; the
// same for "length"; the "identifier" texts differ (a side without one counts
// as the empty text); the "window" integers differ (a side without one counts
// as 0). Answers true otherwise. Touches no state.
bool sameTarget(const Json& first, const Json& second);

// Whether two texts are the same Unicode text: canonically equivalent forms
// (a precomposed "é" and "e" with a combining acute) count as the same; case
// matters. Text that is not valid UTF-8 is compared in the form the wire
// writes it, each invalid sequence as U+FFFD: a text that went to the host
// and came back equals the text as it was read.
bool sameText(std::string_view first, std::string_view second);

}  // namespace bridge
