// Reading the accessibility tree of other applications: one attribute at a
// time, the focused element, the frontmost application and an element's
// rectangle. Nothing here reports an error: a failing read, an absent value
// and a value of the wrong type are all answered as nothing, and the caller
// decides what that means. Nothing is cached; every call reads afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace bridge {

// The attribute's value when the read succeeds; nothing when it fails or
// succeeds without a value. A value handed back with a failing code is dropped.
std::optional<platform::AttributeValue> attribute(const platform::Element& element, platform::Attribute name);

// The parameterized attribute's value, with the same rules as `attribute`.
std::optional<platform::AttributeValue> parameterizedAttribute(const platform::Element& element,
                                                               platform::ParameterizedAttribute name,
                                                               const platform::AttributeValue& parameter);

// The value when it is an element; nothing for nothing and for any other value.
std::optional<platform::Element> axElement(std::optional<platform::AttributeValue> value);

// The focused element of the process `pid`: the application element's own
// `focusedUIElement` (under the timeout the caller gave that element) when it
// answers an element; otherwise the desktop-wide focused element (0.15 s
// timeout), but only when it belongs to `pid`. Nothing in every other case.
std::optional<platform::Element> focusedElement(const platform::Element& application, platform::ProcessId pid);

// The frontmost running application. The desktop-wide `focusedApplication`
// (0.3 s timeout) decides when it names a process: then the answer is that
// process's running application, or nothing when it has just gone (the
// workspace is not asked then). When that attribute or its process cannot be
// read, the run loop turns once for 0.005 s and the workspace's frontmost
// application is answered, which may be nothing.
std::optional<platform::RunningApplication> frontmost();

// The element's rectangle from `position` (read first; `size` is not read
// when it fails) and `size`. Nothing when either is unreadable or not a packed
// point or size, and when the width or height is not strictly positive.
std::optional<platform::Rect> elementRect(const platform::Element& element);

// Typed readers over `attribute`: the value when the read succeeds and has
// the named type, else nothing.
std::optional<std::string> textAttribute(const platform::Element& element, platform::Attribute name);
std::optional<bool> booleanAttribute(const platform::Element& element, platform::Attribute name);
// Integral numbers only; a real number counts as the wrong type.
std::optional<std::int64_t> integerAttribute(const platform::Element& element, platform::Attribute name);
std::optional<platform::Element> elementAttribute(const platform::Element& element, platform::Attribute name);
std::optional<platform::ElementList> elementListAttribute(const platform::Element& element, platform::Attribute name);
std::optional<platform::Range> rangeAttribute(const platform::Element& element, platform::Attribute name);
std::optional<platform::Marker> markerAttribute(const platform::Element& element, platform::Attribute name);

// Rectangle geometry as the platform's rectangle functions compute it: a
// rectangle with a negative width or height is measured as its standardised
// form (origin moved, sizes made positive).
double minX(const platform::Rect& rect);
double maxX(const platform::Rect& rect);
double midX(const platform::Rect& rect);
double minY(const platform::Rect& rect);
double maxY(const platform::Rect& rect);
double midY(const platform::Rect& rect);
double rectWidth(const platform::Rect& rect);
double rectHeight(const platform::Rect& rect);
platform::Point rectCenter(const platform::Rect& rect);

// True when the two rectangles have an intersection, as the platform's
// rectangle function decides: rectangles that touch along an edge or at a
// corner intersect (in a rectangle of no area), and so does one without area
// that lies on or inside the other. A rectangle with a coordinate or size that
// is not a number intersects nothing.
bool rectsIntersect(const platform::Rect& first, const platform::Rect& second);

}  // namespace bridge
