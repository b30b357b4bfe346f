// Modal open and save panels.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bridge::platform {

enum class PanelKind { open, save };

// Uniform content types a panel may offer.
enum class ContentType { json, plainText };

// How a panel is configured before it runs.
struct PanelConfiguration {
    PanelKind kind = PanelKind::open;
    std::string title;
    std::vector<ContentType> allowedContentTypes;
    std::optional<std::string> nameFieldValue;        // save panels: the proposed name
    std::optional<bool> allowsMultipleSelection;      // open panels
    std::optional<bool> canChooseDirectories;         // open panels
};

// How the user closed the panel.
enum class PanelResponse {
    cancel = 0,
    ok = 1,
};

struct PanelResult {
    PanelResponse response = PanelResponse::cancel;
    std::optional<std::string> path;  // the chosen URL's file-system path, if any
};

// Shows the panel modally and blocks until the user closes it.
PanelResult runPanelModal(const PanelConfiguration& configuration);

}  // namespace bridge::platform
