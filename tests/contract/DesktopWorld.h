// What the worlds of the real desktops share: fixture applications started
// and stopped by their process ids, files in the private desktop's folder,
// and the user's layout put back after each test. A desktop's world
// (LinuxWorld.cpp, WaylandWorld.cpp) is linked with DesktopWorld.cpp and
// defines the few steps below that differ between display servers; the rest
// of World.h is written once, in DesktopWorld.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/FixtureApp.h"

namespace bridge::world::desktop {

// Brings the editor, its field already holding the text and selection, to
// the front; answers once the desktop says its window is the active one, or
// false when it does not within a few seconds.
bool bringToFront(testing::FixtureApp& editor);

// Gives the user's keyboard the layout `name` ("us" or "dvorak"); answers
// why it could not.
std::optional<std::string> switchLayout(std::string_view name);

// Stops every other application's copy that the test made.
void forgetCopies();

}  // namespace bridge::world::desktop
