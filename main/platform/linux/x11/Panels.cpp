// Open and save panels on an X11 desktop: GTK 3's file chooser dialog
// (FileChooser.h), run modally and brought to the front as a pager would. The
// bridge shows panels only in a process that serves one request, so GTK is
// initialised here on first use and never in line mode.
#include "platform/Panels.h"

#include <gdk/gdkx.h>

#include "platform/linux/FileChooser.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

PanelResult runPanelModal(const PanelConfiguration& configuration) {
    PanelResult result;
    if (!gtk_init_check(nullptr, nullptr)) return result;
    GtkWidget* dialog = gtk::fileChooser(configuration);
    // The host asked for the panel on its user's behalf: it comes to the front
    // as a window the user picked would, though the bridge had no event of its own.
    gtk_widget_show(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    if (GdkWindow* window = gtk_widget_get_window(dialog); window && GDK_IS_X11_WINDOW(window))
        x11::activateWindow(gdk_x11_window_get_xid(window));
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_ACCEPT) {
        result.response = PanelResponse::ok;
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            result.path = std::string(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return result;
}

}  // namespace bridge::platform
