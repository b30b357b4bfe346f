// The clipboard on a desktop whose compositor offers data-control (wlroots
// compositors, KWin): the seat's selection through the data-control
// protocol, which reads and writes it without keyboard focus.
//
// - Another client's clipboard is one item, whose types are the offer's MIME
//   types, except SAVE_TARGETS (asked for, it answers nothing, and the read
//   runs out) and GTK's in-process text-buffer type (a pointer into the
//   application that copied), as on X11. "text/plain;charset=utf-8" is listed
//   as the contract's plain text.
// - Our own content keeps the items as they were written; other clients see
//   one item, the first item's types and each later item's types that no
//   earlier item has. Plain text is offered under the other text types too.
// - The change count counts the selection events that reach our device,
//   except the echo of our own change: each set_selection of ours is followed
//   by a round trip, during which the first selection event is its echo (none
//   comes when the selection was empty already and we empty it). Another
//   client that replaced us meanwhile shows in our source's "cancelled" and in
//   an event of its own. A clear counts once when it is made; our writes
//   after it count no more.
// - Reading another client's data is a pipe it writes into, bounded by a
//   timeout; a client that let one run out is not asked again until the
//   clipboard changes. The owner's end of the pipe blocks, as any program
//   expects of a pipe; only our end does not.
// - The pipe's end is the item's end only while the owner's selection
//   stands: a writer that dies ends the pipe too. So after the end a round
//   trip lets the compositor tell what it knows, and a selection that changed
//   meanwhile makes the read answer nothing. Replaced by another client, the
//   content is read afresh by whoever reads it next; emptied (a client's
//   selection goes with it when it goes away, or it was cleared), the content
//   is lost, and its owner counts as unresponsive for the rest of the request,
//   so that no save takes a part of an item for the whole. An owner that dies
//   after that round trip is not told from one that finished: its end shows
//   as the clipboard's change.
// - Writing makes a source and serves its "send" requests whenever the
//   connection is served (run-loop turns, sleeps, the wait for the next
//   request), large data a chunk at a time as the reader takes it.
// - A restore hands the user's items to the keeper (ClipboardKeeper.h) at
//   once, and the process that exits while it owns the clipboard hands it
//   what it owns: the keeper takes the same items, offers exactly the types
//   we offered and serves them until another client replaces it. Without
//   that, the clipboard would empty with us, killed or not.
#include "platform/Clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/Process.h"
#include "platform/linux/Clock.h"
#include "platform/linux/ClipboardKeeper.h"
#include "platform/linux/EndingSignals.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/Failures.h"
#include "platform/linux/datacontrol/Wayland.h"

