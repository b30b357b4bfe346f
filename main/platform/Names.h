// The accessibility names the bridge uses: one closed list of the attributes
// it reads or sets, the parameterized attribute it reads and the actions it
// performs. The contract's calls take these, never a free text, so every
// desktop backend states how it answers each one, and a name the bridge does
// not use cannot be asked for. Each has the accessibility service's name
// ("AXRole"), which the call log prints and a scenario writes.
//
// Role and subrole values ("AXTextArea", "AXSecureTextField") are values a
// read answers, not names; the few the bridge tells apart are below.
#pragma once

#include <optional>
#include <string_view>

namespace bridge::platform {

enum class Attribute {
    role,
    subrole,
    enabled,
    value,
    position,
    size,
    children,
    focusedUIElement,
    focusedApplication,  // desktop-wide element only
    focusedWindow,
    window,
    windows,
    windowNumber,
    identifier,
    minimized,
    main,
    focused,
    selectedText,
    selectedTextRange,
    // Only desktops with text markers (web views) report it; elsewhere a read
    // answers axAttributeUnsupported and no value.
    selectedTextMarkerRange,
    menuBar,
    menuItemCmdChar,
    menuItemCmdModifiers,
    // Written only, to switch on an application's tree. A desktop whose
    // applications always build their tree answers the set with
    // axAttributeUnsupported.
    manualAccessibility,
    enhancedUserInterface,
};

enum class ParameterizedAttribute {
    // The text of a text-marker range. A desktop without text markers answers
    // axAttributeUnsupported and no value.
    attributedStringForTextMarkerRange,
};

enum class Action {
    press,
    raise,
};

// The service's name: "AXRole", "AXAttributedStringForTextMarkerRange", "AXPress".
std::string_view attributeName(Attribute attribute);
std::string_view parameterizedAttributeName(ParameterizedAttribute attribute);
std::string_view actionName(Action action);

// The member of the list with this name (exact, case-sensitive), or
// nothing for a name the bridge does not use.
std::optional<Attribute> attributeNamed(std::string_view name);
std::optional<ParameterizedAttribute> parameterizedAttributeNamed(std::string_view name);
std::optional<Action> actionNamed(std::string_view name);

// Role and subrole values the bridge compares with or reports.
inline constexpr std::string_view roleTextArea = "AXTextArea";
inline constexpr std::string_view roleTextField = "AXTextField";
// A terminal's screen: text, but what is typed goes to the program inside.
inline constexpr std::string_view roleTerminal = "AXTerminal";
inline constexpr std::string_view roleComboBox = "AXComboBox";
inline constexpr std::string_view roleWindow = "AXWindow";
inline constexpr std::string_view roleMenuItem = "AXMenuItem";
inline constexpr std::string_view roleApplication = "AXApplication";
inline constexpr std::string_view roleSystemWide = "AXSystemWide";
inline constexpr std::string_view subroleSecureTextField = "AXSecureTextField";

}  // namespace bridge::platform
