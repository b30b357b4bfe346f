/*
 * Translates between the enumerations and the accessibility strings in both directions, from one
 * compile-time table per enumeration. Enumerator to string is a plain array index; string to
 * enumerator is a linear search through the same table. Both directions therefore agree only while
 * each table keeps its enumeration's order.
 */
#include "platform/Names.h"

#include <array>
#include <cstddef>

namespace bridge::platform {

namespace {

// In the order of the enumerations, so that a member's value is its index.
constexpr std::array<std::string_view, 25> attributeNames = {
    "AXRole",
    "AXSubrole",
    "AXEnabled",
    "AXValue",
    "AXPosition",
    "AXSize",
    "AXChildren",
    "AXFocusedUIElement",
    "AXFocusedApplication",
    "AXFocusedWindow",
    "AXWindow",
    "AXWindows",
    "AXWindowNumber",
    "AXIdentifier",
    "AXMinimized",
    "AXMain",
    "AXFocused",
    "AXSelectedText",
    "AXSelectedTextRange",
    "AXSelectedTextMarkerRange",
    "AXMenuBar",
    "AXMenuItemCmdChar",
    "AXMenuItemCmdModifiers",
    "AXManualAccessibility",
    "AXEnhancedUserInterface",
};
// Catches a string missing from or extra in the table, but not two swapped ones. An enumerator
// appended after enhancedUserInterface must replace it here, or the length check misses it.
static_assert(attributeNames.size() == static_cast<std::size_t>(Attribute::enhancedUserInterface) + 1);

constexpr std::array<std::string_view, 1> parameterizedAttributeNames = {
    "AXAttributedStringForTextMarkerRange",
};
static_assert(parameterizedAttributeNames.size() ==
              static_cast<std::size_t>(ParameterizedAttribute::attributedStringForTextMarkerRange) + 1);

constexpr std::array<std::string_view, 2> actionNames = {
    "AXPress",
    "AXRaise",
};
static_assert(actionNames.size() == static_cast<std::size_t>(Action::raise) + 1);

// Casts the index of the exact, case-sensitive match back to the enumerator: "AXSubrole" is found
// at 1 and gives the Attribute of value 1. Unmatched names give nothing.
template <typename Name, std::size_t count>
std::optional<Name> named(const std::array<std::string_view, count>& names, std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) return static_cast<Name>(i);
    }
    return std::nullopt;
}

}  // namespace

// The index is unchecked, so the argument must be a declared enumerator. The view points at a
// string literal and never dangles.
std::string_view attributeName(Attribute attribute) {
    return attributeNames[static_cast<std::size_t>(attribute)];
}

std::string_view parameterizedAttributeName(ParameterizedAttribute attribute) {
    return parameterizedAttributeNames[static_cast<std::size_t>(attribute)];
}

std::string_view actionName(Action action) {
    return actionNames[static_cast<std::size_t>(action)];
}

std::optional<Attribute> attributeNamed(std::string_view name) {
    return named<Attribute>(attributeNames, name);
}

std::optional<ParameterizedAttribute> parameterizedAttributeNamed(std::string_view name) {
    return named<ParameterizedAttribute>(parameterizedAttributeNames, name);
}

// Searches the action table alone: "AXRaise" is found, while an attribute's name such as "AXRole"
// gives nothing.
std::optional<Action> actionNamed(std::string_view name) {
    return named<Action>(actionNames, name);
}

}  // namespace bridge::platform
