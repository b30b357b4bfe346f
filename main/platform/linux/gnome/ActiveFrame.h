// The front application when the shell's extension does not answer: the
// process of the application whose frame AT-SPI marks active. The toolkits
// tell it themselves, so it needs nothing of the shell; it tells no window.
#pragma once

#include <optional>

#include "platform/Values.h"

namespace bridge::platform::gnome {

std::optional<ProcessId> activeFrameProcess();

}  // namespace bridge::platform::gnome
