// The file panel module: GTK 3's file chooser dialog, run modally, in a
// library of its own that the bridge loads only when a panel is asked for
// (Panels.cpp). GTK and the libraries under it are most of what a program
// linked with them loads at its start, and a bridge that shows no panel needs
// none of them. GTK is initialised on first use.
#include "platform/linux/FilePanel.h"

#include <gdk/gdkx.h>

#include "platform/linux/Failures.h"
#include "platform/linux/FileChooser.h"

namespace bridge::platform {

namespace gtk {

namespace {

void addPatterns(GtkFileFilter* filter, ContentType type) {
    switch (type) {
        case ContentType::json:
            gtk_file_filter_add_mime_type(filter, "application/json");
            gtk_file_filter_add_pattern(filter, "*.json");
            break;
        case ContentType::plainText:
            gtk_file_filter_add_mime_type(filter, "text/plain");
            gtk_file_filter_add_pattern(filter, "*.txt");
            break;
    }
}

const char* filterName(ContentType type) {
    switch (type) {
        case ContentType::json:
            return "JSON";
        case ContentType::plainText:
            return "纯文本 / Plain text";
    }
    return "";
}

void addFilters(GtkFileChooser* chooser, const std::vector<ContentType>& types) {
    if (types.size() > 1) {
        GtkFileFilter* all = gtk_file_filter_new();
        std::string name;
        for (ContentType type : types) {
            if (!name.empty()) name += ", ";
            name += filterName(type);
            addPatterns(all, type);
        }
        gtk_file_filter_set_name(all, name.c_str());
        gtk_file_chooser_add_filter(chooser, all);
    }
    for (ContentType type : types) {
        GtkFileFilter* one = gtk_file_filter_new();
        gtk_file_filter_set_name(one, filterName(type));
        addPatterns(one, type);
        gtk_file_chooser_add_filter(chooser, one);
    }
}

}  // namespace

GtkWidget* fileChooser(const PanelConfiguration& configuration) {
    const bool save = configuration.kind == PanelKind::save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        configuration.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    addFilters(chooser, configuration.allowedContentTypes);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (configuration.nameFieldValue) gtk_file_chooser_set_current_name(chooser, configuration.nameFieldValue->c_str());
    } else {
        // The open action chooses files only, never a folder.
        gtk_file_chooser_set_select_multiple(chooser, configuration.allowsMultipleSelection.value_or(false));
    }
    // The bridge has no window of its own that the panel could sit on.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

}  // namespace gtk

}  // namespace bridge::platform

using namespace bridge::platform;

extern "C" void bridgeRunFilePanel(const PanelConfiguration& configuration, ActivateWindow activate,
                                   PanelResult& result) {
    result = PanelResult{};
    if (!gtk_init_check(nullptr, nullptr)) {
        failures::report(failures::Failure{"gtk_init_check", 0, "GTK cannot open its display"});
        return;
    }
    GtkWidget* dialog = gtk::fileChooser(configuration);
    // The host asked for the panel on its user's behalf: it comes to the front
    // as a window the user picked would, though the bridge had no event of its own.
    gtk_widget_show(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    if (GdkWindow* window = gtk_widget_get_window(dialog); window && GDK_IS_X11_WINDOW(window))
        activate(gdk_x11_window_get_xid(window));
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
}
