#include "clipboard/CopySelection.h"

#include "accessibility/ElementAccess.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopyMenu.h"
#include "wire/Utf8.h"

namespace bridge {

namespace {

// A press whose copy did not come in time, and the user's items it would
// have replaced.
struct LateCopyWatch {
    platform::ProcessId pid = 0;
    ClipboardSnapshot saved;
    std::int64_t countAtPress = 0;  // or at the latest change that was not the copy
    double until = 0;               // uptime
    bool afterAnotherPaste = false;  // another bridge pasted since; it puts back what it found
    std::optional<std::int64_t> selectionLength;  // of the copied selection, when it was known
};

std::optional<LateCopyWatch>& lateCopyWatch() {
    static std::optional<LateCopyWatch> watch;
    return watch;
}

bool isFrontmost(platform::ProcessId pid) {
    auto application = frontmost();
    return application && application->pid == pid;
}

// Waits until the change count differs from `countBefore` by a change that is
// the copy, or the wait is over, and answers the count before that change.
// Neither another bridge's paste nor that bridge putting back what it saved
// (the user's items) is the copy. The deadline is taken on the monotonic
// clock, so that a wall clock set back cannot stretch it.
std::int64_t waitForClipboardChange(std::int64_t countBefore, const ClipboardSnapshot& saved) {
    const double deadline = platform::systemUptime() + copyWaitSeconds;
    bool anotherPaste = false;
    auto changed = [&] {
        const std::int64_t count = platform::clipboardChangeCount();
        if (count == countBefore) return false;
        if (clipboardHoldsAnotherPaste()) {
            anotherPaste = true;
        } else if (!anotherPaste || !clipboardHolds(saved)) {
            return true;
        }
        countBefore = count;  // another bridge's doing: the copy may still come
        return false;
    };
    if (changed()) return countBefore;
    while (platform::systemUptime() < deadline) {
        platform::sleepFor(copyPollSeconds);
        if (changed()) return countBefore;
    }
    return countBefore;
}

// Whether the clipboard's content, on a desktop that never names its owner,
// is the copied application's: what its Copy writes, while it is still in
// front (the user copies elsewhere only in another application), is one item
// of plain text, of the selection's length when that was known (the length
// counts characters or UTF-16 units, as the desktop's accessibility does),
// and without the concealed or transient marker a password manager or
// clipboard tool writes.
bool looksLikeTheCopy(const LateCopyWatch& watch) {
    if (!isFrontmost(watch.pid)) return false;
    if (platform::clipboardItemCount() != std::size_t{1}) return false;
    const auto types = platform::clipboardItemTypes(0);
    if (!types) return false;
    for (const std::string& type : *types) {
        if (type == transientClipboardType || type == concealedClipboardType) return false;
    }
    const auto text = platform::clipboardString(platform::plainTextType);
    if (!text) return false;
    if (!watch.selectionLength) return true;
    std::int64_t characters = 0;
    for (std::size_t at = 0; at < text->size(); at += utf8Step(*text, at).length) ++characters;
    const auto units = static_cast<std::int64_t>(utf16(*text).size());
    return *watch.selectionLength == characters || *watch.selectionLength == units;
}

}  // namespace

std::optional<std::string> copySelection(const platform::Element& application, platform::ProcessId pid,
                                         std::optional<std::int64_t> selectionLength) {
    if (selectionLength && *selectionLength == 0) return std::nullopt;
    auto copyItem = copyMenu(application);
    if (!copyItem) return std::nullopt;
    if (!isFrontmost(pid)) return std::nullopt;

    // A clipboard over the limit is not read whole to learn it.
    SavedClipboard saved = saveUsersClipboard(copyClipboardByteLimit);
    if (!saved.snapshot) return std::nullopt;
    ClipboardSnapshot& snapshot = *saved.snapshot;

    const std::int64_t countAtPress = platform::clipboardChangeCount();
    const bool pressed = platform::performAction(*copyItem, platform::Action::press) == platform::axSuccess;
    const std::int64_t countBefore = waitForClipboardChange(countAtPress, snapshot);
    if (platform::clipboardChangeCount() == countBefore) {
        // Nothing copied yet, nothing to undo: but the copy may still come.
        // A count moved meanwhile was another bridge's paste.
        lateCopyWatch() = LateCopyWatch{pid, std::move(snapshot), countBefore,
                                        platform::systemUptime() + lateCopyWatchSeconds, countBefore != countAtPress,
                                        selectionLength};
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
    // Another bridge's paste is not the copy; what it puts back afterwards is
    // what it found: the user's items (the copy is still to come) or the copy.
    if (clipboardHoldsAnotherPaste()) {
        watch->countAtPress = count;
        watch->afterAnotherPaste = true;
        return true;
    }
    // The copied application owns the clipboard: its copy has come, over
    // whatever was there, and the user's items belong there. So they do when
    // the application took the clipboard and went with it. Where the desktop
    // never names owners, the content tells.
    if (platform::clipboardOwnerProcess() == watch->pid || platform::clipboardItemCount() == std::size_t{0} ||
        (!platform::clipboardOwnersNamed() && looksLikeTheCopy(*watch))) {
        restore(watch->saved);
        watch.reset();
        return false;
    }
    // (A desktop may count its clear and its write as two changes.)
    if (watch->afterAnotherPaste) {
        watch->countAtPress = count;
        watch->afterAnotherPaste = false;
        if (clipboardHolds(watch->saved)) return true;  // the copy is still to come
        restore(watch->saved);  // the copy, which that bridge had found
        watch.reset();
        return false;
    }
    // Someone else's content: it stays.
    watch.reset();
    return false;
}

std::optional<double> lateCopyWatchEnd() {
    if (!lateCopyWatch()) return std::nullopt;
    return lateCopyWatch()->until;
}

void dropLateCopyWatch() { lateCopyWatch().reset(); }

}  // namespace bridge
