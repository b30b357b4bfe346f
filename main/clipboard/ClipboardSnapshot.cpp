#include "clipboard/ClipboardSnapshot.h"

#include <algorithm>
#include <utility>

#include "clipboard/CopySelection.h"

namespace bridge {

namespace {

std::vector<ClipboardPair> savedItem(std::size_t index) {
    std::vector<ClipboardPair> entry;
    const auto types = platform::clipboardItemTypes(index);
    if (!types) return entry;
    for (const std::string& type : *types) {
        // A promised type whose provider fails yields nothing; it cannot be
        // written back, so it is left out rather than restored as empty data.
        if (auto data = platform::clipboardItemData(index, type)) entry.push_back({type, std::move(*data)});
    }
    return entry;
}

ClipboardSnapshot savedItems(std::size_t count) {
    ClipboardSnapshot snapshot;
    snapshot.entries.reserve(count);
    for (std::size_t index = 0; index < count; ++index) snapshot.entries.push_back(savedItem(index));
    return snapshot;
}

}  // namespace

std::size_t byteSize(const ClipboardSnapshot& snapshot) {
    std::size_t size = 0;
    for (const auto& entry : snapshot.entries)
        for (const ClipboardPair& pair : entry) size += pair.data.size();
    return size;
}

ClipboardSnapshot saveClipboard() { return savedItems(platform::clipboardItemCount().value_or(0)); }

std::optional<ClipboardSnapshot> saveClipboardIfListed() {
    const auto count = platform::clipboardItemCount();
    if (!count) return std::nullopt;
    return savedItems(*count);
}

bool holdsAnotherPaste(const ClipboardSnapshot& snapshot) {
    return std::any_of(snapshot.entries.begin(), snapshot.entries.end(), [](const auto& entry) {
        return std::any_of(entry.begin(), entry.end(),
                           [](const ClipboardPair& pair) { return pair.type == transientClipboardType; });
    });
}

namespace {

// The clipboard as it stands, when it can be read whole. A clipboard that
// changed while it was read is read again: what was read may be half of one
// content and half of the next.
std::optional<ClipboardSnapshot> readWhole() {
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::int64_t before = platform::clipboardChangeCount();
        auto snapshot = saveClipboardIfListed();
        if (platform::clipboardOwnerUnresponsive()) return std::nullopt;
        if (platform::clipboardChangeCount() == before) return snapshot;
    }
    return std::nullopt;
}

}  // namespace

SavedClipboard saveUsersClipboard() {
    serveLateCopyWatch();
    const double deadline = platform::systemUptime() + anotherPasteWaitSeconds;
    while (true) {
        std::optional<ClipboardSnapshot> snapshot = readWhole();
        if (!snapshot) return {std::nullopt, SaveRefusal::unreadable};
        if (!holdsAnotherPaste(*snapshot)) return {std::move(snapshot), SaveRefusal::unreadable};
        // The other bridge puts its user's items back once its paste has
        // settled; they are what this save must keep.
        const std::int64_t count = platform::clipboardChangeCount();
        while (platform::clipboardChangeCount() == count) {
            if (platform::systemUptime() >= deadline) return {std::nullopt, SaveRefusal::anotherPaste};
            platform::sleepFor(anotherPastePollSeconds);
        }
    }
}

void restore(const ClipboardSnapshot& snapshot) {
    platform::clipboardClear();
    if (snapshot.entries.empty()) return;
    std::vector<platform::ClipboardItemContent> items;
    items.reserve(snapshot.entries.size());
    for (const auto& entry : snapshot.entries) {
        platform::ClipboardItemContent item;
        for (const ClipboardPair& pair : entry) item.entries.push_back({pair.type, pair.data});
        items.push_back(std::move(item));
    }
    platform::clipboardWriteItems(items);
}

bool restoreIfUnchanged(const ClipboardSnapshot& snapshot, std::int64_t countAfterOwnChange) {
    if (platform::clipboardChangeCount() != countAfterOwnChange) return false;
    restore(snapshot);
    return true;
}

bool clipboardHoldsAnotherPaste() {
    const std::size_t items = platform::clipboardItemCount().value_or(0);
    for (std::size_t index = 0; index < items; ++index) {
        const auto types = platform::clipboardItemTypes(index);
        if (types && std::find(types->begin(), types->end(), transientClipboardType) != types->end()) return true;
    }
    return false;
}

namespace {

// Waits until the change count moves from `count`, for anotherPasteWaitSeconds
// at most. Answers whether it moved.
bool waitForChangeFrom(std::int64_t count) {
    const double deadline = platform::systemUptime() + anotherPasteWaitSeconds;
    while (platform::clipboardChangeCount() == count) {
        if (platform::systemUptime() >= deadline) return false;
        platform::sleepFor(anotherPastePollSeconds);
    }
    return true;
}

}  // namespace

bool restoreAfterCopy(const ClipboardSnapshot& snapshot, std::int64_t countAfterCopy,
                      const std::optional<std::string>& copiedText) {
    const std::int64_t count = platform::clipboardChangeCount();
    if (count == countAfterCopy || platform::clipboardItemCount() == std::size_t{0}) {
        restore(snapshot);
        return true;
    }
    if (!clipboardHoldsAnotherPaste() || !waitForChangeFrom(platform::clipboardChangeCount())) return false;
    const bool nothingLeft = platform::clipboardItemCount() == std::size_t{0};
    if (!nothingLeft &&
        (clipboardHoldsAnotherPaste() || platform::clipboardString(platform::plainTextType) != copiedText))
        return false;
    restore(snapshot);
    return true;
}

std::optional<ClipboardSnapshot>& probeClipboard() {
    static std::optional<ClipboardSnapshot> slot;
    return slot;
}

}  // namespace bridge
