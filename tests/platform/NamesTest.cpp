// The closed list of accessibility names: each member has the service's name,
// and a name leads back to its member only when it is exactly that name.
#include "platform/Names.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace bridge::platform {
namespace {

// Every member with the name the accessibility service knows it by. A name
// out of place here would make the bridge ask for the wrong thing.
const std::pair<Attribute, const char*> attributes[] = {
    {Attribute::role, "AXRole"},
    {Attribute::subrole, "AXSubrole"},
    {Attribute::enabled, "AXEnabled"},
    {Attribute::value, "AXValue"},
    {Attribute::position, "AXPosition"},
    {Attribute::size, "AXSize"},
    {Attribute::children, "AXChildren"},
    {Attribute::focusedUIElement, "AXFocusedUIElement"},
    {Attribute::focusedApplication, "AXFocusedApplication"},
    {Attribute::focusedWindow, "AXFocusedWindow"},
    {Attribute::window, "AXWindow"},
    {Attribute::windows, "AXWindows"},
    {Attribute::windowNumber, "AXWindowNumber"},
    {Attribute::identifier, "AXIdentifier"},
    {Attribute::minimized, "AXMinimized"},
    {Attribute::main, "AXMain"},
    {Attribute::focused, "AXFocused"},
    {Attribute::selectedText, "AXSelectedText"},
    {Attribute::selectedTextRange, "AXSelectedTextRange"},
    {Attribute::selectedTextMarkerRange, "AXSelectedTextMarkerRange"},
    {Attribute::menuBar, "AXMenuBar"},
    {Attribute::menuItemCmdChar, "AXMenuItemCmdChar"},
    {Attribute::menuItemCmdModifiers, "AXMenuItemCmdModifiers"},
    {Attribute::manualAccessibility, "AXManualAccessibility"},
    {Attribute::enhancedUserInterface, "AXEnhancedUserInterface"},
};

TEST(Names, EveryAttributeHasItsServiceNameAndBack) {
    for (const auto& [attribute, name] : attributes) {
        EXPECT_EQ(attributeName(attribute), name);
        EXPECT_EQ(attributeNamed(name), attribute) << name;
    }
}

TEST(Names, ParameterizedAttributeAndActionsHaveTheirServiceNames) {
    EXPECT_EQ(parameterizedAttributeName(ParameterizedAttribute::attributedStringForTextMarkerRange),
              "AXAttributedStringForTextMarkerRange");
    EXPECT_EQ(parameterizedAttributeNamed("AXAttributedStringForTextMarkerRange"),
              ParameterizedAttribute::attributedStringForTextMarkerRange);
    EXPECT_EQ(actionName(Action::press), "AXPress");
    EXPECT_EQ(actionName(Action::raise), "AXRaise");
    EXPECT_EQ(actionNamed("AXPress"), Action::press);
    EXPECT_EQ(actionNamed("AXRaise"), Action::raise);
}

// The three lists are apart: a name of one is no member of another, and only
// the exact spelling counts.
TEST(Names, OtherNamesAreNoMembers) {
    for (const char* name : {"", "AXTitle", "AXParent", "axRole", "AXRole ", "AXrole", "AXPress", "Role"})
        EXPECT_FALSE(attributeNamed(name)) << name;
    for (const char* name : {"", "AXShowMenu", "AXRole", "axPress", "AXPress\n"})
        EXPECT_FALSE(actionNamed(name)) << name;
    for (const char* name : {"", "AXStringForRange", "AXSelectedTextMarkerRange"})
        EXPECT_FALSE(parameterizedAttributeNamed(name)) << name;
    EXPECT_FALSE(attributeNamed(std::string("AXRole\0", 7)));
}

}  // namespace
}  // namespace bridge::platform
