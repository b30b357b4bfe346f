// The user's clipboard kept in memory while the bridge uses the clipboard as
// a tool (copying a selection, pasting a result), and put back afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace bridge {

// One type of one item and a copy of its data.
struct ClipboardPair {
    std::string type;
    platform::Bytes data;
};

// Every item of the clipboard, in the clipboard's order, each with the types
// that yielded data, in the item's order. An item none of whose types yielded
// data is kept as an empty entry, so entry positions are item positions.
struct ClipboardSnapshot {
    std::vector<std::vector<ClipboardPair>> entries;
};

// The sum of the data lengths of every pair of every entry.
std::size_t byteSize(const ClipboardSnapshot& snapshot);

// The general clipboard as it stands: every item and every type that yields
// data, byte for byte, nothing filtered (transient and concealed markers
// included). A type that yields no data is left out; an item that gives no
// type list counts as having none. Empty when the clipboard gives no item list.
ClipboardSnapshot saveClipboard();

// The same snapshot, or nothing when the clipboard gives no item list: a
// clipboard that cannot be read must not be restored as an empty one.
std::optional<ClipboardSnapshot> saveClipboardIfListed();

// Clears the clipboard (always, also for an empty snapshot) and writes the
// entries back as items in one write, when there is at least one. Reports
// nothing: a write the system refuses leaves the clipboard cleared.
void restore(const ClipboardSnapshot& snapshot);

// The guarded restore: restores only when the change count still equals
// `countAfterOwnChange`, the count read right after the clipboard change the
// caller made or waited for; a count that has moved means someone else has
// written since, and their content stays. Answers whether it restored.
bool restoreIfUnchanged(const ClipboardSnapshot& snapshot, std::int64_t countAfterOwnChange);

// The clipboard probe's snapshot, kept across requests; absent at start.
std::optional<ClipboardSnapshot>& probeClipboard();

}  // namespace bridge
