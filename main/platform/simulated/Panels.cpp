// File panels of the simulated desktop: scripted answers, recorded configurations.
#include "platform/Panels.h"

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

// Appends one entry to panelsShown and one to panelResults per call, which keeps the two lists
// aligned by index.
PanelResult runPanelModal(const PanelConfiguration& configuration) {
    sim::logCall(configuration.kind == PanelKind::open ? "panel open" : "panel save");
    sim::Desktop& world = sim::desktop();
    world.panelsShown.push_back(configuration);
    PanelResult result{PanelResponse::cancel, std::nullopt};
    // Scripted answers are used up in order, one per panel. Once they run out, each further panel
    // is cancelled without a path.
    if (!world.panelAnswers.empty()) {
        result = PanelResult{world.panelAnswers.front().response, world.panelAnswers.front().path};
        world.panelAnswers.pop_front();
    }
    world.panelResults.push_back(result);
    return result;
}

}  // namespace bridge::platform
