#include "clipboard/ClipboardSnapshot.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "clipboard/CopySelection.h"

namespace bridge {

namespace {

constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

// The first `count` items, read while their data stays within a limit:
// `tooLarge` once a type would pass it, and nothing is read after that.
struct BoundedSnapshot {
    ClipboardSnapshot snapshot;
    bool tooLarge = false;
};

// Reads item `index` into the snapshot's next entry, taking what it reads
// from `room`.
void saveItem(std::size_t index, std::size_t& room, BoundedSnapshot& saved) {
    std::vector<ClipboardPair>& entry = saved.snapshot.entries.emplace_back();
    const auto types = platform::clipboardItemTypes(index);
    if (!types) return;
    for (const std::string& type : *types) {
        platform::BoundedData read = platform::clipboardItemDataWithin(index, type, room);
        if (read.tooLarge) {
            saved.tooLarge = true;
            return;
        }
        // A promised type whose provider fails yields nothing; it cannot be
        // written back, so it is left out rather than restored as empty data.
        if (!read.data) continue;
        room -= read.data->size();
        entry.push_back({type, std::move(*read.data)});
    }
}

BoundedSnapshot savedItems(std::size_t count, std::size_t limit) {
    BoundedSnapshot saved;
    saved.snapshot.entries.reserve(count);
    std::size_t room = limit;
    for (std::size_t index = 0; index < count && !saved.tooLarge; ++index) saveItem(index, room, saved);
    return saved;
}

bool anyTypeSaved(const ClipboardSnapshot& snapshot) {
    return std::any_of(snapshot.entries.begin(), snapshot.entries.end(), [](const auto& entry) { return !entry.empty(); });
}

// Whether one of the first `count` items lists a type.
bool anyTypeListed(std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
        const auto types = platform::clipboardItemTypes(index);
        if (types && !types->empty()) return true;
    }
    return false;
}

}  // namespace

std::size_t byteSize(const ClipboardSnapshot& snapshot) {
    std::size_t size = 0;
    for (const auto& entry : snapshot.entries)
        for (const ClipboardPair& pair : entry) size += pair.data.size();
    return size;
}

ClipboardSnapshot saveClipboard() { return savedItems(platform::clipboardItemCount().value_or(0), noLimit).snapshot; }

std::optional<ClipboardSnapshot> saveClipboardIfListed() {
    const auto count = platform::clipboardItemCount();
    if (!count) return std::nullopt;
    return savedItems(*count, noLimit).snapshot;
}

bool clipboardHolds(const ClipboardSnapshot& snapshot) {
    const auto count = platform::clipboardItemCount();
    if (!count) return false;
    const BoundedSnapshot read = savedItems(*count, byteSize(snapshot));
    return !read.tooLarge && read.snapshot == snapshot;
}

namespace {

// The names a pasted text's plain text is served by besides the contract's
// own, and the name Linux desktops write the concealed marker by (the
// convention clipboard managers honour).
bool isTextName(std::string_view type) {
    return type == platform::plainTextType || type == "text/plain;charset=utf-8" || type == "UTF8_STRING" ||
           type == "TEXT" || type == "STRING" || type == "text/plain";
}
constexpr std::string_view concealedHintType = "x-kde-passwordManagerHint";

}  // namespace

bool isAnotherPaste(const ClipboardSnapshot& snapshot) {
    if (snapshot.entries.size() != 1) return false;
    bool text = false;
    bool transient = false;
    for (const ClipboardPair& pair : snapshot.entries.front()) {
        if (pair.type == transientClipboardType) {
            if (!pair.data.empty()) return false;
            transient = true;
        } else if (pair.type == concealedClipboardType) {
            if (!pair.data.empty()) return false;
        } else if (pair.type == platform::plainTextType) {
            text = true;
        } else if (!isTextName(pair.type) && pair.type != concealedHintType) {
            return false;
        }
    }
    return text && transient;
}

namespace {

// The clipboard as it stands, when it can be read whole. A clipboard that
// changed while it was read is read again: what was read may be half of one
// content and half of the next. Content that lists types of which none
// yields data (an owner that offers only what cannot be read) is no save:
// restoring it would clear what the user has. Answers the change count
// the snapshot was read at too: a change after it is a change of what was
// saved.
// Content of more than `limit` bytes is no save either (`tooLarge`), unless
// it changed while it was read.
struct ReadWhole {
    std::optional<ClipboardSnapshot> snapshot;
    std::int64_t count = 0;
    bool tooLarge = false;
};

ReadWhole readWhole(std::size_t limit) {
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::int64_t before = platform::clipboardChangeCount();
        const auto items = platform::clipboardItemCount();
        if (!items) return {};
        BoundedSnapshot read = savedItems(*items, limit);
        if (platform::clipboardOwnerUnresponsive()) return {};
        if (platform::clipboardChangeCount() != before) continue;
        if (read.tooLarge) return {std::nullopt, before, true};
        ClipboardSnapshot& snapshot = read.snapshot;
        if (!anyTypeSaved(snapshot) && anyTypeListed(snapshot.entries.size())) return {};
        return {std::move(snapshot), before};
    }
    return {};
}

