// The user's clipboard kept in memory while the bridge uses the clipboard as
// a tool (copying a selection, pasting a result), and put back afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace bridge {

// The markers a pasted result carries, each with zero bytes of data: clipboard
// managers neither keep nor show it. Password managers and clipboard tools
// write them too, so a marker alone says nothing of whose content it is:
// only content in exactly the shape a delivery writes (isAnotherPaste) may be
// another bridge's paste.
inline constexpr std::string_view transientClipboardType = "org.nspasteboard.TransientType";
inline constexpr std::string_view concealedClipboardType = "org.nspasteboard.ConcealedType";

// How long a save waits for another bridge's paste to leave the clipboard
// (it puts its user's items back some 0.35 s after its keystroke), and how
// often it looks meanwhile.
inline constexpr double anotherPasteWaitSeconds = 1.0;
inline constexpr double anotherPastePollSeconds = 0.015;

// How long a bridge waits for the clipboard's turn (platform::takeClipboardTurn)
// that another bridge holds: a delivery holds it for its 0.35 s settle and its
// checks, a copy for up to its 0.65 s wait and the menu search.
inline constexpr double clipboardTurnWaitSeconds = 2.0;

// The most a save of the user's clipboard keeps: 128 MiB of data, all items
// and types together (a screenshot in the dozen image types an application
// offers it in fits). A larger clipboard is refused and left as it is: no
// part of it is worth a restore that would lose the rest. Its reading stops
// once the limit is passed, so that refusing costs no more memory than that.
inline constexpr std::size_t clipboardSaveByteLimit = 134'217'728;

// One type of one item and a copy of its data.
struct ClipboardPair {
    std::string type;
    platform::Bytes data;
    friend bool operator==(const ClipboardPair&, const ClipboardPair&) = default;
};

