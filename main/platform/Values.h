// Plain values that cross the platform contract: geometry, element handles,
// opaque markers and the typed value an accessibility attribute answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bridge::platform {

using ProcessId = std::int32_t;

// Accessibility error codes as the accessibility service answers them.
using AXError = std::int32_t;
inline constexpr AXError axSuccess = 0;
inline constexpr AXError axFailure = -25200;
inline constexpr AXError axIllegalArgument = -25201;
inline constexpr AXError axInvalidUIElement = -25202;
inline constexpr AXError axCannotComplete = -25204;  // also: the messaging timeout ran out
inline constexpr AXError axAttributeUnsupported = -25205;
inline constexpr AXError axActionUnsupported = -25206;
inline constexpr AXError axNotImplemented = -25208;
inline constexpr AXError axAPIDisabled = -25211;
inline constexpr AXError axNoValue = -25212;

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A selected range as the accessibility interface reports it (location, length).
struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// Defined by the backend. Handles are shared references to it: a copy of an
// Element shares the reference, the last copy releases it.
struct ElementReference;
struct MarkerReference;

// An accessibility element: one node of another application's tree, an
// application's root, or the desktop-wide element. Compared only with sameElement.
struct Element {
    std::shared_ptr<ElementReference> reference;
};

// An opaque text-marker range; never interpreted, only compared with sameMarker.
// A desktop without text markers never hands one out.
struct Marker {
    std::shared_ptr<const MarkerReference> reference;
};

// An attributed string; the bridge only ever reads its plain text.
struct AttributedString {
    std::string string;
};

// A value of a type the bridge has no use for (a date, a URL, ...). The
// description is for diagnostics only.
struct OtherValue {
    std::string description;
};

using ElementList = std::vector<Element>;

// The typed value of an attribute. A type test is a std::get_if.
using AttributeValue = std::variant<std::string,  // text (UTF-8; may be invalid UTF-8)
                                    bool,
                                    std::int64_t,  // an integral number
                                    double,        // a real number
                                    Element,
                                    ElementList,
                                    Point,  // packed value, kind 1
                                    Size,   // packed value, kind 2
                                    Range,  // packed value, kind 4
                                    Marker,
                                    AttributedString,
                                    OtherValue>;

// Identity of two elements (the platform's equality of element references).
bool sameElement(const Element& first, const Element& second);

// Identity of two text-marker ranges.
bool sameMarker(const Marker& first, const Marker& second);

}  // namespace bridge::platform
