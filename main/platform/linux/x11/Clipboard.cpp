// The clipboard on an X11 desktop: the CLIPBOARD selection.
//
// - Another owner's clipboard is one item, whose types are the selection's
//   targets by their X names, except the ones that describe the transfer
//   rather than the content (TARGETS, TIMESTAMP, MULTIPLE, ...) and GTK's
//   in-process text-buffer target, whose data is a pointer into the
//   application that owns it.
// - Our own content keeps the items as they were written, so that what we
//   read back (a saved clipboard put back) is what we wrote. Other
//   applications see one item: the first item's types, and each later item's
//   types that no earlier item has.
// - The plain-text type is UTF8_STRING, listed under the contract's name; a
//   pasted result (an item with the transient marker) serves the other text
//   targets X applications ask for as well, while content put back serves
//   exactly the targets it was saved with (and TARGETS and TIMESTAMP). The
//   concealed marker is written
//   as the convention clipboard managers honour, x-kde-passwordManagerHint =
//   "secret". The transient marker has no such convention on X and keeps its
//   own name.
// - Reading another owner's data asks the owner for it (a selection
//   conversion, INCR for large data), each request bounded by a timeout; an
//   owner that let one run out is not asked again until the clipboard changes.
// - Writing means owning the selection and serving it: whenever this process
//   handles X events, during run-loop turns, sleeps and the wait for the next
//   request. Every write takes the selection anew, so that clipboard managers
//   see new content.
// - The change count counts owner changes seen through XFixes. A clear counts
//   once, when it is made, and the writes after it while we keep the selection
//   count no more (each takes the selection anew all the same); their
//   notifications are recognised by their timestamps.
// - When the process exits while it owns the clipboard, a clipboard manager
//   takes the content (SAVE_TARGETS); without one the keeper does: the
//   bridge's own executable started anew in the mode clipboardKeeperSwitch
//   names, the content handed over on a pipe, serving it until another owner
//   takes over.
#include "platform/Clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

using x11::Connection;

constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
constexpr std::string_view transientType = "org.nspasteboard.TransientType";

// The mode of the bridge's executable that keeps the clipboard after the
// bridge has gone, named so in its command line (a process list shows what
// it is, not a second bridge).
constexpr std::string_view clipboardKeeperSwitch = "--keep-clipboard";
constexpr std::string_view passwordManagerHint = "x-kde-passwordManagerHint";
constexpr std::string_view utf8String = "UTF8_STRING";

// How long one request to another owner (or one INCR chunk of it) may take.
constexpr double requestTimeout = 0.5;

// Data larger than this is sent in INCR chunks of this size.
constexpr std::size_t chunkSize = 256 * 1024;

// How long a requestor may leave an INCR chunk unread before we give up on it.
constexpr double transferTimeout = 5.0;

// How long the exit waits for a clipboard manager, or for the keeper to own the clipboard.
constexpr double handOverTimeout = 2.0;

// What we serve while we own the selection.
struct Owned {
    bool owning = false;
    Time since = CurrentTime;
    std::vector<std::vector<ClipboardEntry>> items;  // as written, by X target name, in order
    std::vector<ClipboardEntry> entries;             // what is served: the items' types joined
    bool textAliases = false;                        // the text was written as plain text: serve its other names too
    bool fetched = false;                            // someone asked for its data (not only its targets)
};

// The served types of `items`: each type from the first item that has it.
std::vector<ClipboardEntry> joined(const std::vector<std::vector<ClipboardEntry>>& items) {
    std::vector<ClipboardEntry> entries;
    for (const auto& item : items) {
        for (const ClipboardEntry& entry : item) {
            const bool known = std::any_of(entries.begin(), entries.end(),
                                           [&](const ClipboardEntry& held) { return held.type == entry.type; });
            if (!known) entries.push_back(entry);
        }
    }
    return entries;
}

// One INCR transfer to a requestor, a chunk at a time.
struct Transfer {
    Window requestor = 0;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    double lastActivity = 0;
};

