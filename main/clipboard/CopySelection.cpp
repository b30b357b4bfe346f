#include "clipboard/CopySelection.h"

#include "accessibility/ElementAccess.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopyMenu.h"

namespace bridge {

namespace {

// A press whose copy did not come in time, and the user's items it would
// have replaced.
struct LateCopyWatch {
    platform::ProcessId pid = 0;
    ClipboardSnapshot saved;
    std::int64_t countAtPress = 0;
    double until = 0;  // uptime
};

std::optional<LateCopyWatch>& lateCopyWatch() {
    static std::optional<LateCopyWatch> watch;
    return watch;
}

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

    SavedClipboard saved = saveUsersClipboard();
    if (!saved.snapshot) return std::nullopt;
    ClipboardSnapshot& snapshot = *saved.snapshot;
    if (byteSize(snapshot) > copyClipboardByteLimit) return std::nullopt;

    const std::int64_t countBefore = platform::clipboardChangeCount();
    const bool pressed = platform::performAction(*copyItem, platform::Action::press) == platform::axSuccess;
    waitForClipboardChange(countBefore);
    if (platform::clipboardChangeCount() == countBefore) {
        // Nothing copied yet, nothing to undo: but the copy may still come.
        lateCopyWatch() =
            LateCopyWatch{pid, std::move(snapshot), countBefore, platform::systemUptime() + lateCopyWatchSeconds};
        return std::nullopt;
    }
    const std::int64_t countAfterCopy = platform::clipboardChangeCount();

    auto text = platform::clipboardString(platform::plainTextType);
    if (!pressed) {
        restoreAfterCopy(snapshot, countAfterCopy, text);
        return std::nullopt;
    }
    const bool stillFrontmost = isFrontmost(pid);
    restoreAfterCopy(snapshot, countAfterCopy, text);
    if (!stillFrontmost) return std::nullopt;
    return text;
}

bool serveLateCopyWatch() {
    std::optional<LateCopyWatch>& watch = lateCopyWatch();
    if (!watch) return false;
    // Past the bound a change may be the user's own copy in that application.
    if (platform::systemUptime() >= watch->until) {
        watch.reset();
        return false;
    }
    const std::int64_t count = platform::clipboardChangeCount();
    if (count == watch->countAtPress) return true;
    // One change, and the copied application's: nobody else has written
    // since the press, so the user's items are what belongs there.
    if (count == watch->countAtPress + 1 && platform::clipboardOwnerProcess() == watch->pid)
        restoreIfUnchanged(watch->saved, count);
    watch.reset();
    return false;
}

std::optional<double> lateCopyWatchEnd() {
    if (!lateCopyWatch()) return std::nullopt;
    return lateCopyWatch()->until;
}

void dropLateCopyWatch() { lateCopyWatch().reset(); }

}  // namespace bridge
