#include "diagnostics/Inspection.h"

#include <deque>
#include <optional>
#include <string>

#include "accessibility/Editable.h"
#include "accessibility/Electron.h"
#include "accessibility/ElementAccess.h"
#include "capture/Target.h"
#include "platform/Platform.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

namespace {

// The refusal without a "retry" member; only the front-application test in handlePrepareInputTree
// asks the caller to try again.
Json obsolete() { return {{"prepared", false}, {"obsolete", true}}; }

Json roleOf(const std::optional<platform::Element>& element) {
    if (!element) return "";
    return textAttribute(*element, platform::Attribute::role).value_or("");
}

// Describes one element and, as a side effect, appends its children to the walk's queue. The
// number under "children" is the full count, even when the node limit later keeps some of them
// from being described.
Json describeNode(const platform::Element& element, std::deque<platform::Element>& queue) {
    Json node = {{"role", textAttribute(element, platform::Attribute::role).value_or("")}};
    if (const auto rect = elementRect(element))
        node["rect"] = Json::array({minX(*rect), minY(*rect), rectWidth(*rect), rectHeight(*rect)});
    if (auto children = elementListAttribute(element, platform::Attribute::children)) {
        node["children"] = children->size();
        for (platform::Element& child : *children) queue.push_back(std::move(child));
    }
    return node;
}

// Breadth-first from the window, the window first. The node limit and the
// short timeout per node bound the walk; it has no clock of its own.
Json walkTree(const platform::Element& window) {
    Json nodes = Json::array();
    std::deque<platform::Element> queue = {window};
    // The limit applies to nodes described, not nodes queued: a window with 150 children yields
    // itself and the first 99 of them, and the other 51 are dropped with the queue.
    while (!queue.empty() && nodes.size() < inspectionNodeLimit) {
        // Taken out of the queue before describeNode appends to it, so the reference handed over
        // does not point into a container that is changing.
        const platform::Element element = std::move(queue.front());
        queue.pop_front();
        platform::setMessagingTimeout(element, 0.05f);
        nodes.push_back(describeNode(element, queue));
    }
    return nodes;
}

// What target capture would report for the application, asked only while it
// is in front; nothing is registered and no selection is read.
std::string targetModeIfInFront(platform::ProcessId pid, const Options& options) {
    const auto front = frontmost();
    if (!front || front->pid != pid) return "";
    const Json description = target(false, TargetFlags{.capture = false, .allowCopy = true, .discover = true}, options);
    return textMember(description, "target_mode").value_or("");
}

Json enablementAnswer(const EnablementResult& result) {
    Json answer = Json::object();
    for (const auto& [name, code] : result) answer[name] = code;
    return answer;
}

}  // namespace

Json handlePrepareInputTree(const Json& request, const Options&) {
    if (!platform::isProcessTrusted()) return obsolete();
    const std::optional<platform::ProcessId> pid = processIdMember(request, "pid");
    if (!pid) return obsolete();
    const std::optional<platform::RunningApplication> application = platform::runningApplication(*pid);
    if (!application) return obsolete();
    if (application->terminated || !isElectronApplication(*application)) return obsolete();
    // Tested after the other refusals, so "retry" is answered only for an application that
    // otherwise qualifies.
    const auto front = frontmost();
    if (!front || front->pid != *pid) return {{"prepared", false}, {"retry", true}};

    const platform::Element element = platform::applicationElement(application->pid);
    platform::setMessagingTimeout(element, 0.15f);
    const platform::AXError code = platform::setAttributeValue(element, platform::Attribute::manualAccessibility, true);
    // The raw code goes out beside the flag, so a write the application turned down can be told
    // from the refusals above, which carry no "ax".
    return {{"prepared", code == platform::axSuccess}, {"ax", code}};
}

Json handleInspectApp(const Json& request, const Options& options) {
    if (!options.verifySelection) return errorAnswer("Diagnostic only");
    const std::optional<platform::ProcessId> pid = processIdMember(request, "pid");
    if (!pid) return errorAnswer("Diagnostic only");

    const platform::Element application = platform::applicationElement(*pid);
    platform::setMessagingTimeout(application, 0.2f);
    const std::optional<platform::Element> before = focusedElement(application, *pid);
    // The first enablement may only wake the tree up; the second tells what
    // the application now says to each attribute.
    enableAccessibility(application);
    const EnablementResult enabled = enableAccessibility(application);
    platform::sleepFor(0.15);
    const std::optional<platform::Element> after = focusedElement(application, *pid);

    const std::optional<platform::Element> window = axElement(attribute(application, platform::Attribute::focusedWindow));
    bool composer = false;
    Json nodes = Json::array();
    if (window) {
        composer = findComposer(*window).has_value();
        nodes = walkTree(*window);
    }
    const std::string targetMode = targetModeIfInFront(*pid, options);
    // Reported rather than required: unlike handlePrepareInputTree, this handler does not stop
    // when the permission is absent.
    const bool trusted = platform::isProcessTrusted();
    // The roles are read last: what enablement and the walk did to the two
    // elements shows in them.
    const Json beforeRole = roleOf(before);
    const Json afterRole = roleOf(after);
    return {{"target_mode", targetMode},
            {"enable_results", enablementAnswer(enabled)},
            {"nodes", std::move(nodes)},
            {"trusted", trusted},
            {"before_role", beforeRole},
            {"after_role", afterRole},
            {"window", window.has_value()},
            {"composer", composer}};
}

}  // namespace bridge