// The snapshot as items to write, its data copied or, from a snapshot not
// needed afterwards, moved.
template <typename Snapshot>
std::vector<platform::ClipboardItemContent> itemsOf(Snapshot&& snapshot) {
    std::vector<platform::ClipboardItemContent> items;
    items.reserve(snapshot.entries.size());
    for (auto& entry : snapshot.entries) {
        platform::ClipboardItemContent item;
        item.entries.reserve(entry.size());
        for (auto& pair : entry) {
            if constexpr (std::is_const_v<std::remove_reference_t<Snapshot>> || std::is_lvalue_reference_v<Snapshot>)
                item.entries.push_back({pair.type, pair.data});
            else
                item.entries.push_back({std::move(pair.type), std::move(pair.data)});
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Waits for the clipboard's turn, looking every anotherPastePollSeconds.
// Answers false when another bridge kept it past clipboardTurnWaitSeconds.
bool awaitClipboardTurn(ClipboardTurnHeld& turn) {
    const double deadline = platform::systemUptime() + clipboardTurnWaitSeconds;
    while (true) {
        const platform::ClipboardTurn answer = platform::takeClipboardTurn();
        if (answer == platform::ClipboardTurn::taken) turn.held = true;
        if (answer != platform::ClipboardTurn::busy) return true;
        if (platform::systemUptime() >= deadline) return false;
        platform::sleepFor(anotherPastePollSeconds);
    }
}

}  // namespace

SavedClipboard saveUsersClipboard(std::size_t byteLimit) {
    SavedClipboard saved;
    if (!awaitClipboardTurn(saved.turn)) {
        saved.refusal = SaveRefusal::anotherPaste;
        return saved;
    }
    serveLateCopyWatch();
    const double deadline = platform::systemUptime() + anotherPasteWaitSeconds;
    while (true) {
        auto [snapshot, count, tooLarge] = readWhole(byteLimit);
        if (tooLarge) saved.refusal = SaveRefusal::tooLarge;
        if (!snapshot) return saved;
        // Another bridge puts its user's items back once its paste has
        // settled; they are what this save must keep. A paste that nobody
        // puts back is what the user has now.
        bool changed = false;
        if (isAnotherPaste(*snapshot)) {
            while (!(changed = platform::clipboardChangeCount() != count) && platform::systemUptime() < deadline)
                platform::sleepFor(anotherPastePollSeconds);
        }
        if (!changed) {
            platform::holdSavedClipboard(itemsOf(*snapshot));
            saved.copy.held = true;
            saved.snapshot = std::move(snapshot);
            return saved;
        }
    }
}

namespace {

// Puts the snapshot back only while the change count is still `count`; the
// desktop settles a writer that comes at the last moment (the writer wins
// wherever it can tell). Answers whether it restored.
bool replaceIfUnchanged(ClipboardSnapshot&& snapshot, std::int64_t count) {
    const bool empty = snapshot.entries.empty();
    if (!platform::clipboardReplaceIfUnchanged(itemsOf(std::move(snapshot)), count)) return false;
    if (!empty) platform::handClipboardOver();
    return true;
}

}  // namespace

void restore(const ClipboardSnapshot& snapshot) { restore(ClipboardSnapshot(snapshot)); }

void restore(ClipboardSnapshot&& snapshot) {
    platform::clipboardClear();
    if (snapshot.entries.empty()) return;
    platform::clipboardWriteItems(itemsOf(std::move(snapshot)));
    platform::handClipboardOver();
}

bool restoreIfUnchanged(const ClipboardSnapshot& snapshot, std::int64_t countAfterOwnChange) {
    if (platform::clipboardChangeCount() != countAfterOwnChange) return false;
    return replaceIfUnchanged(ClipboardSnapshot(snapshot), countAfterOwnChange);
}

bool restoreIfUnchanged(ClipboardSnapshot&& snapshot, std::int64_t countAfterOwnChange) {
    if (platform::clipboardChangeCount() != countAfterOwnChange) return false;
    return replaceIfUnchanged(std::move(snapshot), countAfterOwnChange);
}

bool clipboardHoldsAnotherPaste() {
    if (platform::clipboardItemCount() != std::size_t{1}) return false;
    const auto types = platform::clipboardItemTypes(0);
    if (!types) return false;
    // The names decide, but for the transient marker's data: a marker with
    // data is not the one a delivery writes.
    ClipboardSnapshot listed;
    auto& entry = listed.entries.emplace_back();
    for (const std::string& type : *types) {
        // (Read no further than its first byte.)
        platform::Bytes data;
        if (type == transientClipboardType) {
            platform::BoundedData marker = platform::clipboardItemDataWithin(0, type, 0);
            data = marker.tooLarge ? platform::Bytes{'?'} : marker.data.value_or(platform::Bytes{'?'});
        }
        entry.push_back({type, std::move(data)});
    }
    return isAnotherPaste(listed);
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
    if (count == countAfterCopy || platform::clipboardItemCount() == std::size_t{0})
        return replaceIfUnchanged(ClipboardSnapshot(snapshot), count);
    if (!clipboardHoldsAnotherPaste() || !waitForChangeFrom(platform::clipboardChangeCount())) return false;
    const bool nothingLeft = platform::clipboardItemCount() == std::size_t{0};
    if (!nothingLeft &&
        (clipboardHoldsAnotherPaste() || platform::clipboardString(platform::plainTextType) != copiedText))
        return false;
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
