/*
 * Tries the plain attribute first and text markers second, folding failed reads, wrong types and
 * empty strings into nothing, which `readSelection` takes as its cue to try the Copy command.
 */
#include "accessibility/SelectedText.h"

#include <utility>
#include <variant>

#include "accessibility/ElementAccess.h"

namespace bridge {

std::optional<std::string> selectedText(const platform::Element& element) {
    auto plain = textAttribute(element, platform::Attribute::selectedText);
    if (plain && !plain->empty()) return plain;

    // Web views leave `selectedText` empty and answer through text markers.
    auto markerRange = attribute(element, platform::Attribute::selectedTextMarkerRange);
    // Passed on whatever its type, unlike in `FieldSnapshot::read`, since only the final string
    // matters here.
    if (!markerRange) return std::nullopt;
    auto value = parameterizedAttribute(element, platform::ParameterizedAttribute::attributedStringForTextMarkerRange,
                                        *markerRange);
    if (!value) return std::nullopt;
    auto* attributed = std::get_if<platform::AttributedString>(&*value);
    if (!attributed || attributed->string.empty()) return std::nullopt;
    // `attributed` points into the local `value`, so without the explicit move the string would be
    // copied.
    return std::move(attributed->string);
}

}  // namespace bridge
