// The accessibility service on the Linux desktop. Until it is reached over
// AT-SPI, every call answers that the service is disabled and the process is
// not trusted, so the bridge refuses what needs it with its usual messages.
#include "platform/Accessibility.h"

namespace bridge::platform {

struct ElementReference {
    std::optional<ProcessId> pid;  // an application's root; nothing for the desktop-wide element
};

struct MarkerReference {};

bool isProcessTrusted() { return false; }

Element systemWideElement() { return Element{std::make_shared<ElementReference>()}; }

Element applicationElement(ProcessId pid) { return Element{std::make_shared<ElementReference>(ElementReference{pid})}; }

AttributeRead copyAttributeValue(const Element&, Attribute) { return AttributeRead{axAPIDisabled, std::nullopt}; }

AttributeRead copyParameterizedAttributeValue(const Element&, ParameterizedAttribute, const AttributeValue&) {
    return AttributeRead{axAPIDisabled, std::nullopt};
}

AXError setAttributeValue(const Element&, Attribute, bool) { return axAPIDisabled; }

AXError performAction(const Element&, Action) { return axAPIDisabled; }

std::optional<ProcessId> elementPid(const Element&) { return std::nullopt; }

void setMessagingTimeout(const Element&, float) {}

bool sameElement(const Element& first, const Element& second) {
    return first.reference && first.reference == second.reference;
}

bool sameMarker(const Marker& first, const Marker& second) {
    return first.reference && first.reference == second.reference;
}

}  // namespace bridge::platform
