// What one stretch of a request's reads (ReadScope.h) has read of each
// element: its role (or that it is a window), its state set, its selection
// and its whole text, each
// asked of the application once and read from here for the rest of the
// stretch. Kept by the element's bus name and object path, since several
// references may stand for one element (each search that finds it makes
// one). The next act of the bridge, and the next request, read them afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <atspi/atspi.h>

#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi {

struct ElementReads {
    std::optional<AtspiRole> role;
    Held<AtspiStateSet> states;
    std::optional<std::pair<gint, gint>> selection;  // start and end, in characters
    std::optional<std::string> text;                 // all of it
    bool foundAsWindow = false;  // by the search for an application's active window
};

// The element's reads in this stretch; nullptr outside a request, and for an
// element without a bus name and path (an application's, the desktop's).
ElementReads* keptReads(const std::string& busName, const std::string& path);

// The characters from `start` to `end` (-1: to the end) of a UTF-8 text, as
// the Text interface answers them for the same offsets.
std::string characters(std::string_view text, gint start, gint end);

}  // namespace bridge::platform::atspi
