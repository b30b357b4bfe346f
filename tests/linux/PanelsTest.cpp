// The open and save panels as GTK file choosers: configured as asked, run
// modally, answered by the keys a user would press.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "support/X11Clients.h"
#include "platform/Applications.h"
#include "platform/Events.h"
#include "platform/linux/FileChooser.h"

namespace bridge::testing {
namespace {

using namespace platform;

// One panel to build and what the chooser should then report. The name becomes part of the test's
// own name, through the lambda at the end of the instantiation.
struct ChooserCase {
    const char* name;
    PanelConfiguration configuration;
    GtkFileChooserAction action;
    // The names in the order the chooser lists them: with two types, first a filter for both
    // together, then one for each; with a single type, that filter alone.
    std::vector<std::string> filters;
    // Empty for an open panel, which skips the checks on the name and on overwriting.
    std::optional<std::string> proposedName;
};

class FileChooser : public ::testing::TestWithParam<ChooserCase> {
protected:
    // Runs once before the suite's first case, as no GTK widget can be built before GTK has a
    // display.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

// The list's nodes belong to the caller but the filters in it stay the chooser's, so the names are
// copied and only the nodes are freed.
std::vector<std::string> filterNames(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* filter = filters; filter; filter = filter->next)
        names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(filter->data)));
    g_slist_free(filters);
    return names;
}

// Builds the dialog without showing or running it and reads the settings back through GTK's own
// getters.
TEST_P(FileChooser, IsConfiguredAsThePanelAsks) {
    GtkWidget* dialog = gtk::fileChooser(GetParam().configuration);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), GetParam().configuration.title);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GetParam().action);
    EXPECT_EQ(filterNames(chooser), GetParam().filters);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    if (GetParam().proposedName) {
        // GTK hands over a newly allocated string here, hence the g_free.
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_EQ(std::string(name), *GetParam().proposedName);
        g_free(name);
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    }
    // GTK keeps its own reference to a toplevel, so it must be destroyed by hand; one left over
    // would also turn up in the search pressWhenFocused makes.
    gtk_widget_destroy(dialog);
}

PanelConfiguration openPanel(const char* title, std::vector<ContentType> types) {
    return PanelConfiguration{PanelKind::open, title, std::move(types), std::nullopt, false, false};
}

PanelConfiguration savePanel(const char* title, std::vector<ContentType> types, const char* name) {
    return PanelConfiguration{PanelKind::save, title, std::move(types), name, std::nullopt, std::nullopt};
}

