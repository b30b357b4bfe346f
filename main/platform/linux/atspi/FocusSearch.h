// Finding, in an application's tree on the accessibility bus, its active
// frame, the element the user types in and the menu bar, the same way for
// every toolkit.
//
// - Where the application implements Collection (GTK 3 through its ATK
//   bridge, LibreOffice, the browsers), one Collection call finds what is
//   looked for. Where it does not (Qt, GTK 4), a walk of the frame does,
//   bounded by its own node and time budgets. Which of the two an application
//   has is asked once (the interfaces of the first of its elements searched)
//   and remembered by its bus name, so that no failed call is made the next
//   time.
// - The walk does not go below an element that is not visible: what a hidden
//   container holds is hidden too (Qt's closed menus, scroll bars).
// - Of several elements in the frame that carry the focused state (Qt marks
//   the page tab and the viewport around a field, LibreOffice an empty panel
//   beside its paragraph), the one answered is the focused element with a
//   Text interface, an editable one before a read-only one, and of those the
//   last in tree order, which is the deepest of a chain of focused ancestors.
//   Where none has Text, the last visible one, else the last one.
#pragma once

#include <atspi/atspi.h>

#include "platform/Values.h"
#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi {

// The walk's budgets: the elements examined in one frame, and its time.
inline constexpr int focusWalkNodeBudget = 600;
inline constexpr double focusWalkSeconds = 0.25;
// At most this many focused elements are weighed against each other.
inline constexpr int focusCandidateLimit = 16;

// Each search takes its root or frame as the caller's (transfer none) and
// answers a reference of its own (transfer full, held).
//
// The frame among the application root's children that has the keyboard (the
// active state); nothing when none has it.
Outcome<Held<AtspiAccessible>> activeFrame(AtspiAccessible* root, float timeout);

// The element the user types in inside `frame` (rule above); nothing when no
// element is focused there.
Outcome<Held<AtspiAccessible>> focusedElementIn(AtspiAccessible* frame, float timeout);

// The first menu bar inside `frame`, or nothing.
Outcome<Held<AtspiAccessible>> menuBarIn(AtspiAccessible* frame, float timeout);

}  // namespace bridge::platform::atspi
