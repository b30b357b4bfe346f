// The focused element of an application as the desktop announced it
// (FocusEvents.h), checked before use; the focus search stands behind it.
#pragma once

#include <optional>

#include <atspi/atspi.h>

#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform::atspi {

// An element and the frame it was announced in (both held).
struct KeptFocus {
    Held<AtspiAccessible> element;
    Held<AtspiAccessible> frame;
};

// The element announced focused in the application whose root is
// `application` (the caller's), when one call, its state set, shows that it
// still has the focus: FOCUSED, and EDITABLE unless the focus search chose it
// itself (a toolkit also announces the focus of a page tab or a viewport
// around the field, which the search would pass over). Nothing, and the
// caller searches, when the bridge does not listen, nothing is announced for
// that application or no frame of it is known active, the check fails, more
// arrived than one serve reads, or the focus moved while the check was asked.
std::optional<KeptFocus> keptFocusIn(AtspiAccessible* application, float timeout);

// The focus search found `element` focused in `frame` (both the caller's):
// kept as announced until an announcement says otherwise.
void noteSearchedFocus(AtspiAccessible* element, AtspiAccessible* frame);

}  // namespace bridge::platform::atspi
