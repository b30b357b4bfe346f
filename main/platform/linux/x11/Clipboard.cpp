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
//   takes the content (SAVE_TARGETS); without one the keeper does
//   (ClipboardKeeper.h), serving it until another owner takes over.
#include "platform/Clipboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/ClipboardKeeper.h"
#include "platform/linux/EndingSignals.h"
#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

using x11::Connection;

constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
constexpr std::string_view transientType = "org.nspasteboard.TransientType";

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
    // What is served: the items' types joined, pointing into `items` (no copy
    // of data that may be large), made anew whenever `items` change.
    std::vector<const ClipboardEntry*> entries;
    bool textAliases = false;                        // the text was written as plain text: serve its other names too
    bool fetched = false;                            // someone asked for its data (not only its targets)
    // Its requests, shared with its INCR transfers, which may end after it was replaced.
    std::shared_ptr<ContentServing> serving = std::make_shared<ContentServing>();

    // Moved, `items` keep their place, and `entries` with them; copied they would not.
    Owned() = default;
    Owned(Owned&&) = default;
    Owned& operator=(Owned&&) = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The served types of `items`: each type from the first item that has it.
std::vector<const ClipboardEntry*> joined(const std::vector<std::vector<ClipboardEntry>>& items) {
    std::vector<const ClipboardEntry*> entries;
    for (const auto& item : items) {
        for (const ClipboardEntry& entry : item) {
            const bool known = std::any_of(entries.begin(), entries.end(),
                                           [&](const ClipboardEntry* held) { return held->type == entry.type; });
            if (!known) entries.push_back(&entry);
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
    std::shared_ptr<ContentServing> serving;  // of the content it carries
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
    // The reply to our latest selection request, and new chunks of an INCR transfer to us.
    std::optional<XSelectionEvent> notified;
    bool newChunk = false;
    // The targets of another owner, for the change count they were read at.
    std::optional<std::pair<std::int64_t, std::optional<std::vector<std::string>>>> listedTargets;
    // The selection's owner as the XFixes notifications tell it, once asked:
    // current whenever the events until now have been read (x11::catchUp).
    std::optional<Window> owner;
    // The property other owners' data comes in (None: the connection's
    // first), and how many transfers to us were given up part way.
    Atom transferProperty = None;
    unsigned abandonedTransfers = 0;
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

ClipboardEntry xEntry(ClipboardEntry entry) {
    if (entry.type == concealedType) return ClipboardEntry{std::string(passwordManagerHint), Bytes{'s', 'e', 'c', 'r', 'e', 't'}};
    return ClipboardEntry{xTypeName(entry.type), std::move(entry.data)};
}

// The property other owners' data comes to us in.
Atom transferProperty(const Connection& c) {
    return state.transferProperty != None ? state.transferProperty : c.atoms.transfer;
}

// A transfer to us given up part way leaves its owner waiting for us to take
// its next chunk, which our next request would take for its own answer: the
// next request comes in another property. A few names in turn: an owner that
// still waits after that many others is long given up by anyone.
void abandonTransfer(const Connection& c) {
    constexpr unsigned names = 8;
    const unsigned next = ++state.abandonedTransfers % names;
    state.transferProperty = next == 0 ? c.atoms.transfer : x11::internAtom("_BRIDGE_TRANSFER_" + std::to_string(next));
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

const ClipboardEntry* ownedEntry(std::string_view xName) {
    for (const ClipboardEntry* entry : state.owned.entries)
        if (entry->type == xName) return entry;
    return nullptr;
}

// The targets we serve: the content's, and the text's other names when it
// was written as plain text.
std::vector<Atom> servedTargets(const Connection& c) {
    std::vector<Atom> targets{c.atoms.targets, c.atoms.timestamp};
    for (const ClipboardEntry* entry : state.owned.entries) targets.push_back(x11::internAtom(entry->type));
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
// The list of targets and the time of ownership are a few words, which fail
// only for a requestor gone, whom no answer reaches: they are not waited
// for (every owner change brings such requests, mid-delivery too).
bool answer(const Connection& c, const XSelectionRequestEvent& request, Atom property) {
    x11::ErrorTrap trap("XChangeProperty(the answer to a selection request)");
    if (request.target == c.atoms.targets) {
        const std::vector<Atom> targets = servedTargets(c);
        XChangeProperty(c.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return true;
    }
    if (request.target == c.atoms.timestamp) {
        const long since = static_cast<long>(state.owned.since);
        XChangeProperty(c.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
        return true;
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
        const double now = x11::monotonicNow();
        state.transfers.push_back(Transfer{request.requestor, property, data->first, std::make_shared<const Bytes>(bytes), 0,
                                     now, state.owned.serving});
        ++state.owned.serving->requestsBegun;
        state.owned.serving->lastActivity = now;
        return true;
    }
    XChangeProperty(c.display, request.requestor, property, data->first, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    if (trap.failed()) return false;
    ContentServing& serving = *state.owned.serving;
    ++serving.requestsBegun;
    ++serving.requestsServed;
    serving.lastActivity = x11::monotonicNow();
    return true;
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
    // An application between two reads of the text asks for the targets meanwhile
    // (Chromium does, for 20 to 40 ms): it is not done with the clipboard yet.
    if (answered && request.target == c.atoms.targets) state.owned.serving->lastActivity = x11::monotonicNow();
    // Not waited for: nothing follows from whether the requestor got it, and
    // an error (a requestor gone) is told when it arrives.
    XSendEvent(c.display, request.requestor, False, NoEventMask, &reply);
    XFlush(c.display);
}

// The requestor has taken a chunk (deleted the property): the next one, and
// a last empty one to end the transfer.
void continueTransfer(const Connection& c, const XPropertyEvent& event) {
    for (auto transfer = state.transfers.begin(); transfer != state.transfers.end(); ++transfer) {
        if (transfer->requestor != event.window || transfer->property != event.atom) continue;
        const Bytes& data = *transfer->data;
        const std::size_t length = std::min(chunkSize, data.size() - transfer->offset);
        x11::ErrorTrap trap("XChangeProperty(INCR chunk)");
        XChangeProperty(c.display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                        data.data() + transfer->offset, static_cast<int>(length));
        transfer->offset += length;
        transfer->lastActivity = x11::monotonicNow();
        const bool failed = trap.failed();
        if (length == 0 && !failed) {
            ++transfer->serving->requestsServed;
            transfer->serving->lastActivity = transfer->lastActivity;
        }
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
    if (state.owner) state.owner = event.subtype == XFixesSetSelectionOwnerNotify ? event.owner : None;
    // Another client's take at a later time than ours: we do not own it,
    // whether ours came first (a SelectionClear says so too) or was refused.
    if (event.subtype == XFixesSetSelectionOwnerNotify && event.owner != c.window && state.owned.owning &&
        event.selection_timestamp > state.owned.since)
        state.owned = Owned{};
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
// `change` (a clear, or a write while another owner had it). Unless
// `confirmed`, the server is not asked whether the take held: a client that
// took the selection after us (or before, at a later time, so that ours was
// refused) shows in the events, which end our ownership when they are read.
// The take is at the server's time now, or `at`, taken earlier.
bool own(bool change, bool confirmed = true, std::optional<Time> at = std::nullopt) {
    Connection* c = x11::connection();
    if (!c) return false;
    const std::optional<Time> now = at ? at : x11::serverTime();
    if (!now) return false;
    XSetSelectionOwner(c->display, c->atoms.clipboard, c->window, *now);
    if (!confirmed) {
        XFlush(c->display);
    } else if (XGetSelectionOwner(c->display, c->atoms.clipboard) != c->window) {
        failures::report(failures::Failure{"XSetSelectionOwner(CLIPBOARD)", 0, "another client owns it after ours"});
        state.owned.owning = false;
        return false;
    } else {
        x11::replied();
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

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The failed conversion of one target, named as it was asked.
void reportConversion(Atom target, std::string detail) {
    if (!failures::enabled()) return;
    failures::report(failures::Failure{"XConvertSelection(CLIPBOARD, " + x11::atomName(target) + ")", 0, std::move(detail)});
}

// What an owner answered for one target: the property it wrote, an INCR
// transfer's chunks put together, or nothing (refused, too slow, gone, or
// more than the limit: `tooLarge`).
struct Converted {
    std::optional<x11::Property> reply;
    bool tooLarge = false;
};

// Asks the owner for one target, taking at most `limit` bytes of it: an INCR
// transfer that announces more, or brings more, is given up there.
Converted convert(Atom target, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Connection* c = x11::connection();
    if (!c) return {};
    x11::dispatchPending();
    if (state.unresponsiveAt == state.changeCount) return {};
    // The owner asked is the one of this count: one that takes over while
    // the request runs out is not the one that let it.
    const std::int64_t askedAt = state.changeCount;
    const Atom property = transferProperty(*c);
    XDeleteProperty(c->display, c->window, property);
    state.notified.reset();
    XConvertSelection(c->display, c->atoms.clipboard, target, property, c->window, CurrentTime);
    const bool answered = x11::waitUntil(
        [&] { return state.notified && state.notified->selection == c->atoms.clipboard && state.notified->target == target; },
        x11::monotonicNow() + requestTimeout);
    if (!answered) {
        reportConversion(target, "the owner did not answer within " + secondsText(requestTimeout));
        state.unresponsiveAt = askedAt;
        return {};
    }
    if (state.notified->property == None) {
        reportConversion(target, "the owner refused it");
        return {};
    }
    state.newChunk = false;
    std::optional<x11::Property> reply = x11::readProperty(c->window, property, true);
    if (!reply) reportConversion(target, "the owner wrote no property");
    // One property comes whole (the server takes no larger request than
    // some 16 MiB); past the limit it is not kept.
    if (reply && reply->bytes.size() > limit) return {std::nullopt, true};
    if (!reply || reply->type != c->atoms.incr) return {std::move(reply), false};

    // The INCR property holds a lower bound of the size: past the limit the
    // transfer is given up before its first chunk, and otherwise it is room
    // enough for all but the last few chunks.
    const std::size_t announced =
        reply->format == 32 && !reply->longs.empty() ? static_cast<std::size_t>(reply->longs.front()) : 0;
    if (announced > limit) {
        abandonTransfer(*c);
        return {std::nullopt, true};
    }
    x11::Property whole;
    whole.format = 8;
    whole.bytes.reserve(announced);
    while (true) {
        if (!x11::waitUntil([] { return state.newChunk; }, x11::monotonicNow() + requestTimeout)) {
            reportConversion(target, "no INCR chunk within " + secondsText(requestTimeout) + " after " +
                                         std::to_string(whole.bytes.size()) + " bytes");
            state.unresponsiveAt = askedAt;
            abandonTransfer(*c);
            return {};
        }
        state.newChunk = false;
        std::optional<x11::Property> chunk = x11::readProperty(c->window, property, true);
        if (!chunk) {
            reportConversion(target, "an INCR chunk was announced but not there");
            abandonTransfer(*c);
            return {};
        }
        if (whole.type == None) whole.type = chunk->type;
        if (chunk->bytes.empty() && chunk->longs.empty()) return {std::move(whole), false};
        if (chunk->format != 8) {
            reportConversion(target, "an INCR chunk of format " + std::to_string(chunk->format));
            abandonTransfer(*c);
            return {};
        }
        if (chunk->bytes.size() > limit - whole.bytes.size()) {
            abandonTransfer(*c);
            return {std::nullopt, true};
        }
        whole.bytes.insert(whole.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
}

// Asked of the server once; from then on the notifications tell, read up
// to this stretch of reads.
bool anotherOwner() {
    Connection* c = x11::connection();
    if (!c) return false;
    if (state.owner && c->xfixesEventBase != 0) {
        x11::catchUp();
        return *state.owner != None;
    }
    const Window owner = XGetSelectionOwner(c->display, c->atoms.clipboard);
    x11::replied();
    if (c->xfixesEventBase != 0) state.owner = owner;
    // Notifications sent before the answer follow it and end where it stands.
    x11::dispatchPending();
    return owner != None;
}

// Another owner's content targets, asked once per change of owner.
std::optional<std::vector<std::string>> otherTargets() {
    Connection* c = x11::connection();
    if (!c) return std::nullopt;
    // The owner changes the server has made so far are counted first: a
    // list kept for the count must not stand for a newer owner's content.
    x11::catchUp();
    if (state.listedTargets && state.listedTargets->first == state.changeCount) return state.listedTargets->second;
    std::optional<std::vector<std::string>> names;
    if (auto reply = convert(c->atoms.targets).reply; reply && reply->format == 32) {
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

BoundedData otherData(std::string_view xName, std::size_t limit) {
    Connection* c = x11::connection();
    if (!c) return {};
    const Atom target = x11::internAtom(std::string(xName));
    if (target == None || isTransferTarget(*c, target)) return {};
    Converted converted = convert(target, limit);
    if (converted.tooLarge) return {std::nullopt, true};
    if (!converted.reply || converted.reply->format != 8) return {};
    return {std::move(converted.reply->bytes), false};
}

// Sets one type's data on the first item, replacing what it had, and takes
// the selection anew.
bool setEntry(ClipboardEntry entry, bool asPlainText) {
    const bool wasOwning = state.owned.owning;
    if (!wasOwning) state.owned = Owned{};
    if (state.owned.items.empty()) state.owned.items.emplace_back();
    std::vector<ClipboardEntry>& first = state.owned.items.front();
    ClipboardEntry mapped = xEntry(std::move(entry));
    auto existing = std::find_if(first.begin(), first.end(),
                                 [&](const ClipboardEntry& held) { return held.type == mapped.type; });
    if (existing != first.end())
        existing->data = std::move(mapped.data);
    else
        first.push_back(std::move(mapped));
    state.owned.entries = joined(state.owned.items);
    if (asPlainText) state.owned.textAliases = true;
    return own(!wasOwning);
}

// A clipboard manager takes the content; answers whether it said it did.
bool saveWithManager(Connection& c) {
    if (XGetSelectionOwner(c.display, c.atoms.clipboardManager) == None) return false;
    std::vector<Atom> targets;
    for (const ClipboardEntry* entry : state.owned.entries) targets.push_back(x11::internAtom(entry->type));
    XChangeProperty(c.display, c.window, c.atoms.saveProperty, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    state.notified.reset();
    XConvertSelection(c.display, c.atoms.clipboardManager, c.atoms.saveTargets, c.atoms.saveProperty, c.window,
                      state.owned.since);
    const bool answered = x11::waitUntil(
        [&] { return state.notified && state.notified->selection == c.atoms.clipboardManager; },
        x11::monotonicNow() + handOverTimeout);
    if (!answered || state.notified->property == None)
        failures::report(failures::Failure{"XConvertSelection(CLIPBOARD_MANAGER, SAVE_TARGETS)", 0,
                                           answered ? "the clipboard manager refused it"
                                                    : "the clipboard manager did not answer within " +
                                                          secondsText(handOverTimeout)});
    return answered && state.notified->property != None;
}

// The keeper (ClipboardKeeper.h) takes the items as written and whether the
// text's other names are served; it says it owns the clipboard with one byte
// on `ready`. Until then we keep serving it.
// Answers whether it said so in time.
bool awaitKeeper(std::optional<int> ready) {
    if (!ready) return false;
    x11::waitUntil([] { return false; }, x11::monotonicNow() + handOverTimeout, *ready);
    char byte = 0;
    const bool serving = ::read(*ready, &byte, 1) == 1;
    ::close(*ready);
    return serving;
}

keeper::Content ownedContent() { return keeper::Content{state.owned.textAliases, state.owned.items}; }

bool startKeeper(Connection& c) {
    XFlush(c.display);
    return awaitKeeper(keeper::start(ownedContent()));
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

}  // namespace

// The keeper takes the content at once, not at our exit: a bridge killed
// (SIGKILL, a crash) after its restore gets no exit to hand anything over.
// A clipboard manager is not asked here: one takes the content when its
// owner goes, and that may be the user's only copy meanwhile.
bool handClipboardOver() {
    Connection* c = x11::connection();
    if (!c || state.servingAfterExit) return false;
    x11::dispatchPending();
    if (!state.owned.owning || state.owned.entries.empty()) return false;
    // The keeper that stood by with the saved items takes over, when they are
    // what was restored; it has started already.
    XFlush(c->display);
    const bool standingBy = keeper::standingBy(ownedContent());
    if (!standingBy) keeper::letGo();
    if (!awaitKeeper(standingBy ? keeper::takeOver() : keeper::start(ownedContent()))) return false;
    // The keeper's ownership is counted and our content dropped before the
    // caller looks again.
    XSync(c->display, False);
    x11::dispatchPending();
    return true;
}

namespace {

// The owner changes, selection requests and INCR transfers are watched on
// every connection from its opening on.
void startWatch(Connection& c) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(c.display, &eventBase, &errorBase)) {
        // Without it no change of the clipboard's owner is seen.
        failures::report(failures::Failure{"XFixesQueryExtension", 0, "the X server has no XFIXES"});
        return;
    }
    int major = 5;
    int minor = 0;
    XFixesQueryVersion(c.display, &major, &minor);
    c.xfixesEventBase = eventBase;
    // Whatever was known of the owner came over another connection.
    state.owner.reset();
    state.transferProperty = None;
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
                if (event.xproperty.atom == transferProperty(c) && event.xproperty.state == PropertyNewValue)
                    state.newChunk = true;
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
    x11::sync();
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

BoundedData clipboardItemDataWithin(std::size_t index, std::string_view type, std::size_t limit) {
    if (!x11::connection()) return {};
    x11::dispatchPending();
    const std::string xName = xTypeName(type);
    if (state.owned.owning) {
        if (index >= state.owned.items.size()) return {};
        const ClipboardEntry* entry = entryOf(state.owned.items[index], xName);
        if (!entry) return {};
        if (entry->data.size() > limit) return {std::nullopt, true};
        return {entry->data, false};
    }
    if (index != 0 || !anotherOwner()) return {};
    return otherData(xName, limit);
}

std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type) {
    return clipboardItemDataWithin(index, type, std::numeric_limits<std::size_t>::max()).data;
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

namespace {

// A keeper that stands by: until the bridge's order, or its end. After an end
// without an order the saved items go back only onto a clipboard that nobody
// owns (the bridge's content went with it, or it had cleared the clipboard);
// another writer's content, or the user's own still there, stays. Answers
// whether to serve the items now.
bool neededAfterStandby(const keeper::Standby& standby) {
    Connection* c = x11::connection();
    if (!c) return false;
    x11::waitUntil([] { return false; }, std::numeric_limits<double>::infinity(), keeper::orderDescriptor);
    const keeper::Order order = keeper::order();
    if (order != keeper::Order::bridgeGone) return order == keeper::Order::takeOver;
    keeper::awaitEnd(standby);
    // The server may not have handled the end of the bridge's connection
    // yet: the bridge's window owns the selection until it has.
    const Window bridgeWindow = static_cast<Window>(std::strtoul(standby.owner.c_str(), nullptr, 10));
    Window owner = XGetSelectionOwner(c->display, c->atoms.clipboard);
    for (int look = 0; owner != None && owner == bridgeWindow && look < 100; ++look) {
        x11::waitUntil(nullptr, x11::monotonicNow() + 0.01);
        owner = XGetSelectionOwner(c->display, c->atoms.clipboard);
    }
    return owner == None;
}

}  // namespace

std::optional<int> runHelperMode(const std::vector<std::string>& arguments) {
    keeper::noteEntryServesHelperModes();
    const std::optional<keeper::Standby> standby = keeper::standbyOf(arguments);
    if (!standby && (arguments.size() != 1 || arguments.front() != keeper::keeperSwitch)) {
        // The bridge's first moments: an ending signal from here on is noted
        // and acted on at the wait for a request, never the default death.
        endingSignals::take();
        return std::nullopt;
    }
    std::optional<keeper::Content> content = keeper::received();
    if (!content) return 1;
    Owned kept;
    kept.textAliases = content->textAliases;
    kept.items = std::move(content->items);
    kept.entries = joined(kept.items);
    if (kept.entries.empty()) return 1;
    state.servingAfterExit = true;
    if (!x11::connection()) return 1;
    if (standby && !neededAfterStandby(*standby)) return 0;
    state.owned = std::move(kept);
    if (!own(true)) return 1;
    keeper::tellServing();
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
// A window may name its process (_NET_WM_PID), and most do.
bool clipboardOwnersNamed() { return true; }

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

std::optional<ContentServing> ownContentServing() {
    if (!x11::connection()) return std::nullopt;
    x11::dispatchPending();
    if (!state.owned.owning) return std::nullopt;
    return *state.owned.serving;
}

// A write is an act of the bridge: what was kept is read afresh (ReadScope.h).
// A clear is followed by a write most often, which asks whether its own
// take held; a clear alone learns it from the events.
void clipboardClear() {
    reads::endStretch();
    state.owned = Owned{};
    own(true, false);
}

namespace {

// The items as we keep them, written; the selection serves them as one
// item, the later items' types joining the first's where it lacks them.
Owned ownedOf(std::vector<ClipboardItemContent> items) {
    Owned next;
    for (ClipboardItemContent& item : items) {
        std::vector<ClipboardEntry>& kept = next.items.emplace_back();
        // A pasted result serves the other names applications ask text by;
        // content put back is served with exactly the targets it was saved with.
        const bool pasted = std::any_of(item.entries.begin(), item.entries.end(),
                                        [](const ClipboardEntry& entry) { return entry.type == transientType; });
        for (ClipboardEntry& entry : item.entries) {
            if (entry.type == plainTextType && pasted) next.textAliases = true;
            ClipboardEntry mapped = xEntry(std::move(entry));
            if (!entryOf(kept, mapped.type)) kept.push_back(std::move(mapped));
        }
    }
    next.entries = joined(next.items);
    return next;
}

}  // namespace

bool clipboardWriteItems(std::vector<ClipboardItemContent> items) {
    reads::endStretch();
    if (!x11::connection()) return false;
    Owned next = ownedOf(std::move(items));
    const bool wasOwning = state.owned.owning;
    state.owned = std::move(next);
    return own(!wasOwning);
}

// One take of the selection for the clear and the write together, dated just
// before a server time read ahead of the last look at the count. A client's
// take that the look does not see comes after that time, dated by the server
// later than ours, and the server keeps the later take: ours has no effect.
// What is left is a take dated earlier (by an older event of its own) that
// comes between the look and ours, a round trip.
bool clipboardReplaceIfUnchanged(std::vector<ClipboardItemContent> items, std::int64_t expectedCount) {
    reads::endStretch();
    if (!x11::connection()) return false;
    const std::optional<Time> now = x11::serverTime();
    if (!now || clipboardChangeCount() != expectedCount) return false;
    state.owned = ownedOf(std::move(items));
    return own(true, true, *now > 0 ? *now - 1 : *now);
}

// Held as written, so that the keeper standing by holds what the restore
// writes.
void holdSavedClipboard(const std::vector<ClipboardItemContent>& items) {
    Connection* c = x11::connection();
    if (!c || state.servingAfterExit) return;
    Owned saved = ownedOf(items);
    if (saved.entries.empty()) {
        keeper::letGo();
        return;
    }
    keeper::standBy(keeper::Content{saved.textAliases, std::move(saved.items)}, std::to_string(c->window));
}

void letSavedClipboardGo() { keeper::letGo(); }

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