namespace bridge::platform {

namespace {

using wayland::Connection;

constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
constexpr std::string_view passwordManagerHint = "x-kde-passwordManagerHint";
constexpr std::string_view utf8Text = "text/plain;charset=utf-8";
// The other names plain text is asked for by.
constexpr std::string_view textAliasNames[] = {"UTF8_STRING", "TEXT", "STRING", "text/plain"};
// Types that are no content: left out of what another client offers.
constexpr std::string_view unlisted[] = {"SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE",
                                         "GTK_TEXT_BUFFER_CONTENTS"};

// How long one read of another client's data may take.
constexpr double readTimeout = 0.5;
// How long a reader may leave our data unread before we give up on it.
constexpr double transferTimeout = 5.0;
// How long the exit waits for the keeper to take the clipboard.
constexpr double handOverTimeout = 2.0;

// Another client's offer: its MIME types as announced.
struct Offer {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> types;
};

// One write of our data to a reader, as far as it has taken it.
struct Transfer {
    int fd = -1;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    double lastActivity = 0;
    std::shared_ptr<ContentServing> serving;  // of the content it carries
};

using Items = std::vector<std::vector<ClipboardEntry>>;

// What we offer while our source is the selection.
struct Owned {
    zwlr_data_control_source_v1* source = nullptr;
    // As written, by MIME type; shared with what is served, which points into
    // them (no copy of data that may be large) and may outlive them here.
    std::shared_ptr<const Items> items = std::make_shared<const Items>();
    std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> served;
    bool fetched = false;  // a client asked for the data of one of its types
    // Its requests, shared with its transfers, which may end after it was replaced.
    std::shared_ptr<ContentServing> serving = std::make_shared<ContentServing>();
};

// Everything this process knows of the clipboard, for as long as it runs.
struct ClipboardState {
    zwlr_data_control_device_v1* device = nullptr;     // the seat's, made when the connection opens
    std::vector<std::unique_ptr<Offer>> introduced;  // offers announced, not yet made the selection
    std::unique_ptr<Offer> current;                  // another client's selection, when it is theirs
    Owned owned;                                     // what we serve while our source is the selection
    std::deque<Transfer> transfers;                  // writes of our data to readers, under way
    std::int64_t changeCount = 0;
    // The device's first selection event, the clipboard as it was before us,
    // has not come yet: it is no change.
    bool firstSelectionPending = false;
    // A set_selection of ours was sent and its round trip is not over.
    bool echoPending = false;
    // The change count at which another client let a read run out: it is not
    // asked again until the clipboard changes.
    std::optional<std::int64_t> unresponsiveAt;
    // A read that the owner's selection did not outlast, with the clipboard
    // emptied (the owner went away): the change count after it and the
    // request it happened in. The content is lost, not merely changed.
    std::optional<std::pair<std::int64_t, std::optional<std::uint64_t>>> lostAt;
    bool handOverRegistered = false;  // the exit's hand-over is registered
    bool servingAfterExit = false;    // this is the keeper, which serves after the bridge has gone
};

ClipboardState state;

double now() { return clocks::seconds(CLOCK_MONOTONIC); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string listedName(const std::string& mime) { return mime == utf8Text ? std::string(plainTextType) : mime; }
std::string mimeName(std::string_view type) {
    if (type == plainTextType) return std::string(utf8Text);
    if (type == concealedType) return std::string(passwordManagerHint);
    return std::string(type);
}

// --- other clients' offers

void offered(void* data, zwlr_data_control_offer_v1*, const char* mime) {
    static_cast<Offer*>(data)->types.emplace_back(mime);
}
const zwlr_data_control_offer_v1_listener offerListener{offered};

void dataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto announced = std::make_unique<Offer>();
    announced->offer = offer;
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, announced.get());
    state.introduced.push_back(std::move(announced));
}

std::unique_ptr<Offer> takeIntroduced(zwlr_data_control_offer_v1* offer) {
    for (auto it = state.introduced.begin(); it != state.introduced.end(); ++it) {
        if ((*it)->offer == offer) {
            std::unique_ptr<Offer> found = std::move(*it);
            state.introduced.erase(it);
            return found;
        }
    }
    return nullptr;
}

void forget(std::unique_ptr<Offer>& offer) {
    if (offer && offer->offer) zwlr_data_control_offer_v1_destroy(offer->offer);
    offer.reset();
}

void selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    std::unique_ptr<Offer> incoming = offer ? takeIntroduced(offer) : nullptr;
    forget(state.current);
    if (state.firstSelectionPending) {
        state.firstSelectionPending = false;
        state.current = std::move(incoming);
        return;
    }
    if (state.echoPending) {
        // The echo of our own change: its offer is our own source.
        state.echoPending = false;
        forget(incoming);
        return;
    }
    ++state.changeCount;
    state.unresponsiveAt.reset();
    state.current = std::move(incoming);
}

void primarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    std::unique_ptr<Offer> unused = takeIntroduced(offer);
    forget(unused);
}

void finished(void*, zwlr_data_control_device_v1*) {}

const zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished, primarySelection};

// --- our source

// Writes to each reader what its pipe takes now; a reader gone or too slow is
// given up.
void serveTransfers() {
    const double time = now();
    for (auto it = state.transfers.begin(); it != state.transfers.end();) {
        Transfer& transfer = *it;
        bool done = false;
        for (;;) {
            if (transfer.offset >= transfer.data->size()) {
                ++transfer.serving->requestsServed;
                transfer.serving->lastActivity = time;
                done = true;
                break;
            }
            const ssize_t wrote = ::write(transfer.fd, transfer.data->data() + transfer.offset,
                                          transfer.data->size() - transfer.offset);
            if (wrote > 0) {
                transfer.offset += std::size_t(wrote);
                transfer.lastActivity = time;
                continue;
            }
            if (wrote < 0 && errno == EINTR) continue;
            // A full pipe waits for the reader; a reader gone or too slow is given up.
            done = !(wrote < 0 && errno == EAGAIN) || time - transfer.lastActivity > transferTimeout;
            break;
        }
        if (done) {
            ::close(transfer.fd);
            it = state.transfers.erase(it);
        } else {
            ++it;
        }
    }
}

