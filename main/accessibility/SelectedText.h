// The text the user selected in an element, read through accessibility alone:
// the clipboard is never touched.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace bridge {

// A non-empty `selectedText` when the element reports one; otherwise the
// plain text of `attributedStringForTextMarkerRange` for the element's
// `selectedTextMarkerRange`, when that is a non-empty attributed string.
// Nothing in every other case. The text is answered exactly as reported,
// white space and length included. No messaging timeout is set here.
std::optional<std::string> selectedText(const platform::Element& element);

}  // namespace bridge
