#include "delivery/InputRestoration.h"

#include "accessibility/ElementAccess.h"
#include "delivery/WindowRestoration.h"

namespace bridge {

namespace {

// A record without a snapshot counts as changed.
bool fieldUnchanged(const CapturedTarget& record) {
    return record.snapshot && record.snapshot->matches(record.element);
}

bool fieldInCapturedWindow(const CapturedTarget& record) {
    auto window = axElement(attribute(record.element, platform::Attribute::window));
    return window && record.window && platform::sameElement(*window, *record.window);
}

// From the field's window on: the window brought back, the focus put into the
// field, and the field (by its snapshot, where it has one), the window and
// the presses checked once the focus is there.
std::optional<std::string> bringBack(const CapturedTarget& record, platform::ProcessId pid) {
    if (!fieldInCapturedWindow(record)) return std::string(inputFieldUnavailableMessage);

    // Taken before the activation, so that the last check covers all of it.
    const std::uint32_t mouseBefore = mouseCount();
    const std::uint32_t keysBefore = keyCount();

    if (auto message = activateLockedWindow(record, pid)) return message;
    platform::setAttributeValue(record.element, platform::Attribute::focused, true);
    platform::Element application = platform::applicationElement(pid);
    platform::setMessagingTimeout(application, restorationMessagingTimeout);
    const bool focused = waitFor([&] {
        auto element = focusedElement(application, pid);
        return element && platform::sameElement(*element, record.element);
    });
    if (!focused) return std::string(inputNotRestoredMessage);
    if (record.snapshot && !fieldUnchanged(record)) return std::string(inputNotRestoredMessage);
    if (!liveLockedWindow(record, pid)) return std::string(inputNotRestoredMessage);
    if (mouseCount() != mouseBefore || keyCount() != keysBefore) return std::string(inputNotRestoredMessage);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> restoreLockedInput(const CapturedTarget& record, platform::ProcessId pid) {
    if (!liveLockedWindow(record, pid)) return std::string(windowUnavailableMessage);
    if (!fieldUnchanged(record)) return std::string(inputChangedMessage);
    return bringBack(record, pid);
}

std::optional<std::string> restoreUncheckedInput(const CapturedTarget& record, platform::ProcessId pid) {
    if (!liveLockedWindow(record, pid)) return std::string(windowUnavailableMessage);
    return bringBack(record, pid);
}

}  // namespace bridge
