#include "accessibility/ElementAccess.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bridge {

namespace {

// Desktop-wide messaging timeouts: asking for the focused application may wait
// a little longer than the fallback search for a focused element.
constexpr float focusedApplicationTimeout = 0.3f;
constexpr float focusedElementFallbackTimeout = 0.15f;

// One short run-loop turn before the workspace is asked, so that an activation
// that is under way has a chance to reach it.
constexpr double workspaceSettleSeconds = 0.005;

std::optional<platform::AttributeValue> valueOf(platform::AttributeRead read) {
    if (read.code != platform::axSuccess) return std::nullopt;
    return std::move(read.value);
}

template <typename T>
std::optional<T> typedAttribute(const platform::Element& element, platform::Attribute name) {
    auto value = attribute(element, name);
    if (!value) return std::nullopt;
    if (auto* typed = std::get_if<T>(&*value)) return std::move(*typed);
    return std::nullopt;
}

// The process of the desktop's focused application. The value goes to the
// process-id query as it is: the query fails for anything that is not an
// element, exactly as it does for an element of a process that has gone.
std::optional<platform::ProcessId> focusedApplicationPid() {
    platform::Element systemWide = platform::systemWideElement();
    platform::setMessagingTimeout(systemWide, focusedApplicationTimeout);
    auto value = attribute(systemWide, platform::Attribute::focusedApplication);
    if (!value) return std::nullopt;
    auto* application = std::get_if<platform::Element>(&*value);
    if (!application) return std::nullopt;
    return platform::elementPid(*application);
}

}  // namespace

std::optional<platform::AttributeValue> attribute(const platform::Element& element, platform::Attribute name) {
    return valueOf(platform::copyAttributeValue(element, name));
}

std::optional<platform::AttributeValue> parameterizedAttribute(const platform::Element& element,
                                                               platform::ParameterizedAttribute name,
                                                               const platform::AttributeValue& parameter) {
    return valueOf(platform::copyParameterizedAttributeValue(element, name, parameter));
}

std::optional<platform::Element> axElement(std::optional<platform::AttributeValue> value) {
    if (!value) return std::nullopt;
    if (auto* element = std::get_if<platform::Element>(&*value)) return std::move(*element);
    return std::nullopt;
}

std::optional<platform::Element> focusedElement(const platform::Element& application, platform::ProcessId pid) {
    if (auto own = axElement(attribute(application, platform::Attribute::focusedUIElement))) return own;

    platform::Element systemWide = platform::systemWideElement();
    platform::setMessagingTimeout(systemWide, focusedElementFallbackTimeout);
    auto element = axElement(attribute(systemWide, platform::Attribute::focusedUIElement));
    if (!element) return std::nullopt;
    // The desktop's focus may sit in another application; that is not this
    // process's focused element.
    auto owner = platform::elementPid(*element);
    if (!owner || *owner != pid) return std::nullopt;
    return element;
}

std::optional<platform::RunningApplication> frontmost() {
    // A named process that has no running application has just quit: the
    // workspace would still report the old state, so it is not asked.
    if (auto pid = focusedApplicationPid()) return platform::runningApplication(*pid);
    platform::runLoopFor(workspaceSettleSeconds);
    return platform::frontmostApplication();
}

std::optional<platform::Rect> elementRect(const platform::Element& element) {
    auto position = attribute(element, platform::Attribute::position);
    if (!position) return std::nullopt;
    auto size = attribute(element, platform::Attribute::size);
    if (!size) return std::nullopt;
    auto* origin = std::get_if<platform::Point>(&*position);
    auto* extent = std::get_if<platform::Size>(&*size);
    if (!origin || !extent) return std::nullopt;
    // Written so that a width or height that is not a number fails too.
    if (!(extent->width > 0) || !(extent->height > 0)) return std::nullopt;
    return platform::Rect{*origin, *extent};
}

std::optional<std::string> textAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<std::string>(element, name);
}

std::optional<bool> booleanAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<bool>(element, name);
}

std::optional<std::int64_t> integerAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<std::int64_t>(element, name);
}

std::optional<platform::Element> elementAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<platform::Element>(element, name);
}

std::optional<platform::ElementList> elementListAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<platform::ElementList>(element, name);
}

std::optional<platform::Range> rangeAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<platform::Range>(element, name);
}

std::optional<platform::Marker> markerAttribute(const platform::Element& element, platform::Attribute name) {
    return typedAttribute<platform::Marker>(element, name);
}

double minX(const platform::Rect& rect) {
    return std::min(rect.origin.x, rect.origin.x + rect.size.width);
}

double maxX(const platform::Rect& rect) {
    return std::max(rect.origin.x, rect.origin.x + rect.size.width);
}

double midX(const platform::Rect& rect) {
    return rect.origin.x + rect.size.width / 2;
}

double minY(const platform::Rect& rect) {
    return std::min(rect.origin.y, rect.origin.y + rect.size.height);
}

double maxY(const platform::Rect& rect) {
    return std::max(rect.origin.y, rect.origin.y + rect.size.height);
}

double midY(const platform::Rect& rect) {
    return rect.origin.y + rect.size.height / 2;
}

double rectWidth(const platform::Rect& rect) {
    return std::fabs(rect.size.width);
}

double rectHeight(const platform::Rect& rect) {
    return std::fabs(rect.size.height);
}

platform::Point rectCenter(const platform::Rect& rect) {
    return {midX(rect), midY(rect)};
}

namespace {

bool hasNumbers(const platform::Rect& rect) {
    return !std::isnan(rect.origin.x) && !std::isnan(rect.origin.y) && !std::isnan(rect.size.width) &&
           !std::isnan(rect.size.height);
}

}  // namespace

bool rectsIntersect(const platform::Rect& first, const platform::Rect& second) {
    if (!hasNumbers(first) || !hasNumbers(second)) return false;
    return std::max(minX(first), minX(second)) <= std::min(maxX(first), maxX(second)) &&
           std::max(minY(first), minY(second)) <= std::min(maxY(first), maxY(second));
}

}  // namespace bridge