// Every item of the clipboard, in the clipboard's order, each with the types
// that yielded data, in the item's order. An item none of whose types yielded
// data is kept as an empty entry, so entry positions are item positions.
struct ClipboardSnapshot {
    std::vector<std::vector<ClipboardPair>> entries;
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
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

// Whether the clipboard lists items and holds exactly `snapshot`'s; its data
// is read no further than the snapshot's size.
bool clipboardHolds(const ClipboardSnapshot& snapshot);

// Why the user's clipboard could not be saved.
enum class SaveRefusal {
    // The clipboard gives no item list, or its owner left a request for the
    // content unanswered (a hung application), or it kept changing while it
    // was read (three times), or it listed types of which none yielded data:
    // what could be read is not what the user has, and putting it back later
    // would lose the rest.
    unreadable,
    // Another bridge kept the clipboard's turn for clipboardTurnWaitSeconds.
    anotherPaste,
    // The clipboard holds more data than the save's limit.
    tooLarge,
};

// Something this process holds until the record goes, when `giveBack` is
// called once; move-only.
template <void (*giveBack)()>
struct HeldUntilGone {
    bool held = false;
    HeldUntilGone() = default;
    HeldUntilGone(HeldUntilGone&& other) noexcept : held(std::exchange(other.held, false)) {}
    HeldUntilGone& operator=(HeldUntilGone&& other) noexcept {
        if (this != &other) {
            if (held) giveBack();
            held = std::exchange(other.held, false);
        }
        return *this;
    }
    HeldUntilGone(const HeldUntilGone&) = delete;
    HeldUntilGone& operator=(const HeldUntilGone&) = delete;
    ~HeldUntilGone() {
        if (held) giveBack();
    }
};

// This process's turn at the clipboard (platform::takeClipboardTurn).
using ClipboardTurnHeld = HeldUntilGone<platform::giveClipboardTurnBack>;
// The copy of the saved items outside this process (platform::holdSavedClipboard).
using SavedCopyHeld = HeldUntilGone<platform::letSavedClipboardGo>;

// The user's clipboard as a save found it, or why it could not be saved; the
// clipboard's turn is held for as long as the record lives, so that the
// restore comes before another bridge's save, and so is the copy of what was
// saved outside this process, which a restore meanwhile hands the content to.
// (Declared after the turn: the copy goes first.)
struct SavedClipboard {
    std::optional<ClipboardSnapshot> snapshot;  // nothing when refused
    SaveRefusal refusal = SaveRefusal::unreadable;
    ClipboardTurnHeld turn;
    SavedCopyHeld copy;
};

// Saves the user's clipboard before the bridge uses it as a tool. First the
// clipboard's turn is taken, waiting (blocking sleeps) up to
// clipboardTurnWaitSeconds while another bridge holds it; a desktop that
// cannot arrange turns goes on without. Then as saveClipboard does, but
// refused when it cannot be read whole, or holds more than `byteLimit` bytes
// of data (its reading stops there). Content in the shape of another
// bridge's paste (isAnotherPaste) is waited for, up to
// anotherPasteWaitSeconds, so that the items it puts back are the ones saved;
// a leftover that nobody puts back by then is the user's clipboard and is
// saved as such. A late copy being watched for (CopySelection.h) is served
// first, so that it is not saved as the user's. What was saved is held
// outside this process as well (platform::holdSavedClipboard).
SavedClipboard saveUsersClipboard(std::size_t byteLimit = clipboardSaveByteLimit);

// Whether the snapshot is in exactly the shape a delivery writes: one item
// with plain text and the transient marker without data, and besides them
// only the concealed marker (under its own name or the name Linux desktops
// write it by) and the text under its other names.
bool isAnotherPaste(const ClipboardSnapshot& snapshot);

// Clears the clipboard (always, also for an empty snapshot) and writes the
// entries back as items in one write, when there is at least one; then hands
// them to a process that outlives this one (platform::handClipboardOver), so
// that a bridge killed afterwards costs the user nothing. Reports nothing: a
// write the system refuses leaves the clipboard cleared.
void restore(const ClipboardSnapshot& snapshot);
// The same for a snapshot that is not needed afterwards: its data is handed
// to the write, not copied.
void restore(ClipboardSnapshot&& snapshot);

// The guarded restore: restores only when the change count still equals
// `countAfterOwnChange`, the count read right after the clipboard change the
// caller made or waited for; a count that has moved means someone else has
// written since, and their content stays. The count is looked at again as
// late as the desktop allows, in the write itself
// (platform::clipboardReplaceIfUnchanged), so that a writer of the last
// moment keeps its content too. Answers whether it restored.
bool restoreIfUnchanged(const ClipboardSnapshot& snapshot, std::int64_t countAfterOwnChange);
bool restoreIfUnchanged(ClipboardSnapshot&& snapshot, std::int64_t countAfterOwnChange);

// Whether the clipboard holds content in the shape isAnotherPaste tests
// (read from the types listed and the transient marker's data alone).
bool clipboardHoldsAnotherPaste();

// The restore after an application's copy, `copiedText` being the plain text
// read from the copy: as restoreIfUnchanged, and also when the count has
// moved but
// - the clipboard lists no item at all: the application that took it has
//   gone without serving it (it quit or crashed), and nobody's content
//   stands to be lost; a clipboard that gives no item list is left alone;
// - another bridge's paste went over the copy: its paste is waited for (up
//   to anotherPasteWaitSeconds, blocking sleeps), and when it has put back
//   what it saved, the copy (the same plain text), or nothing (the
//   application had gone), the user's items replace that. Its paste still
//   there after the wait, or anything else, stays.
// Answers whether it restored.
bool restoreAfterCopy(const ClipboardSnapshot& snapshot, std::int64_t countAfterCopy,
                      const std::optional<std::string>& copiedText);

// The clipboard probe's snapshot, kept across requests; absent at start.
std::optional<ClipboardSnapshot>& probeClipboard();

}  // namespace bridge
