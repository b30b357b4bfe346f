#include "diagnostics/Inspection.h"

#include <optional>
#include <string>

#include "Dispatch.h"
#include "Members.h"
#include "accessibility/Electron.h"
#include "accessibility/ElementAccess.h"
#include "platform/Platform.h"

namespace bridge {

namespace {

Json obsolete() { return {{"prepared", false}, {"obsolete", true}}; }

}  // namespace

Json handlePrepareInputTree(const Json& request, const Options&) {
    if (!platform::isProcessTrusted()) return obsolete();
    const std::optional<platform::ProcessId> pid = processIdMember(request, "pid");
    if (!pid) return obsolete();
    const std::optional<platform::RunningApplication> application = platform::runningApplication(*pid);
    if (!application) return obsolete();
    if (application->terminated || !isElectronApplication(*application)) return obsolete();
    const auto front = frontmost();
    if (!front || front->pid != *pid) return {{"prepared", false}, {"retry", true}};

    const platform::Element element = platform::applicationElement(application->pid);
    platform::setMessagingTimeout(element, 0.15f);
    const platform::AXError code = platform::setAttributeValue(element, platform::Attribute::manualAccessibility, true);
    return {{"prepared", code == platform::axSuccess}, {"ax", code}};
}

}  // namespace bridge
