// Which elements are text inputs the bridge may capture, snapshot and paste
// into, and the search for a chat window's message composer.
#pragma once

#include <optional>

#include "platform/Platform.h"

namespace bridge {

// Limits of one composer search: it never starts a visit after the deadline
// and never visits more elements than the node budget, so a huge or
// unresponsive application costs a bounded time.
inline constexpr double composerSearchSeconds = 0.7;
inline constexpr int composerNodeBudget = 500;
inline constexpr float composerMessagingTimeout = 0.08f;

// True for an element whose `role` is "AXTextArea", "AXTextField" or
// "AXComboBox", whose `subrole` is not "AXSecureTextField", and whose
// `enabled` is not the boolean false (an unreadable or non-boolean
// `enabled` counts as enabled). Role and subrole are both read first.
bool isEditable(const platform::Element& element);

// The one message composer of a window: an editable "AXTextArea" that
// intersects the window, whose vertical middle lies strictly below the
// window's midline and which is wider than a quarter of the window. The tree
// is walked breadth-first from the window (itself the first element tested),
// each visited element getting a 0.08 s messaging timeout. Nothing when the
// window has no rectangle, when the walk is cut short by the node budget or
// the deadline (even if a candidate was seen), and when none or several
// elements fit.
std::optional<platform::Element> findComposer(const platform::Element& window);

}  // namespace bridge