void startTransfer(int fd, std::shared_ptr<const Bytes> data) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const double time = now();
    ++state.owned.serving->requestsBegun;
    state.owned.serving->lastActivity = time;
    state.transfers.push_back(Transfer{fd, std::move(data), 0, time, state.owned.serving});
    serveTransfers();
}

void send(void*, zwlr_data_control_source_v1* source, const char* mime, int fd) {
    if (source != state.owned.source) {
        ::close(fd);
        return;
    }
    for (const auto& [type, data] : state.owned.served) {
        if (type == mime) {
            state.owned.fetched = true;
            startTransfer(fd, data);
            return;
        }
    }
    ::close(fd);
}

void cancelled(void*, zwlr_data_control_source_v1* source) {
    // Another client replaced us (its selection event counts the change).
    if (source == state.owned.source) {
        state.owned = Owned{};
    }
    zwlr_data_control_source_v1_destroy(source);
}

const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

// The connection with our device, served, or nothing.
Connection* device() {
    Connection* c = wayland::connection();
    if (!c || !state.device) return nullptr;
    wayland::serve();
    return c;
}

void handOverAtExit();

// Sets the selection to our source (or empties it), waiting for the echo.
bool setSelection(zwlr_data_control_source_v1* source) {
    state.echoPending = true;
    zwlr_data_control_device_v1_set_selection(state.device, source);
    const bool done = wayland::roundTrip();
    state.echoPending = false;
    return done;
}

// What `items` offer: each MIME type from the first item that has it, plain
// text under its other names too (`textAliases`) where no earlier entry has them.
std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> servedOf(const std::shared_ptr<const Items>& items,
                                                                           bool textAliases) {
    std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> served;
    auto known = [&](std::string_view mime) {
        return std::any_of(served.begin(), served.end(), [&](const auto& held) { return held.first == mime; });
    };
    for (const auto& item : *items) {
        for (const ClipboardEntry& entry : item) {
            const std::string mime = mimeName(entry.type);
            if (known(mime)) continue;
            const std::shared_ptr<const Bytes> data(items, &entry.data);
            served.emplace_back(mime, data);
            if (entry.type != plainTextType || !textAliases) continue;
            for (std::string_view alias : textAliasNames) {
                if (!known(alias)) served.emplace_back(std::string(alias), data);
            }
        }
    }
    return served;
}

// A source that offers `items`, not yet the selection.
Owned sourceOf(Connection& c, Items items, bool textAliases) {
    Owned next;
    next.items = std::make_shared<const Items>(std::move(items));
    next.served = servedOf(next.items, textAliases);
    next.source = zwlr_data_control_manager_v1_create_data_source(c.dataControl);
    zwlr_data_control_source_v1_add_listener(next.source, &sourceListener, nullptr);
    for (const auto& served : next.served) zwlr_data_control_source_v1_offer(next.source, served.first.c_str());
    return next;
}

// Makes `next` the selection; answers whether the request went out.
bool install(Owned next) {
    // The source we leave is cancelled by the compositor; its data stays served
    // meanwhile to whoever already asked.
    state.owned = std::move(next);
    if (!state.handOverRegistered && !state.servingAfterExit) {
        state.handOverRegistered = true;
        std::atexit(handOverAtExit);
    }
    return setSelection(state.owned.source);
}

// Makes `items` the selection; answers whether the request went out.
bool own(Items items, bool textAliases = true) {
    Connection* c = device();
    if (!c) return false;
    return install(sourceOf(*c, std::move(items), textAliases));
}

// --- reading another client's data