// Everything this process knows of the clipboard, for as long as it runs.
struct ClipboardState {
    Owned owned;                     // what we serve while we own the selection
    std::deque<Transfer> transfers;  // INCR transfers to requestors, under way
    std::int64_t changeCount = 0;
    std::deque<Time> ownTimestamps;  // our ownerships whose notification has not come yet
    // The change count at which another owner let a request run out: it is
    // not asked again until the clipboard changes.
    std::optional<std::int64_t> unresponsiveAt;
    bool handOverRegistered = false;  // the exit's hand-over is registered
    bool servingAfterExit = false;    // this is the keeper, which serves after the bridge has gone
    // The program's entry asked for its helper modes, so its executable
    // knows the keeper's; a program that never asked (one that links the
    // backend for itself, a test program) would take the keeper's switch for
    // its own command line and run anew as what it is, and that one again at
    // its exit.
    bool entryServesHelperModes = false;
    // The reply to our latest selection request, and new chunks of an INCR transfer to us.
    std::optional<XSelectionEvent> notified;
    bool newChunk = false;
    // The targets of another owner, for the change count they were read at.
    std::optional<std::pair<std::int64_t, std::optional<std::vector<std::string>>>> listedTargets;
};

ClipboardState state;

// The name a target is listed by: X's UTF-8 text is the contract's plain text.
std::string listedName(std::string xName) {
    if (xName == utf8String) return std::string(plainTextType);
    return xName;
}

std::string xTypeName(std::string_view type) {
    if (type == plainTextType) return std::string(utf8String);
    if (type == concealedType) return std::string(passwordManagerHint);
    return std::string(type);
}

ClipboardEntry xEntry(const ClipboardEntry& entry) {
    if (entry.type == concealedType) return ClipboardEntry{std::string(passwordManagerHint), Bytes{'s', 'e', 'c', 'r', 'e', 't'}};
    return ClipboardEntry{xTypeName(entry.type), entry.data};
}

bool isTransferTarget(const Connection& c, Atom target) {
    const x11::Atoms& a = c.atoms;
    return target == a.targets || target == a.multiple || target == a.timestamp || target == a.saveTargets ||
           target == a.deleteTarget || target == a.insertSelection || target == a.insertProperty ||
           target == a.gtkTextBufferContents;
}

const ClipboardEntry* entryOf(const std::vector<ClipboardEntry>& entries, std::string_view xName) {
    for (const ClipboardEntry& entry : entries)
        if (entry.type == xName) return &entry;
    return nullptr;
}

const ClipboardEntry* ownedEntry(std::string_view xName) { return entryOf(state.owned.entries, xName); }

// The targets we serve: the content's, and the text's other names when it
// was written as plain text.
std::vector<Atom> servedTargets(const Connection& c) {
    std::vector<Atom> targets{c.atoms.targets, c.atoms.timestamp};
    for (const ClipboardEntry& entry : state.owned.entries) targets.push_back(x11::internAtom(entry.type));
    if (state.owned.textAliases && ownedEntry(utf8String)) {
        for (Atom alias : {c.atoms.textPlainUtf8, c.atoms.text})
            if (std::find(targets.begin(), targets.end(), alias) == targets.end()) targets.push_back(alias);
    }
    return targets;
}

// The data we serve for a target, or nothing.
std::optional<std::pair<Atom, const Bytes*>> servedData(const Connection& c, Atom target) {
    const std::string name = x11::atomName(target);
    if (const ClipboardEntry* entry = ownedEntry(name)) return std::make_pair(target, &entry->data);
    if (state.owned.textAliases && (target == c.atoms.textPlainUtf8 || target == c.atoms.text)) {
        if (const ClipboardEntry* text = ownedEntry(utf8String)) return std::make_pair(c.atoms.utf8String, &text->data);
    }
    return std::nullopt;
}

void watchRequestor(const Connection& c, Window requestor, bool watch) {
    XSelectInput(c.display, requestor, watch ? PropertyChangeMask : NoEventMask);
}

