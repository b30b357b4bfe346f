// The key that pastes in the user's current keyboard layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

// The virtual key code (0 to 127) that types "v" or "V" with Command held:
// the lowest such code of the current keyboard layout, else of the current
// ASCII-capable layout (both sources are taken before either is searched).
// A key counts when its translation, key down with no dead-key processing,
// succeeds with exactly one UTF-16 unit, "v" or "V". Nothing when neither
// source is present, gives layout data, or has such a key. Looked up anew on
// every call, so a layout switch between two deliveries is honoured.
std::optional<std::uint16_t> pasteKeyCode();

// The modifiers the paste key goes with in a target of this role: Command
// alone, or for a terminal's screen Command and Shift, since a terminal hands
// Control+V to the program running in it (VTE's and Konsole's line editors
// take it as "insert the next key literally") and pastes on Control+Shift+V.
std::uint64_t pasteKeyFlags(std::string_view role);

}  // namespace bridge
