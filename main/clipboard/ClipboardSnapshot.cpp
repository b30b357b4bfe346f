/*
 * Copies the clipboard item by item into memory and writes it back later. Both save functions go
 * through savedItems and differ only in how they treat an item list that cannot be read, while
 * restoreIfUnchanged puts a change-count test in front of restore. Snapshots belong to the caller;
 * the one state kept here is the slot behind probeClipboard.
 */
#include "clipboard/ClipboardSnapshot.h"

#include <utility>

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

// An unreadable list becomes a count of 0 here, so restoring the result just clears the clipboard.
ClipboardSnapshot saveClipboard() { return savedItems(platform::clipboardItemCount().value_or(0)); }

std::optional<ClipboardSnapshot> saveClipboardIfListed() {
    const auto count = platform::clipboardItemCount();
    if (!count) return std::nullopt;
    return savedItems(*count);
}

void restore(const ClipboardSnapshot& snapshot) {
    platform::clipboardClear();
    if (snapshot.entries.empty()) return;
    std::vector<platform::ClipboardItemContent> items;
    items.reserve(snapshot.entries.size());
    for (const auto& entry : snapshot.entries) {
        platform::ClipboardItemContent item;
        // Copied, not moved: the snapshot is const and stays usable for another restore.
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

std::optional<ClipboardSnapshot>& probeClipboard() {
    // Created on the first call and shared by reference, so what one caller assigns the next one
    // sees.
    static std::optional<ClipboardSnapshot> slot;
    return slot;
}

}  // namespace bridge