// The order of the types matters: the dictionary import gives plain text before JSON and the
// export the reverse, and the expected filter names follow each.
INSTANTIATE_TEST_SUITE_P(
    Panels, FileChooser,
    ::testing::Values(
        ChooserCase{"dictionary_import",
                    openPanel("导入 Lyr 词典 / Import dictionary", {ContentType::plainText, ContentType::json}),
                    GTK_FILE_CHOOSER_ACTION_OPEN,
                    {"纯文本 / Plain text, JSON", "纯文本 / Plain text", "JSON"},
                    std::nullopt},
        ChooserCase{"corrections_import",
                    openPanel("导入个人纠错 / Import personal corrections", {ContentType::json}),
                    GTK_FILE_CHOOSER_ACTION_OPEN,
                    {"JSON"},
                    std::nullopt},
        ChooserCase{"dictionary_export",
                    savePanel("导出 Lyr 词典 / Export dictionary", {ContentType::json, ContentType::plainText},
                              "Lyr-dictionary.json"),
                    GTK_FILE_CHOOSER_ACTION_SAVE,
                    {"JSON, 纯文本 / Plain text", "JSON", "纯文本 / Plain text"},
                    "Lyr-dictionary.json"},
        ChooserCase{"corrections_export",
                    savePanel("导出个人纠错 / Export personal corrections", {ContentType::json},
                              "Lyr-Personal-Corrections.json"),
                    GTK_FILE_CHOOSER_ACTION_SAVE,
                    {"JSON"},
                    "Lyr-Personal-Corrections.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// Presses a key, as the user would, once the panel has the focus.
// A panel that never gets the focus is closed after five seconds, so that
// the test fails instead of waiting for ever.
struct AnswerKey {
    KeySym key;
    bool pressed = false;
    int attempts = 0;
};

// A timer callback that runs inside the panel's own modal loop, since runPanelModal does not
// return until the panel has been answered.
gboolean pressWhenFocused(gpointer data) {
    auto* press = static_cast<AnswerKey*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* panel = nullptr;
    bool focused = false;
    for (GList* window = windows; window; window = window->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window->data)) continue;
        panel = GTK_WIDGET(window->data);
        focused = gtk_window_is_active(GTK_WINDOW(panel));
    }
    g_list_free(windows);
    // Only ticks without focus are counted: at 10 ms each, the 500th comes after about five
    // seconds and falls through to closing the panel.
    if (!focused && ++press->attempts < 500) return G_SOURCE_CONTINUE;
    if (!focused) {
        // Closing it this way leaves pressed false, which runAnswering reports as a failure. With
        // no panel yet there is nothing to close, so the timer goes on.
        if (panel) gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_DELETE_EVENT);
        return panel ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    const KeyCode code = XKeysymToKeycode(testDisplay(), press->key);
    for (bool down : {true, false})
        if (auto event = createKeyboardEvent(createEventSource(EventSourceState::combinedSession), code, down))
            postEvent(EventTap::hid, *event);
    press->pressed = true;
    return G_SOURCE_REMOVE;
}

// The timer has to be set before the modal call, which blocks. It holds the address of press, so
// it must be done with it before this function returns.
PanelResult runAnswering(const PanelConfiguration& configuration, KeySym key) {
    AnswerKey press{key};
    g_timeout_add(10, pressWhenFocused, &press);
    PanelResult result = runPanelModal(configuration);
    EXPECT_TRUE(press.pressed) << "the panel never had the focus";
    return result;
}

TEST(Panels, ASavePanelComesToTheFrontAndAnswersTheNamedPath) {
    // This suite does not share FileChooser's set-up, so GTK is initialised here too; a repeated
    // call does no harm.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Cuts the file name off the path, so "/tmp/x/placeholder" gives "/tmp/x". The second call
    // only writes the same empty file again.
    const std::string folder = temporaryFile("placeholder", "").substr(0, temporaryFile("placeholder", "").rfind('/'));
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end; the checks in between are EXPECTs, which let the test reach that line.
    char previous[4096];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    ASSERT_EQ(::chdir(folder.c_str()), 0);  // where a new save panel starts
    // Return accepts the proposed name as it stands. No file of that name may be in the folder
    // yet, or a chooser that confirms overwriting would ask first.
    const PanelResult saved = runAnswering(savePanel("导出 Lyr 词典 / Export dictionary", {ContentType::json},
                                                     "Lyr-dictionary.json"),
                                           XK_Return);
    EXPECT_EQ(saved.response, PanelResponse::ok);
    EXPECT_EQ(saved.path, folder + "/Lyr-dictionary.json");

    const PanelResult cancelled = runAnswering(openPanel("导入个人纠错 / Import personal corrections", {ContentType::json}),
                                               XK_Escape);
    EXPECT_EQ(cancelled.response, PanelResponse::cancel);
    EXPECT_EQ(cancelled.path, std::nullopt);
    ASSERT_EQ(::chdir(previous), 0);
}

// The bridge loads GTK only for a panel, from the module beside it: the
// one-shot bridge asked for an export shows the panel in front, and the
// user's Escape cancels it.
TEST(Panels, TheOneShotBridgeShowsItsPanelInFront) {
    // The request goes in a file because spawn opens its input by path; the end of the file is
    // then the end of the bridge's input.
    const std::string request = temporaryFile("export-request", R"({"action":"dictionary_export"})");
    Spawned bridge = spawn({BRIDGE_EXECUTABLE}, request, true);
    ASSERT_GT(bridge.pid, 0);
    const bool shown = eventually(
        [&] {
            // spawn executes the bridge directly, with no shell between, so the pid it returns is
            // the one that owns the panel's window.
            const auto front = frontmostApplication();
            return front && front->pid == bridge.pid;
        },
        std::chrono::milliseconds(15000));
    EXPECT_TRUE(shown) << "the panel never came to the front";
    // A posted key goes to whichever window has the focus, so this has to come after the wait for
    // the panel.
    const KeyCode escape = XKeysymToKeycode(testDisplay(), XK_Escape);
    for (bool down : {true, false})
        if (auto event = createKeyboardEvent(createEventSource(EventSourceState::combinedSession), escape, down))
            postEvent(EventTap::hid, *event);
    // Reads until the bridge closes its output and then reaps it; the comparison covers everything
    // it wrote, so an extra line would fail too.
    EXPECT_EQ(outputServing(bridge), "{\"cancelled\":true}\n");
}

}  // namespace
}  // namespace bridge::testing
