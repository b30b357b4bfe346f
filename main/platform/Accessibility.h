// The accessibility service: other applications are reached only through it.
// No call here throws; every outcome is an error code and maybe a value.
#pragma once

#include <optional>

#include "platform/Names.h"
#include "platform/Values.h"

namespace bridge::platform {

// The outcome of one attribute read: a code (axSuccess or an error) and the
// value handed back, which may be absent even with axSuccess. A value handed
// back together with a failing code is the caller's to drop.
struct AttributeRead {
    AXError code = axFailure;
    std::optional<AttributeValue> value;
};

// True when this process may use the accessibility service. Never prompts.
bool isProcessTrusted();

// The desktop-wide element: asked for the focused application and element.
Element systemWideElement();

// The root element of the application with this process id. Always answers an
// element, whatever the id; reads on it fail when no such process exists.
Element applicationElement(ProcessId pid);

// Reads one attribute. A read slower than the element's messaging timeout
// fails with axCannotComplete once that timeout has passed.
AttributeRead copyAttributeValue(const Element& element, Attribute attribute);

// Reads a parameterized attribute (the text of a text-marker range, with that
// range as its parameter).
AttributeRead copyParameterizedAttributeValue(const Element& element, ParameterizedAttribute attribute,
                                              const AttributeValue& parameter);

// Sets a boolean attribute and answers the code the application returned.
AXError setAttributeValue(const Element& element, Attribute attribute, bool value);

// Performs an action and answers its code.
AXError performAction(const Element& element, Action action);

// The process that owns the element, or nothing when the call fails.
std::optional<ProcessId> elementPid(const Element& element);

// Later requests made through this element (and its copies) give up after
// this many seconds. A desktop whose requests cannot be bounded one element
// at a time applies it to all its requests, or ignores it.
void setMessagingTimeout(const Element& element, float seconds);

}  // namespace bridge::platform
