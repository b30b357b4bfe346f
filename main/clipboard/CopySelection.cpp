#include "clipboard/CopySelection.h"

#include "accessibility/ElementAccess.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopyMenu.h"

namespace bridge {

namespace {

bool isFrontmost(platform::ProcessId pid) {
    auto application = frontmost();
    return application && application->pid == pid;
}

// Waits until the change count differs from `countBefore`, or the wait is
// over. The deadline is taken on the monotonic clock, so that a wall clock
// set back cannot stretch it.
void waitForClipboardChange(std::int64_t countBefore) {
    const double deadline = platform::systemUptime() + copyWaitSeconds;
    if (platform::clipboardChangeCount() != countBefore) return;
    while (platform::systemUptime() < deadline) {
        platform::sleepFor(copyPollSeconds);
        if (platform::clipboardChangeCount() != countBefore) return;
    }
}

}  // namespace

std::optional<std::string> copySelection(const platform::Element& application, platform::ProcessId pid,
                                         std::optional<std::int64_t> selectionLength) {
    if (selectionLength && *selectionLength == 0) return std::nullopt;
    auto copyItem = copyMenu(application);
    if (!copyItem) return std::nullopt;
    if (!isFrontmost(pid)) return std::nullopt;

    auto snapshot = saveClipboardIfListed();
    if (!snapshot) return std::nullopt;
    if (byteSize(*snapshot) > copyClipboardByteLimit) return std::nullopt;

    const std::int64_t countBefore = platform::clipboardChangeCount();
    const bool pressed = platform::performAction(*copyItem, platform::Action::press) == platform::axSuccess;
    waitForClipboardChange(countBefore);
    if (platform::clipboardChangeCount() == countBefore) return std::nullopt;  // nothing copied, nothing to undo
    const std::int64_t countAfterCopy = platform::clipboardChangeCount();

    if (!pressed) {
        restoreIfUnchanged(*snapshot, countAfterCopy);
        return std::nullopt;
    }
    auto text = platform::clipboardString(platform::plainTextType);
    const bool stillFrontmost = isFrontmost(pid);
    restoreIfUnchanged(*snapshot, countAfterCopy);
    if (!stillFrontmost) return std::nullopt;
    return text;
}

}  // namespace bridge
