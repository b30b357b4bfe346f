// The general clipboard: ordered items, each with ordered types and data, and a
// change count that every writer advances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Values.h"

namespace bridge::platform {

using Bytes = std::vector<std::uint8_t>;

// The plain-text type. A desktop that names its types otherwise maps its own
// UTF-8 text type to this one.
inline constexpr std::string_view plainTextType = "public.utf8-plain-text";

// One type and its data, as a new item is built from them.
struct ClipboardEntry {
    std::string type;
    Bytes data;
};

// A new item for clipboardWriteItems: its types in order.
struct ClipboardItemContent {
    std::vector<ClipboardEntry> entries;
};

// The count that changes with every write to the clipboard, by anyone.
std::int64_t clipboardChangeCount();

// The number of items on the clipboard, or nothing when it gives no list.
std::optional<std::size_t> clipboardItemCount();

// The types item `index` lists, in its order, or nothing.
std::optional<std::vector<std::string>> clipboardItemTypes(std::size_t index);

// The data of one type of item `index`, or nothing (a listed type may yield none).
std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type);

// The same, read only up to `limit` bytes: data of more than `limit` bytes is
// `tooLarge` and answers nothing, its read given up as soon as more came
// (where the desktop hands data in pieces), so that a clipboard too large to
// keep costs no more memory than the limit.
struct BoundedData {
    std::optional<Bytes> data;
    bool tooLarge = false;
};
BoundedData clipboardItemDataWithin(std::size_t index, std::string_view type, std::size_t limit);

// The clipboard's text of this type (the first item that has it), or nothing.
std::optional<std::string> clipboardString(std::string_view type);

// Whether the owner of the clipboard's content has let a request for it go
// unanswered (a stopped or hung application) since the content last changed:
// reads of it since then answered nothing where the content may have had
// something. False again once the clipboard changes.
bool clipboardOwnerUnresponsive();

// The process that owns the clipboard's content, or nothing when the desktop
// cannot tell (nobody owns it, or the owner does not say).
std::optional<ProcessId> clipboardOwnerProcess();

// Whether the desktop ever names the process that owns another client's
// content. Where it never does, an owner clipboardOwnerProcess does not name
// may be anyone, the application that was asked to copy included.
bool clipboardOwnersNamed();

// Whether an application has asked for the data of the content this process
// wrote last (the types list alone does not count), or nothing when the
// desktop cannot tell, or this process no longer owns that content.
std::optional<bool> ownContentFetched();

// One user's bridges use the clipboard as a tool in turns, each from its save
// of the user's clipboard to its restore, so that none saves another's paste
// as the user's items or restores over it.
enum class ClipboardTurn {
    taken,       // this process holds the turn (also when it held it already)
    busy,        // another bridge holds it: ask again later
    unarranged,  // the desktop cannot arrange turns (no place for them): go on alone
};
ClipboardTurn takeClipboardTurn();
// Gives the turn back; nothing when this process does not hold it. A process
// that ends gives it back with its end, however it ends.
void giveClipboardTurnBack();

// Hands the content this process owns on the clipboard to a process that
// outlives it (a clipboard manager, or the desktop's keeper), so that no
// moment after a restore leaves the user's only copy inside this process.
// Answers whether another process serves it now; false when this process
// owns nothing on the clipboard, or nobody took the content (it is then
// still ours, and handed over at exit as before).
bool handClipboardOver();

// Puts a copy of the user's items, just saved, outside this process while it
// uses the clipboard as a tool: a process that puts them back on the
// clipboard by itself should this one die before its restore (unless another
// writer has taken the clipboard meanwhile), and that serves them from the
// restore on when handClipboardOver finds it holding what was restored. It
// does not delay the caller beyond its start. Nothing where the desktop has
// no such process; a copy held already is let go first.
void holdSavedClipboard(const std::vector<ClipboardItemContent>& items);
// The copy is needed no more (the restore was made, or is not to be): its
// holder ends without touching the clipboard. Nothing when none is held.
void letSavedClipboardGo();

// How the content this process wrote last has been served so far. Only
// requests for its data count (a types list alone is no request); counts
// start at 0 with each write of new content and only grow.
struct ContentServing {
    std::uint32_t requestsBegun = 0;
    // Of those, the requests whose data has gone out whole. A request given
    // up part way (its reader gone or too slow) never counts here.
    std::uint32_t requestsServed = 0;
    // The uptime (systemUptime) of the latest request begun or served whole,
    // or of the latest types list given where the desktop tells that (an
    // application still busy with the clipboard); nothing before the first.
    std::optional<double> lastActivity;
    friend bool operator==(const ContentServing&, const ContentServing&) = default;
};

// The serving of this process's own content, or nothing when the desktop
// cannot tell a request for it, or this process no longer owns that content
// (another writer took the clipboard). Requests are seen while the desktop is
// served: in run-loop turns, sleeps and waits.
std::optional<ContentServing> ownContentServing();

// Empties the clipboard; this advances the change count.
void clipboardClear();

// Writes all items in one call, in order. Answers whether the write took.
// The items are the write's own: their data is kept, not copied.
bool clipboardWriteItems(std::vector<ClipboardItemContent> items);

// As clipboardClear and then clipboardWriteItems (no items: the clipboard is
// left empty), but only while the change count still is `expectedCount`: a
// writer whose change comes before this one keeps its content. The desktop
// settles the moment as closely as it can: X11 by the server's selection
// times (a take after the count's last look wins over ours), Wayland by the
// selection events read right before the write. Answers whether the count
// still stood, so that the write was made: as after clipboardWriteItems, a
// write the desktop refuses for another reason leaves the clipboard cleared.
bool clipboardReplaceIfUnchanged(std::vector<ClipboardItemContent> items, std::int64_t expectedCount);

// Sets text or data of a type on the clipboard's first item (creating it when
// the clipboard is empty). Answers whether it took.
bool clipboardSetString(std::string_view text, std::string_view type);
bool clipboardSetData(const Bytes& data, std::string_view type);

}  // namespace bridge::platform