// Another client's data of one type, read to its end unless more than
// `limit` bytes come: the read is then given up (the writer sees its pipe
// closed, as when any reader has had enough) and nothing of it is kept.
BoundedData receive(const std::string& mime, std::size_t limit) {
    if (!state.current || !state.current->offer) return {};
    if (state.unresponsiveAt && *state.unresponsiveAt == state.changeCount) return {};
    const std::string call = "zwlr_data_control_offer_v1.receive(" + mime + ")";
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        failures::reportErrno("pipe2", errno);
        return {};
    }
    // Only our end waits for nothing: the owner's end is an ordinary pipe,
    // which a program writes to until all is written.
    ::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
    const std::int64_t readAt = state.changeCount;
    zwlr_data_control_offer_v1_receive(state.current->offer, mime.c_str(), pipe[1]);
    ::close(pipe[1]);
    wl_display_flush(wayland::connection()->display);
    Bytes data;
    bool ended = false;
    double deadline = now() + readTimeout;
    while (!ended) {
        const double left = deadline - now();
        if (left <= 0) break;
        std::vector<pollfd> waiting = wayland::waitSet({{pipe[0], POLLIN, 0}});
        if (::poll(waiting.data(), waiting.size(), std::max(1, int(left * 1000))) < 0 && errno != EINTR) {
            failures::reportErrno("poll", errno);
            ::close(pipe[0]);
            return {};
        }
        if (std::any_of(waiting.begin() + 1, waiting.end(), [](const pollfd& fd) { return fd.revents != 0; }))
            wayland::serve();
        for (;;) {
            std::uint8_t chunk[65536];
            const ssize_t got = ::read(pipe[0], chunk, sizeof chunk);
            // Checked before the data grows: what is kept never passes the limit.
            if (got > 0 && std::size_t(got) > limit - data.size()) {
                ::close(pipe[0]);
                return {std::nullopt, true};
            }
            if (got > 0) {
                data.insert(data.end(), chunk, chunk + got);
                // A client still writing keeps the read alive.
                deadline = now() + readTimeout;
                continue;
            }
            if (got == 0) ended = true;
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                failures::reportErrno("read(" + call + ")", errno);
                ::close(pipe[0]);
                return {};
            }
            break;
        }
    }
    ::close(pipe[0]);
    if (!ended) {
        failures::report({call, 0, "no end of the data in " + secondsText(readTimeout)});
        state.unresponsiveAt = state.changeCount;
        return {};
    }
    // The pipe ends as well when its writer dies. What the compositor knows
    // by now of the owner shows after a round trip: a selection that still
    // stands was written whole.
    if (!wayland::roundTrip()) return {};
    if (state.changeCount != readAt) {
        failures::report({call, 0,
                          "the selection changed before its end was confirmed (" + std::to_string(data.size()) +
                              " bytes read)"});
        if (!state.current) state.lostAt = std::make_pair(state.changeCount, reads::currentRequest());
        return {};
    }
    return {std::move(data), false};
}

std::optional<std::vector<std::string>> theirTypes() {
    if (!state.current) return std::nullopt;
    std::vector<std::string> types;
    for (const std::string& mime : state.current->types) {
        if (std::find(std::begin(unlisted), std::end(unlisted), mime) != std::end(unlisted)) continue;
        const std::string name = listedName(mime);
        if (std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
    }
    return types;
}

// --- the hand-over to the keeper

// The keeper takes the items as written; until it says it owns the
// clipboard on `ready` we keep serving them, and whoever already asked.
// Answers whether it said so in time.
bool awaitKeeper(std::optional<int> ready) {
    if (!ready) return false;
    const double deadline = now() + handOverTimeout;
    bool told = false;
    for (;;) {
        wayland::serve();
        std::vector<pollfd> waiting = wayland::waitSet({{*ready, POLLIN, 0}});
        const double left = deadline - now();
        if (left <= 0) break;
        ::poll(waiting.data(), waiting.size(), std::max(1, int(left * 1000)));
        if (waiting.front().revents) {
            told = true;
            break;
        }
    }
    char byte = 0;
    const bool serving = told && ::read(*ready, &byte, 1) == 1;
    ::close(*ready);
    return serving;
}

keeper::Content ownedContent() { return keeper::Content{true, *state.owned.items}; }

bool startKeeper() { return awaitKeeper(keeper::start(ownedContent())); }

// At exit: the content must not vanish with us, nor what a reader asked of
// us before the keeper took over (or before another client did): our exit
// would end its pipe, and it would take the part it had for the whole.
void handOverAtExit() {
    if (state.servingAfterExit) return;
    wayland::serve();
    if (state.owned.source && !state.owned.served.empty()) startKeeper();
    wayland::serveUntil([] { return state.transfers.empty(); }, transferTimeout);
}

}  // namespace

// The keeper takes the content at once, not at our exit: a bridge killed
// (SIGKILL, a crash) after its restore gets no exit to hand anything over.
bool handClipboardOver() {
    if (state.servingAfterExit || !device()) return false;
    if (!state.owned.source || state.owned.served.empty()) return false;
    // The keeper that stood by with the saved items takes over, when they are
    // what was restored; it has started already.
    const bool standingBy = keeper::standingBy(ownedContent());
    if (!standingBy) keeper::letGo();
    if (!awaitKeeper(standingBy ? keeper::takeOver() : keeper::start(ownedContent()))) return false;
    // The keeper's selection is counted, and our source cancelled, before
    // the caller looks again.
    wayland::roundTrip();
    return true;
}

