// Electron applications build their accessibility tree only when asked to.
// The test for such an application, and the switch that asks for the tree.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace bridge {

// Where the desktop's Electron markers (`platform::electronMarkerPaths`)
// would be inside the bundle at `bundleLocation`, in their order. Trailing
// separators are ignored: "/Applications/Chat.app", "/Applications/Chat.app/"
// and "/Applications/Chat.app//" name one bundle. The scenario loader marks
// its Electron applications through this too, so a scenario and the bridge
// always agree on which applications are Electron.
std::vector<std::string> electronMarkerLocations(std::string_view bundleLocation);

// True when something (a file or a directory) exists at one of the Electron
// marker locations of the application's bundle, asked in order until one
// does. False without a bundle location (an empty one included), without
// asking the file system.
bool isElectronApplication(const platform::RunningApplication& application);

// The code that setting each attribute to true returned (0: success), keyed by
// attribute name.
using EnablementResult = std::map<std::string, platform::AXError>;

// Sets `manualAccessibility` and then `enhancedUserInterface` to true on
// the application element and answers both codes; the second is set whatever
// the first answered. No messaging timeout is set here: the caller's holds.
EnablementResult enableAccessibility(const platform::Element& application);

}  // namespace bridge
