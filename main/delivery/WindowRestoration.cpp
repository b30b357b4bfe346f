#include "delivery/WindowRestoration.h"

#include <variant>

#include "accessibility/ElementAccess.h"

namespace bridge {

namespace {

platform::Element restorationApplicationElement(platform::ProcessId pid) {
    platform::Element application = platform::applicationElement(pid);
    platform::setMessagingTimeout(application, restorationMessagingTimeout);
    return application;
}

bool isRunning(platform::ProcessId pid) {
    auto running = platform::runningApplication(pid);
    return running && !running->terminated;
}

// The window is in front when the frontmost application is the captured one
// and that application reports the window as its focused window.
bool windowIsInFront(const platform::Element& application, platform::ProcessId pid, const platform::Element& window) {
    auto front = frontmost();
    if (!front || front->pid != pid) return false;
    auto focused = axElement(attribute(application, platform::Attribute::focusedWindow));
    return focused && platform::sameElement(*focused, window);
}

}  // namespace

std::optional<platform::Element> liveLockedWindow(const CapturedTarget& record, platform::ProcessId pid) {
    if (!isRunning(pid)) return std::nullopt;
    if (!record.window) return std::nullopt;
    // The pid arrives separately from the record, so it has to agree with the process that owns
    // the captured element.
    auto owner = platform::elementPid(record.element);
    if (!owner || *owner != pid) return std::nullopt;
    platform::Element application = restorationApplicationElement(pid);
    auto windows = attribute(application, platform::Attribute::windows);
    if (!windows) return std::nullopt;
    const auto* list = std::get_if<platform::ElementList>(&*windows);
    if (!list) return std::nullopt;
    for (const platform::Element& window : *list) {
        if (platform::sameElement(window, *record.window)) return record.window;
    }
    return std::nullopt;
}

bool waitFor(const std::function<bool()>& condition) {
    const double deadline = platform::systemUptime() + waitForSeconds;
    while (true) {
        if (condition()) return true;
        platform::runLoopFor(waitForTurnSeconds);
        // The last turn may run past the deadline, so the condition gets a final test; a change
        // during that turn still counts.
        if (!(platform::systemUptime() < deadline)) return condition();
    }
}

std::optional<std::string> activateLockedWindow(const CapturedTarget& record, platform::ProcessId pid) {
    auto window = liveLockedWindow(record, pid);
    if (!window) return std::string(windowUnavailableMessage);
    if (!platform::runningApplication(pid)) return std::string(windowUnavailableMessage);

    // Taken before the first write, so that a press while the windows move counts.
    const std::uint32_t mouseBefore = mouseCount();
    const std::uint32_t keysBefore = keyCount();

    if (booleanAttribute(*window, platform::Attribute::minimized) == true)
        platform::setAttributeValue(*window, platform::Attribute::minimized, false);
    platform::performAction(*window, platform::Action::raise);
    platform::activateApplication(pid, platform::ActivationOptions::ignoringOtherApps);
    platform::Element application = restorationApplicationElement(pid);
    platform::setAttributeValue(*window, platform::Attribute::main, true);
    // Raised again: some applications reorder their windows once activated.
    platform::performAction(*window, platform::Action::raise);

    if (!waitFor([&] { return windowIsInFront(application, pid, *window); }))
        return std::string(windowNotRestoredMessage);
    if (mouseCount() != mouseBefore || keyCount() != keysBefore) return std::string(inputMeanwhileMessage);
    return std::nullopt;
}

}  // namespace bridge
