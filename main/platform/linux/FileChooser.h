// The GTK file chooser that stands for the open and save panels.
#pragma once

#include <gtk/gtk.h>

#include "platform/Panels.h"

namespace bridge::platform::gtk {

// A new file chooser dialog configured as the panel asks: its title, the
// filters of the allowed content types (all of them together first when
// there are several, then each on its own), the proposed name of a save
// panel, one file and no folder for an open panel. The dialog answers
// GTK_RESPONSE_ACCEPT when the user confirms. GTK must be initialised.
GtkWidget* fileChooser(const PanelConfiguration& configuration);

}  // namespace bridge::platform::gtk
