// Open and save panels on a wlroots desktop: GTK 3's file chooser dialog
// (FileChooser.h) on Wayland, run modally. A new window is focused by the
// compositor itself, so the panel comes to the front without a request of
// ours. The bridge shows panels only in a process that serves one request,
// so GTK is initialised here on first use and never in line mode.
#include "platform/Panels.h"

#include "platform/linux/FileChooser.h"

namespace bridge::platform {

PanelResult runPanelModal(const PanelConfiguration& configuration) {
    PanelResult result;
    if (!gtk_init_check(nullptr, nullptr)) return result;
    GtkWidget* dialog = gtk::fileChooser(configuration);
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
