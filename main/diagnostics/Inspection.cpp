#include "diagnostics/Inspection.h"

#include <limits>
#include <optional>
#include <string>

#include "Dispatch.h"
#include "Members.h"
#include "accessibility/Electron.h"
#include "accessibility/ElementAccess.h"
#include "platform/Platform.h"

namespace bridge {

namespace {

// The request's process id; nothing when "pid" is missing, not an integer or
// no process id at all (they are signed 32-bit).
std::optional<platform::ProcessId> requestedPid(const Json& request) {
    const std::optional<std::int64_t> pid = integerMember(request, "pid");
    if (!pid || *pid < std::numeric_limits<platform::ProcessId>::min() ||
        *pid > std::numeric_limits<platform::ProcessId>::max())
        return std::nullopt;
    return static_cast<platform::ProcessId>(*pid);
}

Json obsolete() { return {{"prepared", false}, {"obsolete", true}}; }

}  // namespace

Json handlePrepareInputTree(const Json& request, const Options&) {
    if (!platform::isProcessTrusted()) return obsolete();
    const std::optional<platform::ProcessId> pid = requestedPid(request);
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
