// File panels of the simulated desktop: scripted answers, recorded configurations.
#include "platform/Panels.h"

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

PanelResult runPanelModal(const PanelConfiguration& configuration) {
    sim::logCall(configuration.kind == PanelKind::open ? "panel open" : "panel save");
    sim::Desktop& world = sim::desktop();
    world.panelsShown.push_back(configuration);
    if (world.panelAnswers.empty()) return PanelResult{PanelResponse::cancel, std::nullopt};
    sim::PanelAnswer next = world.panelAnswers.front();
    world.panelAnswers.pop_front();
    return PanelResult{next.response, next.path};
}

}  // namespace bridge::platform