namespace {

// --- the watch of the connection

// The seat's data device, listened to from its creation on: the selection as
// it is when the device is made comes at once, to no one if nobody listens yet.
void startWatch(Connection& c) {
    if (!c.dataControl) return;
    state.device = zwlr_data_control_manager_v1_get_data_device(c.dataControl, c.seat);
    zwlr_data_control_device_v1_add_listener(state.device, &deviceListener, nullptr);
    state.firstSelectionPending = true;
}

void servedWatch(Connection&) { serveTransfers(); }

void waitOnTransfers(std::vector<pollfd>& into) {
    for (const Transfer& transfer : state.transfers) into.push_back({transfer.fd, POLLOUT, 0});
}

[[maybe_unused]] const bool watching =
    (wayland::addWatcher({.start = startWatch, .served = servedWatch, .waitsOn = waitOnTransfers}), true);

}  // namespace

std::int64_t clipboardChangeCount() {
    device();
    return state.changeCount;
}

std::optional<std::size_t> clipboardItemCount() {
    if (!device()) return std::nullopt;
    if (state.owned.source) return state.owned.items->size();
    return state.current ? 1 : 0;
}

std::optional<std::vector<std::string>> clipboardItemTypes(std::size_t index) {
    if (!device()) return std::nullopt;
    if (state.owned.source) {
        if (index >= state.owned.items->size()) return std::nullopt;
        std::vector<std::string> types;
        for (const ClipboardEntry& entry : (*state.owned.items)[index]) types.push_back(entry.type);
        return types;
    }
    if (index != 0) return std::nullopt;
    return theirTypes();
}

BoundedData clipboardItemDataWithin(std::size_t index, std::string_view type, std::size_t limit) {
    if (!device()) return {};
    if (state.owned.source) {
        if (index >= state.owned.items->size()) return {};
        for (const ClipboardEntry& entry : (*state.owned.items)[index]) {
            if (entry.type != type) continue;
            if (entry.data.size() > limit) return {std::nullopt, true};
            return {entry.data, false};
        }
        return {};
    }
    std::optional<std::vector<std::string>> types = theirTypes();
    if (index != 0 || !types || std::find(types->begin(), types->end(), type) == types->end()) return {};
    return receive(mimeName(type), limit);
}

std::optional<Bytes> clipboardItemData(std::size_t index, std::string_view type) {
    return clipboardItemDataWithin(index, type, std::numeric_limits<std::size_t>::max()).data;
}

std::optional<std::string> clipboardString(std::string_view type) {
    std::optional<std::size_t> count = clipboardItemCount();
    for (std::size_t index = 0; count && index < *count; ++index) {
        if (std::optional<Bytes> data = clipboardItemData(index, type)) return std::string(data->begin(), data->end());
    }
    return std::nullopt;
}

// A data-control offer does not say whose it is, and another client's
// content is read only by us: an owner that let a read run out is known, its
// process is not (our own content is ours). One whose content was lost while
// it was read counts too, until the request ends or the clipboard changes.
bool clipboardOwnerUnresponsive() {
    device();
    if (state.lostAt && *state.lostAt == std::make_pair(state.changeCount, reads::currentRequest())) return true;
    return state.unresponsiveAt && *state.unresponsiveAt == state.changeCount;
}

std::optional<ProcessId> clipboardOwnerProcess() {
    if (!device()) return std::nullopt;
    if (state.owned.source) return static_cast<ProcessId>(::getpid());
    return std::nullopt;
}

bool clipboardOwnersNamed() { return false; }

std::optional<bool> ownContentFetched() {
    if (!device() || !state.owned.source) return std::nullopt;
    return state.owned.fetched;
}

std::optional<ContentServing> ownContentServing() {
    if (!device() || !state.owned.source) return std::nullopt;
    return *state.owned.serving;
}

// A write is an act of the bridge: what was kept is read afresh (ReadScope.h).
void clipboardClear() {
    reads::endStretch();
    if (!device()) return;
    ++state.changeCount;
    forget(state.current);
    // Our source, if any, is cancelled by the compositor and destroyed then.
    state.owned = Owned{};
    setSelection(nullptr);
}

