// The general clipboard of the simulated desktop.
#include "platform/Clipboard.h"

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

namespace {

// Null stands both for an unreadable clipboard and for an index past the end. The pointer goes
// into the clipboard vector, so callers take it after logCall, whose pending steps may change the
// clipboard, and must not keep it across a later change.
const sim::ClipboardItem* readableItem(std::size_t index) {
    const sim::Desktop& world = sim::desktop();
    if (!world.clipboardReadable || index >= world.clipboard.size()) return nullptr;
    return &world.clipboard[index];
}

// Sets one type's data on the first item, replacing data it already has.
bool setOnFirstItem(std::string_view type, Bytes data) {
    sim::Desktop& world = sim::desktop();
    if (!world.clipboardWritable) return false;
    // After a clear there is no item yet, and front() on an empty vector is undefined, so the
    // first set creates item 0.
    if (world.clipboard.empty()) world.clipboard.emplace_back();
    auto& types = world.clipboard.front().types;
    for (sim::ClipboardType& existing : types) {
        if (existing.type == type) {
            existing.data = std::move(data);
            return true;
        }
    }
    types.push_back(sim::ClipboardType{std::string(type), std::move(data)});
    return true;
}

}  // namespace

// Taking a turn we already hold answers taken again. No depth is counted, so a single give-back
// ends it.
ClipboardTurn takeClipboardTurn() {
    sim::logCall("clipboard take turn");
    sim::Desktop& world = sim::desktop();
    if (!world.clipboardTurnsArranged) return ClipboardTurn::unarranged;
    if (world.clipboardTurn == sim::Desktop::TurnHolder::anotherBridge) return ClipboardTurn::busy;
    world.clipboardTurn = sim::Desktop::TurnHolder::us;
    return ClipboardTurn::taken;
}

void giveClipboardTurnBack() {
    sim::logCall("clipboard give turn back");
    sim::Desktop& world = sim::desktop();
    // A turn held by another bridge is left alone, so a stray give-back cannot end it.
    if (world.clipboardTurn == sim::Desktop::TurnHolder::us) world.clipboardTurn = sim::Desktop::TurnHolder::nobody;
}

bool handClipboardOver() {
    sim::logCall("clipboard hand over");
    sim::Desktop& world = sim::desktop();
    ++world.clipboardHandOvers;
    // A taken hand-over ends the hold without adding to clipboardCopiesLetGo, so the held and
    // let-go counts can differ afterwards. The attempt itself is counted even when the keeper
    // refuses.
    if (world.clipboardKeeperTakes) world.clipboardCopyHeld = false;
    return world.clipboardKeeperTakes;
}

// Only the holding is tracked, not the content. A second hold replaces the first, which counts as
// let go: two holds and one release give 2 held and 2 let go.
void holdSavedClipboard(const std::vector<ClipboardItemContent>&) {
    sim::Desktop& world = sim::desktop();
    if (world.clipboardCopyHeld) ++world.clipboardCopiesLetGo;
    ++world.clipboardCopiesHeld;
    world.clipboardCopyHeld = true;
}

void letSavedClipboardGo() {
    sim::Desktop& world = sim::desktop();
    if (!world.clipboardCopyHeld) return;
    world.clipboardCopyHeld = false;
    ++world.clipboardCopiesLetGo;
}

std::int64_t clipboardChangeCount() {
    sim::logCall("clipboard changeCount");
    return sim::desktop().changeCount;
}

// Nothing means the clipboard cannot be read, while 0 means it is readable but empty.
std::optional<std::size_t> clipboardItemCount() {
    sim::logCall("clipboard items");
    const sim::Desktop& world = sim::desktop();
    if (!world.clipboardReadable) return std::nullopt;
    return world.clipboard.size();
}

std::optional<std::vector<std::string>> clipboardItemTypes(std::size_t index) {
    sim::logCall([&] { return "clipboard types " + std::to_string(index); });
    const sim::ClipboardItem* item = readableItem(index);
    if (!item) return std::nullopt;
    std::vector<std::string> types;
    for (const sim::ClipboardType& type : item->types) types.push_back(type.type);
    return types;
}

std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type) {
    sim::logCall([&] { return "clipboard data " + std::to_string(index) + " " + std::string(type); });
    const sim::ClipboardItem* item = readableItem(index);
    if (!item) return std::nullopt;
    // Checked after the item lookup, so a bad index never marks the owner as unanswering. The mark
    // stays until countClipboardChange resets it.
    if (sim::desktop().clipboardOwnerHung) {
        sim::desktop().clipboardOwnerUnanswered = true;
        return std::nullopt;
    }
    for (const sim::ClipboardType& listed : item->types) {
        // The entry's data may itself be absent, so a listed type can still answer nothing.
        if (listed.type == type) return listed.data;
    }
    return std::nullopt;
}

