// The front application when the shell's extension does not answer: the
// process of the application whose frame the accessibility bus marks active.
// The toolkits tell it there themselves, so it needs nothing of the shell; it
// tells no window. It is asked over the bus's own protocol, as any client of
// the registry may.
#pragma once

#include <optional>

#include "platform/Values.h"

namespace bridge::platform::gnome {

std::optional<ProcessId> activeFrameProcess();

}  // namespace bridge::platform::gnome
