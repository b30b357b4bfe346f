// The application's own Copy menu item, found through accessibility so that a
// selection can be copied without synthesising a key press.
#pragma once

#include <optional>

#include "platform/Platform.h"

namespace bridge {

// Limits of one search: a slow or huge menu tree cannot stall a request.
inline constexpr int copyMenuElementBudget = 240;
inline constexpr double copyMenuSearchSeconds = 0.5;
inline constexpr float copyMenuMessagingTimeout = 0.1f;

// The first enabled item, breadth-first from the application's "AXMenuBar"
// (the bar itself examined first), whose "AXMenuItemCmdChar" is "c" in either
// case and whose "AXMenuItemCmdModifiers" is 0 (Command alone) or unreadable,
// and whose "AXEnabled" is the boolean true. Each examined element gets a
// 0.1 s messaging timeout first. Nothing when the menu bar is unreadable,
// when no item fits, when 240 elements have been examined, and when 0.5 s
// have passed on the monotonic clock; the limits are tested only between
// elements. Presses nothing and changes nothing.
std::optional<platform::Element> copyMenu(const platform::Element& application);

}  // namespace bridge