// Logged as the unbounded read is: a replay of the log reads the same data.
BoundedData clipboardItemDataWithin(std::size_t index, std::string_view type, std::size_t limit) {
    std::optional<Bytes> data = clipboardItemData(index, type);
    // The limit is inclusive: with a limit of 4, four bytes are returned, while five give no data
    // and true. Absent data answers false, which keeps "too large" apart from "nothing there".
    if (data && data->size() > limit) return BoundedData{std::nullopt, true};
    return BoundedData{std::move(data), false};
}

std::optional<std::string> clipboardString(std::string_view type) {
    sim::logCall([&] { return "clipboard string " + std::string(type); });
    sim::Desktop& world = sim::desktop();
    if (!world.clipboardReadable) return std::nullopt;
    // Unlike clipboardItemData, this marks the request unanswered even when no item lists the
    // type, because the check comes before the search.
    if (world.clipboardOwnerHung) {
        world.clipboardOwnerUnanswered = true;
        return std::nullopt;
    }
    for (const sim::ClipboardItem& item : world.clipboard) {
        for (const sim::ClipboardType& listed : item.types) {
            // Entries without data are passed over, so a later item can still supply the text.
            if (listed.type == type && listed.data) return std::string(listed.data->begin(), listed.data->end());
        }
    }
    return std::nullopt;
}

bool clipboardOwnerUnresponsive() {
    sim::logCall("clipboard ownerUnresponsive");
    return sim::desktop().clipboardOwnerUnanswered;
}

std::optional<ProcessId> clipboardOwnerProcess() {
    sim::logCall("clipboard owner");
    if (!sim::desktop().clipboardOwnersNamed) return std::nullopt;
    return sim::desktop().clipboardOwner;
}

bool clipboardOwnersNamed() { return sim::desktop().clipboardOwnersNamed; }

// Has three states: nothing after someone else's write, false after our own clear, and true once
// an application has read the content.
std::optional<bool> ownContentFetched() {
    sim::logCall("clipboard fetched");
    return sim::desktop().ownContentFetched;
}

std::optional<ContentServing> ownContentServing() {
    sim::logCall("clipboard serving");
    if (!sim::desktop().clipboardTellsRequests) return std::nullopt;
    return sim::desktop().ownContentServing;
}

// The bridge's own clearing: what it writes next is its content, not yet
// asked for by anyone.
void clipboardClear() {
    sim::logCall("clipboard clear");
    sim::Desktop& world = sim::desktop();
    world.clipboard.clear();
    // Must come before the two assignments below, since it resets both fields to nothing, as for a
    // foreign write.
    sim::countClipboardChange();
    world.ownContentFetched = false;
    world.ownContentServing = ContentServing{};
}

// Appends to the items already there and leaves the change count alone, so a caller who wants to
// replace the content clears first.
bool clipboardWriteItems(std::vector<ClipboardItemContent> items) {
    sim::logCall([&] { return "clipboard write " + std::to_string(items.size()); });
    sim::Desktop& world = sim::desktop();
    if (!world.clipboardWritable) return false;
    for (ClipboardItemContent& content : items) {
        sim::ClipboardItem item;
        for (ClipboardEntry& entry : content.entries)
            item.types.push_back(sim::ClipboardType{std::move(entry.type), std::move(entry.data)});
        world.clipboard.push_back(std::move(item));
    }
    return true;
}

// Nobody writes between the look at the count and the write here.
bool clipboardReplaceIfUnchanged(std::vector<ClipboardItemContent> items, std::int64_t expectedCount) {
    if (sim::desktop().changeCount != expectedCount) return false;
    // The clear moves the count on, so an expected count of 7 leaves 8 and repeating the call with
    // 7 answers false. With no items, the clipboard simply stays empty.
    clipboardClear();
    if (!items.empty()) clipboardWriteItems(std::move(items));
    return true;
}

bool clipboardSetString(std::string_view text, std::string_view type) {
    sim::logCall([&] { return "clipboard setString " + std::string(type); });
    // The bytes are stored as given, without any conversion, and the change count does not move.
    return setOnFirstItem(type, Bytes(text.begin(), text.end()));
}

bool clipboardSetData(const Bytes& data, std::string_view type) {
    sim::logCall([&] { return "clipboard setData " + std::string(type); });
    return setOnFirstItem(type, data);
}

}  // namespace bridge::platform
