// The clipboard on GNOME, through the bridge's shell extension, which reads
// the shell's selection in any type and makes a content of the shell's own.
// - Content the bridge writes is held by the shell itself, so it stays on the
//   clipboard after the bridge exits, as it is: no keeper is needed.
// - The shell serves a content of its own in one type: a source of several
//   would need a read of its own, which GJS cannot give (it refuses any
//   override of a function that takes a callback, as the source's read does;
//   docs/wayland.md). Plain text under its other names (UTF8_STRING, TEXT,
//   STRING, text/plain, as toolkits offer it) is written once, as UTF-8 text,
//   which is what every toolkit asks for first; the clipboard managers'
//   markers, which hold no data, are left out. A content of several distinct
//   types is refused, never written cut down.
// - So another application's content of several distinct types (a rich text,
//   an image beside its file name) could not be put back: while it is on the
//   clipboard, nothing of ours is written over it, and clearing it does
//   nothing. A delivery then refuses at its write, and the user's content
//   stays as it was.
// - The change count is the number of owner changes the shell has told the
//   extension of, less our own writes of a content: it moves with a clear and
//   with every other writer.
// - Neither who owns another's content nor whether an application fetched
//   ours can be told: the shell's clipboard manager reads every new content
//   itself, and the extension sees no read of a content the shell serves.
#include "platform/Clipboard.h"

#include <algorithm>
#include <iterator>

#include <unistd.h>

#include "platform/Process.h"
#include "platform/linux/ClipboardKeeper.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/gnome/Shell.h"