bool clipboardWriteItems(std::vector<ClipboardItemContent> items) {
    reads::endStretch();
    Items written;
    for (ClipboardItemContent& item : items) written.push_back(std::move(item.entries));
    return own(std::move(written));
}

// The source is made and offered first; then a round trip reads the
// selection events the compositor has sent until it, the count is looked at,
// and the selection set at once, without a clear before it: what is left is
// another client's selection that reaches the compositor between the end of
// that round trip and our request.
bool clipboardReplaceIfUnchanged(std::vector<ClipboardItemContent> items, std::int64_t expectedCount) {
    reads::endStretch();
    Connection* c = device();
    if (!c) return false;
    Items written;
    for (ClipboardItemContent& item : items) written.push_back(std::move(item.entries));
    std::optional<Owned> next;
    if (!written.empty()) next = sourceOf(*c, std::move(written), true);
    if (!wayland::roundTrip() || state.changeCount != expectedCount) {
        if (next) zwlr_data_control_source_v1_destroy(next->source);
        return false;
    }
    // Counted as the clear it stands for.
    ++state.changeCount;
    forget(state.current);
    if (next) return install(std::move(*next));
    state.owned = Owned{};
    return setSelection(nullptr);
}

// Held as written, so that the keeper standing by holds what the restore
// writes.
void holdSavedClipboard(const std::vector<ClipboardItemContent>& items) {
    if (state.servingAfterExit || !device()) return;
    keeper::Content saved{true, {}};
    for (const ClipboardItemContent& item : items) saved.items.push_back(item.entries);
    const auto noEntry = [](const auto& item) { return item.empty(); };
    if (std::all_of(saved.items.begin(), saved.items.end(), noEntry)) {
        keeper::letGo();
        return;
    }
    keeper::standBy(saved, "");
}

void letSavedClipboardGo() { keeper::letGo(); }

bool clipboardSetData(const Bytes& data, std::string_view type) {
    reads::endStretch();
    Items items;
    if (state.owned.source) items = *state.owned.items;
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

namespace {

// Serves the connection until `descriptor` is readable.
void serveUntilReadable(int descriptor) {
    for (;;) {
        wayland::serve();
        std::vector<pollfd> waiting = wayland::waitSet({{descriptor, POLLIN, 0}});
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
        if (waiting.front().revents) return;
        Connection* c = wayland::connection();
        if (!c || c->broken) return;
    }
}

// How long, after the bridge's end, the compositor may take to tell that its
// selection went with it.
constexpr double bridgeEndTimeout = 0.5;

// A keeper that stands by: until the bridge's order, or its end. After an end
// without an order the saved items go back only onto a clipboard that is
// empty (the bridge's selection went with it, or it had cleared the
// clipboard); another client's content, or the user's own still there,
// stays. An offer does not say whose it is: the selection the compositor
// empties within bridgeEndTimeout of the bridge's end was the bridge's.
// Answers whether to serve the items now.
bool neededAfterStandby(const keeper::Standby& standby) {
    if (!device()) return false;
    serveUntilReadable(keeper::orderDescriptor);
    const keeper::Order order = keeper::order();
    if (order != keeper::Order::bridgeGone) return order == keeper::Order::takeOver;
    keeper::awaitEnd(standby);
    if (!wayland::roundTrip()) return false;
    return !state.current || wayland::serveUntil([] { return !state.current; }, bridgeEndTimeout);
}

}  // namespace

// The keeper: a connection with the clipboard only, the saved items offered
// as the bridge offered them, until another client replaces them or the
// compositor goes; then what readers already asked for is written out.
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
    const auto noEntry = [](const auto& item) { return item.empty(); };
    if (!content || std::all_of(content->items.begin(), content->items.end(), noEntry)) return 1;
    state.servingAfterExit = true;
    wayland::openForClipboardOnly();
    if (standby && !neededAfterStandby(*standby)) return 0;
    if (!own(std::move(content->items), content->textAliases) || !state.owned.source) return 1;
    keeper::tellServing();
    while (state.owned.source) {
        Connection* c = wayland::connection();
        if (!c || c->broken) break;
        wayland::serveUntil([] { return !state.owned.source; }, 3600);
    }
    wayland::serveUntil([] { return state.transfers.empty(); }, transferTimeout);
    return 0;
}

}  // namespace bridge::platform
