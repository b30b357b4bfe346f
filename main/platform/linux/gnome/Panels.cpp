// Open and save panels on GNOME: GTK 3's file chooser
// (linux/FilePanel.cpp) on Wayland, run modally. A new window is focused by the
// compositor itself, so the panel comes to the front without a request of
// ours: the chooser asks to activate X windows only. The bridge shows panels
// only in a process that serves one request, so GTK starts only for a panel.
#include "platform/Panels.h"

#include "platform/linux/FilePanel.h"

namespace bridge::platform {

namespace {

void noWindowToActivate(unsigned long) {}

}  // namespace

PanelResult runPanelModal(const PanelConfiguration& configuration) {
    PanelResult result;
    bridgeRunFilePanel(configuration, noWindowToActivate, result);
    return result;
}

}  // namespace bridge::platform
