// The GTK file chooser of the open and save panels, the same on every Linux
// display server.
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
