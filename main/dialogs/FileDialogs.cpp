#include "dialogs/FileDialogs.h"

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

namespace {

using platform::ContentType;
using platform::PanelConfiguration;
using platform::PanelKind;

// The variant is the request's own "action" read again: anything but the
// corrections name, a missing action included, is the dictionary.
bool asksFor(const Json& request, std::string_view correctionsAction) {
    return textMember(request, "action") == std::optional<std::string>(correctionsAction);
}

PanelConfiguration importPanel(bool corrections) {
    PanelConfiguration panel;
    panel.kind = PanelKind::open;
    if (corrections) {
        panel.title = "导入个人纠错 / Import personal corrections";
        panel.allowedContentTypes = {ContentType::json};
    } else {
        panel.title = "导入 Lyr 词典 / Import dictionary";
        panel.allowedContentTypes = {ContentType::plainText, ContentType::json};
    }
    panel.allowsMultipleSelection = false;
    panel.canChooseDirectories = false;
    return panel;
}

PanelConfiguration exportPanel(bool corrections) {
    PanelConfiguration panel;
    panel.kind = PanelKind::save;
    if (corrections) {
        panel.title = "导出个人纠错 / Export personal corrections";
        panel.allowedContentTypes = {ContentType::json};
        panel.nameFieldValue = "Lyr-Personal-Corrections.json";
    } else {
        panel.title = "导出 Lyr 词典 / Export dictionary";
        panel.allowedContentTypes = {ContentType::json, ContentType::plainText};
        panel.nameFieldValue = "Lyr-dictionary.json";
    }
    return panel;
}

// A command-line process has no place on the screen of its own: it becomes an
// accessory (no Dock icon, no menu bar) that may come to the front, so that the
// panel shows above the host.
void comeToTheFront() {
    platform::setActivationPolicy(platform::ActivationPolicy::accessory);
    platform::finishLaunching();
    platform::activateSelf();
}

Json runPanel(const PanelConfiguration& panel) {
    comeToTheFront();
    const platform::PanelResult result = platform::runPanelModal(panel);
    if (result.response == platform::PanelResponse::ok && result.path) return {{"path", *result.path}};
    return {{"cancelled", true}};
}

}  // namespace

Json handleImport(const Json& request, const Options& options) {
    if (options.daemon) return errorAnswer(oneShotOnlyMessage);
    return runPanel(importPanel(asksFor(request, "corrections_import")));
}

Json handleExport(const Json& request, const Options& options) {
    if (options.daemon) return errorAnswer(oneShotOnlyMessage);
    return runPanel(exportPanel(asksFor(request, "corrections_export")));
}

}  // namespace bridge
