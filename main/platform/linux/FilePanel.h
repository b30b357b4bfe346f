// The file panel's one entry (FilePanel.cpp), GTK's file chooser on any
// display server: the X11 bridge looks it up by name in the module it loads
// when the first panel is asked for; the Wayland bridge links it.
#pragma once

#include "platform/Panels.h"

namespace bridge::platform {

// Brings the X window with this id to the front, as a pager does.
using ActivateWindow = void (*)(unsigned long window);

// The module's file name; it lies beside the executable.
inline constexpr const char* filePanelModuleName = "bridge-linux-panels.so";
inline constexpr const char* filePanelEntryName = "bridgeRunFilePanel";

}  // namespace bridge::platform

// Shows the panel modally and blocks until the user closes it; its window is
// brought to the front through `activate` once it is shown. The cancel
// result with no path when GTK cannot start (no display).
extern "C" void bridgeRunFilePanel(const bridge::platform::PanelConfiguration& configuration,
                                   bridge::platform::ActivateWindow activate, bridge::platform::PanelResult& result);

using FilePanelEntry = decltype(&bridgeRunFilePanel);