namespace bridge::platform {

namespace {

constexpr std::string_view utf8Text = "text/plain;charset=utf-8";
constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
constexpr std::string_view passwordManagerHint = "x-kde-passwordManagerHint";
// The other names plain text is offered by.
constexpr std::string_view textAliasNames[] = {"UTF8_STRING", "TEXT", "STRING", "text/plain"};
// Types that are no content: left out of what another client offers.
// Markers of clipboard managers, with no data: what they ask cannot be told
// to the shell's own clipboard manager.
constexpr std::string_view markers[] = {"org.nspasteboard.TransientType", "org.nspasteboard.ConcealedType",
                                        "x-kde-passwordManagerHint"};
constexpr std::string_view unlisted[] = {"SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE",
                                         "GTK_TEXT_BUFFER_CONTENTS"};

struct State {
    // What we wrote last, as written, while the shell still holds it.
    std::vector<std::vector<ClipboardEntry>> written;
    // Our writes of a content, each one owner change that the change count
    // leaves out: it moves with a clear and with every other writer only.
    std::uint64_t ourWrites = 0;
    // The change count at which the owner let a read run out.
    std::optional<std::uint64_t> unresponsiveAt;
};

State state;

bool isAlias(std::string_view mime) {
    return std::find(std::begin(textAliasNames), std::end(textAliasNames), mime) != std::end(textAliasNames);
}

bool isMarker(std::string_view type) {
    return std::find(std::begin(markers), std::end(markers), type) != std::end(markers);
}

std::string listedName(const std::string& mime) { return mime == utf8Text ? std::string(plainTextType) : mime; }

std::string mimeName(std::string_view type) {
    if (type == plainTextType) return std::string(utf8Text);
    if (type == concealedType) return std::string(passwordManagerHint);
    return std::string(type);
}

std::vector<std::string> listed(const std::vector<std::string>& mimes) {
    std::vector<std::string> types;
    for (const std::string& mime : mimes) {
        if (std::find(std::begin(unlisted), std::end(unlisted), mime) != std::end(unlisted)) continue;
        const std::string name = listedName(mime);
        if (std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
    }
    return types;
}

// The content we hold when the shell says it is still ours.
const std::vector<std::vector<ClipboardEntry>>* ours(const gnome::ClipboardState& now) {
    return now.ours && !state.written.empty() ? &state.written : nullptr;
}

// What the shell is handed for items: MIME names, plain text's other names
// left out where they hold the same text. Nothing when it cannot be written
// whole.
std::optional<std::vector<ClipboardEntry>> shellEntries(const std::vector<std::vector<ClipboardEntry>>& items) {
    if (items.size() > 1) return std::nullopt;
    std::vector<ClipboardEntry> entries;
    if (items.empty()) return entries;
    const std::vector<ClipboardEntry>& item = items.front();
    const auto text = std::find_if(item.begin(), item.end(), [](const ClipboardEntry& entry) {
        return entry.type == plainTextType || entry.type == utf8Text;
    });
    for (const ClipboardEntry& entry : item) {
        if (isMarker(entry.type) && entry.data.empty() && item.size() > 1) continue;
        const std::string mime = mimeName(entry.type);
        if (text != item.end() && &entry != &*text && isAlias(mime) && entry.data == text->data) continue;
        if (std::any_of(entries.begin(), entries.end(), [&](const ClipboardEntry& e) { return e.type == mime; }))
            continue;
        entries.push_back(ClipboardEntry{mime, entry.data});
    }
    if (entries.size() > 1) return std::nullopt;
    return entries;
}

// Whether the content now is ours, or could be put back whole once we wrote
// over it: one type, plain text's other names (which toolkits fill with the
// same text) aside.
bool replaceable() {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (!now) return false;
    if (ours(*now)) return true;
    int distinct = 0;
    for (const std::string& mime : now->types) {
        if (std::find(std::begin(unlisted), std::end(unlisted), mime) != std::end(unlisted)) continue;
        if (isAlias(mime) || isMarker(mime)) continue;
        ++distinct;
    }
    return distinct <= 1;
}

bool own(std::vector<std::vector<ClipboardEntry>> items) {
    if (!replaceable()) return false;
    std::optional<std::vector<ClipboardEntry>> entries = shellEntries(items);
    if (!entries || !gnome::clipboardWrite(*entries)) return false;
    if (!entries->empty()) ++state.ourWrites;
    state.written = entries->empty() ? std::vector<std::vector<ClipboardEntry>>{} : std::move(items);
    return true;
}

}  // namespace

std::int64_t clipboardChangeCount() {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    return now ? std::int64_t(now->changes - state.ourWrites) : 0;
}

std::optional<std::size_t> clipboardItemCount() {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (!now) return std::nullopt;
    if (const auto* held = ours(*now)) return held->size();
    return listed(now->types).empty() ? 0 : 1;
}

std::optional<std::vector<std::string>> clipboardItemTypes(std::size_t index) {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (!now) return std::nullopt;
    if (const auto* held = ours(*now)) {
        if (index >= held->size()) return std::nullopt;
        std::vector<std::string> types;
        for (const ClipboardEntry& entry : (*held)[index]) types.push_back(entry.type);
        return types;
    }
    std::vector<std::string> types = listed(now->types);
    if (index != 0 || types.empty()) return std::nullopt;
    return types;
}

std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type) {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (!now) return std::nullopt;
    if (const auto* held = ours(*now)) {
        if (index >= held->size()) return std::nullopt;
        for (const ClipboardEntry& entry : (*held)[index])
            if (entry.type == type) return entry.data;
        return std::nullopt;
    }
    const std::vector<std::string> types = listed(now->types);
    if (index != 0 || std::find(types.begin(), types.end(), type) == types.end()) return std::nullopt;
    if (state.unresponsiveAt == now->changes) return std::nullopt;
    bool timedOut = false;
    std::optional<Bytes> data = gnome::clipboardRead(mimeName(type), timedOut);
    if (timedOut) state.unresponsiveAt = now->changes;
    return data;
}

// The shell hands another client's data whole, in one reply: the limit is
// applied to what came.
BoundedData clipboardItemDataWithin(std::size_t index, std::string_view type, std::size_t limit) {
    std::optional<Bytes> data = clipboardItemData(index, type);
    if (data && data->size() > limit) return BoundedData{std::nullopt, true};
    return BoundedData{std::move(data), false};
}

std::optional<std::string> clipboardString(std::string_view type) {
    std::optional<std::size_t> count = clipboardItemCount();
    for (std::size_t index = 0; count && index < *count; ++index) {
        if (std::optional<Bytes> data = clipboardItemData(index, type)) return std::string(data->begin(), data->end());
    }
    return std::nullopt;
}

bool clipboardOwnerUnresponsive() {
    if (!state.unresponsiveAt) return false;
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    return now && *state.unresponsiveAt == now->changes;
}

std::optional<ProcessId> clipboardOwnerProcess() {
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (!now || !ours(*now)) return std::nullopt;
    return static_cast<ProcessId>(::getpid());
}

std::optional<bool> ownContentFetched() { return std::nullopt; }

// The shell serves our content itself and tells no request for it: the wait
// after the paste key stays the fixed one.
std::optional<ContentServing> ownContentServing() { return std::nullopt; }

// A write is an act of the bridge: what was kept is read afresh (ReadScope.h).
void clipboardClear() {
    reads::endStretch();
    own({});
}

bool clipboardWriteItems(std::vector<ClipboardItemContent> items) {
    reads::endStretch();
    std::vector<std::vector<ClipboardEntry>> written;
    for (ClipboardItemContent& item : items) written.push_back(std::move(item.entries));
    return own(std::move(written));
}

// The shell's clipboard is reached by calls of their own: the count is
// looked at once more right before them.
bool clipboardReplaceIfUnchanged(std::vector<ClipboardItemContent> items, std::int64_t expectedCount) {
    if (clipboardChangeCount() != expectedCount) return false;
    clipboardClear();
    if (!items.empty()) clipboardWriteItems(std::move(items));
    return true;
}

bool clipboardSetData(const Bytes& data, std::string_view type) {
    reads::endStretch();
    std::vector<std::vector<ClipboardEntry>> items;
    std::optional<gnome::ClipboardState> now = gnome::clipboardState();
    if (now && ours(*now)) items = state.written;
    if (items.empty()) items.emplace_back();
    auto& first = items.front();
    auto held = std::find_if(first.begin(), first.end(), [&](const ClipboardEntry& entry) { return entry.type == type; });
    if (held != first.end())
        held->data = data;
    else
        first.push_back(ClipboardEntry{std::string(type), data});
    return own(std::move(items));
}

bool clipboardSetString(std::string_view text, std::string_view type) {
    return clipboardSetData(Bytes(text.begin(), text.end()), type);
}

// The shell keeps what we wrote after we exit: there is no keeper to run.
std::optional<int> runHelperMode(const std::vector<std::string>&) {
    keeper::noteEntryServesHelperModes();
    return std::nullopt;
}

}  // namespace bridge::platform
