// Finding, in an application's tree on the accessibility bus, its active
// frame, the element the user types in and the menu bar, the same way for
// every toolkit.
//
// - Where the application implements Collection (GTK 3 through its ATK
//   bridge, LibreOffice, the browsers), one Collection call finds what is
//   looked for. Where it does not (Qt, GTK 4), a walk of the frame does,
//   bounded by the calls it makes. Which of the two an application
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
// - The walk is bounded by the calls it makes, not by the time they take, so
//   that a loaded machine finds the same element as an idle one; and a
//   container of many children that is not focused (a view's rows and cells)
//   is walked after the rest of the frame, so that the field is found in the
//   same work however many items the views around it hold.
#pragma once

#include <atspi/atspi.h>

#include "platform/Values.h"
#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi {

// The walk's budget: the calls it makes in one frame (about three an
// element); and the time after which an application that answers every call
// slowly is given up, far beyond what the budget takes on a loaded machine.
inline constexpr int focusWalkCallBudget = 3000;
inline constexpr double focusWalkSeconds = 3.0;
// A container with more children than this is walked last, unless focused.
inline constexpr int manyChildren = 64;
// At most this many focused elements a Collection search weighs against each other.
inline constexpr int focusCandidateLimit = 16;

// Each search takes its root or frame as the caller's (transfer none) and
// answers a reference of its own (transfer full, held).
//
// The frame among the application root's children that has the keyboard (the
// active state); nothing when none has it.
Outcome<Held<AtspiAccessible>> activeFrame(AtspiAccessible* root, float timeout);

// The only frame among the application root's children that is showing;
// nothing when none is, or several are.
Outcome<Held<AtspiAccessible>> onlyShowingFrame(AtspiAccessible* root, float timeout);

// The element the user types in inside `frame` (rule above); nothing when no
// element is focused there.
Outcome<Held<AtspiAccessible>> focusedElementIn(AtspiAccessible* frame, float timeout);

// The first menu bar inside `frame`, or nothing.
Outcome<Held<AtspiAccessible>> menuBarIn(AtspiAccessible* frame, float timeout);

}  // namespace bridge::platform::atspi
