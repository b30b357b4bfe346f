// What one stretch of a request's reads (ReadScope.h) has read of each
// element: its state set, its selection, its whole text and how a terminal
// addresses it, each asked of
// the application once and read from here for the rest of the stretch; and
// what the request has learnt the element is. Kept by the element's bus name
// and object path, since several references may stand for one element (each
// search that finds it makes one). The next act of the bridge reads the
// first afresh, the next request both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <atspi/atspi.h>

#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi {

// What an element holds, kept for a stretch.
struct ElementReads {
    Held<AtspiStateSet> states;
    std::optional<std::pair<gint, gint>> selection;  // start and end, in characters
    std::optional<std::string> text;                 // all of it
    // Whether its offsets address a terminal's cells rather than its text's
    // characters (Accessibility.cpp: addressesCells).
    std::optional<bool> addressesCells;
};

// What an element is, kept for the whole request: an accessible keeps its
// role for its life (a toolkit makes a new object for a widget of another
// kind), and its identifier is its name for the application.
struct ElementIdentity {
    std::optional<AtspiRole> role;
    std::optional<std::string> identifier;
    bool foundAsWindow = false;  // by the search for an application's active window
};

// The element's reads in this stretch, and what it is in this request;
// nullptr outside a request, and for an element without a bus name and path
// (an application's, the desktop's). The request's scope owns what they
// point to until the stretch (or the request) ends; the caller keeps no
// pointer past that.
ElementReads* keptReads(const std::string& busName, const std::string& path);
ElementIdentity* keptIdentity(const std::string& busName, const std::string& path);

// What a Collection search under one element found in this stretch (its
// matches, in order), by the search's own description; nullptr outside a
// request. A capture and a delivery search for the same focus several times.
std::optional<std::vector<Held<AtspiAccessible>>>* keptSearch(const std::string& search);

// The characters from `start` to `end` (-1: to the end) of a UTF-8 text, as
// the Text interface answers them for the same offsets.
std::string characters(std::string_view text, gint start, gint end);

}  // namespace bridge::platform::atspi