// Writes one answer property; false when the requestor's window is gone.
bool answer(const Connection& c, const XSelectionRequestEvent& request, Atom property) {
    x11::ErrorTrap trap;
    if (request.target == c.atoms.targets) {
        const std::vector<Atom> targets = servedTargets(c);
        XChangeProperty(c.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return !trap.failed();
    }
    if (request.target == c.atoms.timestamp) {
        const long since = static_cast<long>(state.owned.since);
        XChangeProperty(c.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
        return !trap.failed();
    }
    const auto data = servedData(c, request.target);
    if (!data) return false;
    const Bytes& bytes = *data->second;
    if (bytes.size() > chunkSize) {
        const long size = static_cast<long>(bytes.size());
        watchRequestor(c, request.requestor, true);
        XChangeProperty(c.display, request.requestor, property, c.atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        if (trap.failed()) return false;
        state.transfers.push_back(Transfer{request.requestor, property, data->first, std::make_shared<const Bytes>(bytes), 0,
                                     x11::monotonicNow()});
        return true;
    }
    XChangeProperty(c.display, request.requestor, property, data->first, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    return !trap.failed();
}

void serveRequest(const Connection& c, const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Requestors of old put no property in their request: the target names it then.
    const Atom property = request.property == None ? request.target : request.property;
    const bool ours = state.owned.owning && request.selection == c.atoms.clipboard &&
                      (request.time == CurrentTime || request.time >= state.owned.since);
    const bool answered = ours && answer(c, request, property);
    if (answered) reply.xselection.property = property;
    // A list of targets or the time of ownership is not yet the content, and
    // neither is a target we do not have (GTK asks for its own first).
    if (answered && request.target != c.atoms.targets && request.target != c.atoms.timestamp)
        state.owned.fetched = true;
    x11::ErrorTrap trap;
    XSendEvent(c.display, request.requestor, False, NoEventMask, &reply);
    trap.failed();
}

// The requestor has taken a chunk (deleted the property): the next one, and
// a last empty one to end the transfer.
void continueTransfer(const Connection& c, const XPropertyEvent& event) {
    for (auto transfer = state.transfers.begin(); transfer != state.transfers.end(); ++transfer) {
        if (transfer->requestor != event.window || transfer->property != event.atom) continue;
        const Bytes& data = *transfer->data;
        const std::size_t length = std::min(chunkSize, data.size() - transfer->offset);
        x11::ErrorTrap trap;
        XChangeProperty(c.display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                        data.data() + transfer->offset, static_cast<int>(length));
        transfer->offset += length;
        transfer->lastActivity = x11::monotonicNow();
        const bool failed = trap.failed();
        if (length == 0 || failed) {
            const Window requestor = transfer->requestor;
            state.transfers.erase(transfer);
            if (std::none_of(state.transfers.begin(), state.transfers.end(), [&](const Transfer& other) { return other.requestor == requestor; }))
                watchRequestor(c, requestor, false);
        }
        return;
    }
}

void dropStaleTransfers() {
    const double now = x11::monotonicNow();
    std::erase_if(state.transfers, [&](const Transfer& transfer) { return now - transfer.lastActivity > transferTimeout; });
}

void ownerChanged(const XFixesSelectionNotifyEvent& event, const Connection& c) {
    if (event.subtype == XFixesSetSelectionOwnerNotify && event.owner == c.window) {
        auto own = std::find(state.ownTimestamps.begin(), state.ownTimestamps.end(), event.selection_timestamp);
        if (own != state.ownTimestamps.end()) {
            state.ownTimestamps.erase(state.ownTimestamps.begin(), own + 1);
            return;
        }
    }
    ++state.changeCount;
}

void handOver();

// Takes the selection for what `state.owned` holds now; a change of the count when
// `change` (a clear, or a write while another owner had it).
bool own(bool change) {
    Connection* c = x11::connection();
    if (!c) return false;
    const std::optional<Time> now = x11::serverTime();
    if (!now) return false;
    XSetSelectionOwner(c->display, c->atoms.clipboard, c->window, *now);
    if (XGetSelectionOwner(c->display, c->atoms.clipboard) != c->window) {
        state.owned.owning = false;
        return false;
    }
    state.owned.owning = true;
    state.owned.since = *now;
    state.ownTimestamps.push_back(*now);
    while (state.ownTimestamps.size() > 16) state.ownTimestamps.pop_front();
    if (change) ++state.changeCount;
    if (!state.handOverRegistered && !state.servingAfterExit) {
        state.handOverRegistered = true;
        std::atexit(handOver);
    }
    return true;
}

// Asks the owner for one target. Answers the property it wrote, an INCR
// transfer's chunks put together; nothing when refused, too slow or gone.
std::optional<x11::Property> convert(Atom target) {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    x11::dispatchPending();
    if (state.unresponsiveAt == state.changeCount) return std::nullopt;
    XDeleteProperty(c->display, c->window, c->atoms.transfer);
    state.notified.reset();
    XConvertSelection(c->display, c->atoms.clipboard, target, c->atoms.transfer, c->window, CurrentTime);
    const bool answered = x11::waitUntil(
        [&] { return state.notified && state.notified->selection == c->atoms.clipboard && state.notified->target == target; },
        x11::monotonicNow() + requestTimeout);
    if (!answered) {
        state.unresponsiveAt = state.changeCount;
        return std::nullopt;
    }
    if (state.notified->property == None) return std::nullopt;
    state.newChunk = false;
    std::optional<x11::Property> reply = x11::readProperty(c->window, c->atoms.transfer, true);
    if (!reply || reply->type != c->atoms.incr) return reply;

    x11::Property whole;
    whole.format = 8;
    while (true) {
        if (!x11::waitUntil([] { return state.newChunk; }, x11::monotonicNow() + requestTimeout)) {
            state.unresponsiveAt = state.changeCount;
            return std::nullopt;
        }
        state.newChunk = false;
        std::optional<x11::Property> chunk = x11::readProperty(c->window, c->atoms.transfer, true);
        if (!chunk) return std::nullopt;
        if (whole.type == None) whole.type = chunk->type;
        if (chunk->bytes.empty() && chunk->longs.empty()) return whole;
        if (chunk->format != 8) return std::nullopt;
        whole.bytes.insert(whole.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
}

bool anotherOwner() {
    Connection* c = x11::connection();
    return c && XGetSelectionOwner(c->display, c->atoms.clipboard) != None;
}

// Another owner's content targets, asked once per change of owner.
std::optional<std::vector<std::string>> otherTargets() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    // The owner changes the server has made so far are counted first: a
    // list kept for the count must not stand for a newer owner's content.
    XSync(c->display, False);
    x11::dispatchPending();
    if (state.listedTargets && state.listedTargets->first == state.changeCount) return state.listedTargets->second;
    std::optional<std::vector<std::string>> names;
    if (auto reply = convert(c->atoms.targets); reply && reply->format == 32) {
        names.emplace();
        for (long item : reply->longs) {
            const Atom target = static_cast<Atom>(item);
            if (target == None || isTransferTarget(*c, target)) continue;
            std::string name = listedName(x11::atomName(target));
            if (!name.empty() && std::find(names->begin(), names->end(), name) == names->end())
                names->push_back(std::move(name));
        }
    }
    state.listedTargets = std::make_pair(state.changeCount, names);
    return names;
}

std::optional<Bytes> otherData(std::string_view xName) {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    const Atom target = x11::internAtom(std::string(xName));
    if (target == None || isTransferTarget(*c, target)) return std::nullopt;
    auto reply = convert(target);
    if (!reply || reply->format != 8) return std::nullopt;
    return Bytes(reply->bytes.begin(), reply->bytes.end());
}

// Sets one type's data on the first item, replacing what it had, and takes
// the selection anew.
bool setEntry(const ClipboardEntry& entry, bool asPlainText) {
    const bool wasOwning = state.owned.owning;
    if (!wasOwning) state.owned = Owned{};
    if (state.owned.items.empty()) state.owned.items.emplace_back();
    std::vector<ClipboardEntry>& first = state.owned.items.front();
    const ClipboardEntry mapped = xEntry(entry);
    auto existing = std::find_if(first.begin(), first.end(),
                                 [&](const ClipboardEntry& held) { return held.type == mapped.type; });
    if (existing != first.end())
        existing->data = mapped.data;
    else
        first.push_back(mapped);
    state.owned.entries = joined(state.owned.items);
    if (asPlainText) state.owned.textAliases = true;
    return own(!wasOwning);
}

// A clipboard manager takes the content; answers whether it said it did.
bool saveWithManager(Connection& c) {
    if (XGetSelectionOwner(c.display, c.atoms.clipboardManager) == None) return false;
    std::vector<Atom> targets;
    for (const ClipboardEntry& entry : state.owned.entries) targets.push_back(x11::internAtom(entry.type));
    XChangeProperty(c.display, c.window, c.atoms.saveProperty, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    state.notified.reset();
    XConvertSelection(c.display, c.atoms.clipboardManager, c.atoms.saveTargets, c.atoms.saveProperty, c.window,
                      state.owned.since);
    const bool answered = x11::waitUntil(
        [&] { return state.notified && state.notified->selection == c.atoms.clipboardManager; },
        x11::monotonicNow() + handOverTimeout);
    return answered && state.notified->property != None;
}

// The content as the keeper reads it from its standard input: whether the
// text's other names are served, then the items, each a count of entries,
// each entry its X name and its data, every length before what it measures.
void putLength(std::string& out, std::uint64_t length) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
}

std::string serialized(const Owned& owned) {
    std::string out;
    out.push_back(owned.textAliases ? 1 : 0);
    putLength(out, owned.items.size());
    for (const auto& item : owned.items) {
        putLength(out, item.size());
        for (const ClipboardEntry& entry : item) {
            putLength(out, entry.type.size());
            out += entry.type;
            putLength(out, entry.data.size());
            out.append(entry.data.begin(), entry.data.end());
        }
    }
    return out;
}

// Reads what serialized wrote; nothing for anything cut short or malformed.
std::optional<Owned> deserialized(std::string_view in) {
    auto length = [&in]() -> std::optional<std::uint64_t> {
        if (in.size() < 8) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
        in.remove_prefix(8);
        return value;
    };
    auto bytes = [&in](std::uint64_t size) -> std::optional<std::string_view> {
        if (in.size() < size) return std::nullopt;
        const std::string_view taken = in.substr(0, static_cast<std::size_t>(size));
        in.remove_prefix(static_cast<std::size_t>(size));
        return taken;
    };
    if (in.empty()) return std::nullopt;
    Owned owned;
    owned.textAliases = in.front() != 0;
    in.remove_prefix(1);
    const auto items = length();
    if (!items || *items > in.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < *items; ++i) {
        const auto entries = length();
        if (!entries || *entries > in.size()) return std::nullopt;
        std::vector<ClipboardEntry>& item = owned.items.emplace_back();
        for (std::uint64_t e = 0; e < *entries; ++e) {
            const auto nameLength = length();
            const auto name = nameLength ? bytes(*nameLength) : std::nullopt;
            const auto dataLength = name ? length() : std::nullopt;
            const auto data = dataLength ? bytes(*dataLength) : std::nullopt;
            if (!data) return std::nullopt;
            item.push_back(ClipboardEntry{std::string(*name), Bytes(data->begin(), data->end())});
        }
    }
    if (!in.empty()) return std::nullopt;
    owned.entries = joined(owned.items);
    return owned;
}

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The keeper: this very executable, started anew (exec, not a copy of this
// process with its threads and connections) in the mode its command line
// names, the content on its standard input; it says it owns the clipboard
// with one byte on its standard output. Until then we keep serving it.
void startKeeper(Connection& c) {
    static const std::string executable = [] {
        char path[4096];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    }();
    if (executable.empty() || !state.entryServesHelperModes) return;
    int content[2];
    int ready[2];
    if (::pipe2(content, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(content[0]);
        ::close(content[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, content[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the host's terminal or process group ending
    // must not end the keeper with us.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string mode(clipboardKeeperSwitch);
    char* argv[] = {const_cast<char*>(executable.c_str()), mode.data(), nullptr};
    XFlush(c.display);
    pid_t keeper = 0;
    const bool started = ::posix_spawn(&keeper, executable.c_str(), &actions, &attributes, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(content[0]);
    ::close(ready[1]);
    if (started) {
        const std::string bytes = serialized(state.owned);
        // The keeper reads all of it before it does anything; meanwhile
        // nobody is kept waiting long for what we serve.
        writeWhole(content[1], bytes);
        ::close(content[1]);
        x11::waitUntil([] { return false; }, x11::monotonicNow() + handOverTimeout, ready[0]);
    } else {
        ::close(content[1]);
    }
    ::close(ready[0]);
}

// At exit: the content must not vanish with us.
void handOver() {
    if (state.servingAfterExit) return;
    Connection* c = x11::connection();
    if (!c) return;
    x11::dispatchPending();
    if (!state.owned.owning || state.owned.entries.empty()) return;
    if (saveWithManager(*c)) return;
    startKeeper(*c);
}

// The owner changes, selection requests and INCR transfers are watched on
// every connection from its opening on.
void startWatch(Connection& c) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(c.display, &eventBase, &errorBase)) return;
    int major = 5;
    int minor = 0;
    XFixesQueryVersion(c.display, &major, &minor);
    c.xfixesEventBase = eventBase;
    XFixesSelectSelectionInput(c.display, c.window, c.atoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
}

void handleEvent(Connection& c, XEvent& event) {
    dropStaleTransfers();
    if (c.xfixesEventBase != 0 && event.type == c.xfixesEventBase + XFixesSelectionNotify) {
        const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (change.selection == c.atoms.clipboard) ownerChanged(change, c);
        return;
    }
    switch (event.type) {
        case SelectionRequest:
            serveRequest(c, event.xselectionrequest);
            break;
        case SelectionClear:
            if (event.xselectionclear.selection == c.atoms.clipboard && event.xselectionclear.window == c.window &&
                event.xselectionclear.time >= state.owned.since)
                state.owned = Owned{};
            break;
        case SelectionNotify:
            state.notified = event.xselection;
            break;
        case PropertyNotify:
            if (event.xproperty.window == c.window) {
                if (event.xproperty.atom == c.atoms.transfer && event.xproperty.state == PropertyNewValue) state.newChunk = true;
            } else if (event.xproperty.state == PropertyDelete) {
                continueTransfer(c, event.xproperty);
            }
            break;
        default:
            break;
    }
}

[[maybe_unused]] const bool watching = (x11::addWatcher({startWatch, handleEvent}), true);

}  // namespace

// Every owner change the server has made until now is counted: the
// notifications of another client's change arrive a moment after it.
std::int64_t clipboardChangeCount() {
    if (Connection* c = x11::connection()) XSync(c->display, False);
    x11::dispatchPending();
    return state.changeCount;
}

std::optional<std::size_t> clipboardItemCount() {
    if (!x11::connection()) return std::nullopt;
    x11::dispatchPending();
    if (state.owned.owning) return state.owned.items.size();
    if (!anotherOwner()) return 0;
    auto targets = otherTargets();
    if (!targets) return std::nullopt;
    return targets->empty() ? 0 : 1;
}

std::optional<std::vector<std::string>> clipboardItemTypes(std::size_t index) {
    if (!x11::connection()) return std::nullopt;
    x11::dispatchPending();
    if (state.owned.owning) {
        if (index >= state.owned.items.size()) return std::nullopt;
        std::vector<std::string> types;
        for (const ClipboardEntry& entry : state.owned.items[index]) types.push_back(listedName(entry.type));
        return types;
    }
    if (index != 0 || !anotherOwner()) return std::nullopt;
    return otherTargets();
}

std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type) {
    if (!x11::connection()) return std::nullopt;
    x11::dispatchPending();
    const std::string xName = xTypeName(type);
    if (state.owned.owning) {
        if (index >= state.owned.items.size()) return std::nullopt;
        const ClipboardEntry* entry = entryOf(state.owned.items[index], xName);
        if (!entry) return std::nullopt;
        return entry->data;
    }
    if (index != 0 || !anotherOwner()) return std::nullopt;
    return otherData(xName);
}

std::optional<std::string> clipboardString(std::string_view type) {
    x11::dispatchPending();
    // The first item that has it; another owner's clipboard is one item.
    const std::size_t items = state.owned.owning ? state.owned.items.size() : 1;
    std::optional<Bytes> data;
    for (std::size_t index = 0; index < items && !data; ++index) data = clipboardItemData(index, type);
    if (!data && type == plainTextType) data = clipboardItemData(0, "text/plain;charset=utf-8");
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<int> runHelperMode(const std::vector<std::string>& arguments) {
    state.entryServesHelperModes = true;
    if (arguments.size() != 1 || arguments.front() != clipboardKeeperSwitch) return std::nullopt;
    std::string input;
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        input.append(chunk, static_cast<std::size_t>(got));
    }
    std::optional<Owned> content = deserialized(input);
    if (!content || content->entries.empty()) return 1;
    state.servingAfterExit = true;
    state.owned = std::move(*content);
    if (!x11::connection() || !own(true)) return 1;
    const char byte = 1;
    writeWhole(1, std::string_view(&byte, 1));
    ::close(1);
    // Until another owner takes the clipboard; then the content is theirs.
    x11::waitUntil([] { return !state.owned.owning; }, std::numeric_limits<double>::infinity());
    return 0;
}

bool clipboardOwnerUnresponsive() {
    x11::dispatchPending();
    return state.unresponsiveAt == state.changeCount;
}

// The owner's window says whose it is with _NET_WM_PID, or its client
// leader's does (GTK owns the clipboard with a hidden window of its own);
// xclip and the like say nothing.
std::optional<ProcessId> clipboardOwnerProcess() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    x11::dispatchPending();
    if (state.owned.owning) return static_cast<ProcessId>(::getpid());
    const Window owner = XGetSelectionOwner(c->display, c->atoms.clipboard);
    if (owner == None) return std::nullopt;
    auto pid = x11::cardinalProperty(owner, c->atoms.netWmPid);
    if (!pid) {
        static const Atom clientLeader = x11::internAtom("WM_CLIENT_LEADER");
        if (auto leader = x11::windowProperty(owner, clientLeader)) pid = x11::cardinalProperty(*leader, c->atoms.netWmPid);
    }
    if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(std::numeric_limits<ProcessId>::max())) return std::nullopt;
    return static_cast<ProcessId>(*pid);
}

std::optional<bool> ownContentFetched() {
    if (!x11::connection()) return std::nullopt;
    x11::dispatchPending();
    if (!state.owned.owning) return std::nullopt;
    return state.owned.fetched;
}

// A write is an act of the bridge: what was kept is read afresh (ReadScope.h).
void clipboardClear() {
    reads::endStretch();
    state.owned = Owned{};
    own(true);
}

bool clipboardWriteItems(const std::vector<ClipboardItemContent>& items) {
    reads::endStretch();
    if (!x11::connection()) return false;
    // The items are kept as written; the selection serves them as one item,
    // the later items' types joining the first's where it lacks them.
    Owned next;
    for (const ClipboardItemContent& item : items) {
        std::vector<ClipboardEntry>& kept = next.items.emplace_back();
        // A pasted result serves the other names applications ask text by;
        // content put back is served with exactly the targets it was saved with.
        const bool pasted = std::any_of(item.entries.begin(), item.entries.end(),
                                        [](const ClipboardEntry& entry) { return entry.type == transientType; });
        for (const ClipboardEntry& entry : item.entries) {
            const ClipboardEntry mapped = xEntry(entry);
            if (!entryOf(kept, mapped.type)) kept.push_back(mapped);
            if (entry.type == plainTextType && pasted) next.textAliases = true;
        }
    }
    next.entries = joined(next.items);
    const bool wasOwning = state.owned.owning;
    state.owned = std::move(next);
    return own(!wasOwning);
}

bool clipboardSetString(std::string_view text, std::string_view type) {
    reads::endStretch();
    if (!x11::connection()) return false;
    return setEntry(ClipboardEntry{std::string(type), Bytes(text.begin(), text.end())}, type == plainTextType);
}

bool clipboardSetData(const Bytes& data, std::string_view type) {
    reads::endStretch();
    if (!x11::connection()) return false;
    return setEntry(ClipboardEntry{std::string(type), data}, type == plainTextType);
}

}  // namespace bridge::platform
