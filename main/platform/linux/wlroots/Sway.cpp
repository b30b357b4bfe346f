/*
 * Asks sway about its windows and outputs, and sends it commands, over one Unix stream socket that
 * is opened on first use and kept. Each question goes through request(), which has exchange()
 * write a framed message and read one framed reply, then parses that as JSON. A failed exchange
 * closes the socket and is tried once more on a new one. The send and receive steps leave their
 * cause in a shared record, reported when the second try fails too. The window queries share one
 * flattened list of the tree. Socket and record are plain globals without a lock, so calls must
 * not overlap.
 */
#include "platform/linux/wlroots/Sway.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"

namespace bridge::platform::sway {

namespace {

constexpr std::uint32_t runCommand = 0;
constexpr std::uint32_t getOutputs = 3;
constexpr std::uint32_t getTree = 4;
// Six characters with no terminating NUL, so it is copied and compared by length and never as a C
// string.
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};

// How long one reply may take.
constexpr int replySeconds = 1;

// -1 means no connection; a descriptor is stored here only after connect() succeeded.
int socketDescriptor = -1;

// The message's name in sway's documentation, for a failure's record.
std::string messageName(std::uint32_t type) {
    switch (type) {
        case runCommand: return "RUN_COMMAND";
        case getOutputs: return "GET_OUTPUTS";
        case getTree: return "GET_TREE";
    }
    return std::to_string(type);
}

// What the latest exchange failed at: the step and its errno (0 for a reply
// that ended or did not fit the IPC's framing).
struct ExchangeFailure {
    std::string step;
    int error = 0;
};
// A success does not clear it, so it means something only right after an exchange failed on an
// open socket.
ExchangeFailure lastFailure;

// Returns false so that a failing step can record its cause and leave in one statement.
bool failed(std::string step, int error) {
    lastFailure = ExchangeFailure{std::move(step), error};
    return false;
}

// An unset or empty SWAYSOCK fails without a report, unlike the other failures here.
bool connectSocket() {
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating NUL: with Linux's 108-byte sun_path, a path of 107
    // characters fits and one of 108 is refused. The strcpy below relies on this.
    if (std::strlen(path) >= sizeof address.sun_path) {
        failures::report({"connect(SWAYSOCK)", ENAMETOOLONG, "the socket's path is too long"});
        return false;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failures::reportErrno("socket(AF_UNIX)", errno);
        return false;
    }
    // Without these limits a silent sway would block the bridge for good. They hold for each send
    // or recv call, which then fails with EAGAIN and so fails the exchange.
    const timeval limit{replySeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failures::reportErrno("connect(SWAYSOCK)", errno);
        ::close(fd);
        return false;
    }
    socketDescriptor = fd;
    return true;
}

void disconnect() {
    if (socketDescriptor >= 0) ::close(socketDescriptor);
    socketDescriptor = -1;
}

// The socket may take only part of the data, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an EPIPE error, where SIGPIPE would by default end the
// process.
bool sendAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socketDescriptor, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return failed("send", sent < 0 ? errno : 0);
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// A stream keeps no message borders, so one reply can arrive in several pieces. An end of stream
// before `size` bytes is a failure with errno 0; a size of 0 succeeds at once.
bool receiveAll(char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(socketDescriptor, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed("recv", errno);
        if (got == 0) return failed("recv: the reply ended", 0);
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

// The 14-byte header is the magic (bytes 0 to 5), the payload's length (6 to 9) and the type (10
// to 13), both numbers in host byte order. "[con_id=7] focus" goes out with length 16. After a
// failure the socket may still hold part of a reply, so the caller must disconnect before the next
// message.
std::optional<std::string> exchange(std::uint32_t type, std::string_view payload) {
    if (socketDescriptor < 0 && !connectSocket()) return std::nullopt;
    char header[14];
    std::memcpy(header, magic, 6);
    const std::uint32_t length = std::uint32_t(payload.size());
    std::memcpy(header + 6, &length, 4);
    std::memcpy(header + 10, &type, 4);
    if (!sendAll(header, sizeof header) || !sendAll(payload.data(), payload.size())) return std::nullopt;
    // Events we never subscribed to do not come: the next message is the reply.
    char replyHeader[14];
    if (!receiveAll(replyHeader, sizeof replyHeader)) return std::nullopt;
    if (std::memcmp(replyHeader, magic, 6) != 0) {
        failed("a reply without the IPC's header", 0);
        return std::nullopt;
    }
    std::uint32_t replyLength = 0;
    std::memcpy(&replyLength, replyHeader + 6, 4);
    std::string reply(replyLength, '\0');
    if (!receiveAll(reply.data(), reply.size())) return std::nullopt;
    return reply;
}

Rectangle rectangleOf(const nlohmann::json& value) {
    if (!value.is_object()) return {};
    return Rectangle{value.value("x", std::int64_t(0)), value.value("y", std::int64_t(0)),
                     value.value("width", std::int64_t(0)), value.value("height", std::int64_t(0))};
}

// The windows under `node`, depth first; those of the scratchpad are minimised.
void collect(const nlohmann::json& node, bool inScratchpad, std::vector<Window>& into) {
    // value() throws on anything but an object, hence this check first.
    if (!node.is_object()) return;
    // The flag is handed down, so a window nested deep inside a scratchpad container counts as
    // minimised too.
    const bool scratchpad = inScratchpad || node.value("name", std::string()) == "__i3_scratch";
    if (node.contains("pid") && node["pid"].is_number_integer() &&
        (node.value("type", std::string()) == "con" || node.value("type", std::string()) == "floating_con")) {
        Window window;
        window.id = node.value("id", std::int64_t(0));
        window.pid = node["pid"].get<std::int64_t>();
        if (node.contains("app_id") && node["app_id"].is_string()) window.appId = node["app_id"].get<std::string>();
        if (node.contains("name") && node["name"].is_string()) window.title = node["name"].get<std::string>();
        window.focused = node.value("focused", false);
        window.minimised = scratchpad;
        window.inhibitsIdle = node.value("inhibit_idle", false);
        const Rectangle outer = rectangleOf(node.value("rect", nlohmann::json()));
        const Rectangle inner = rectangleOf(node.value("window_rect", nlohmann::json()));
        // window_rect is relative to rect: a container at (100, 50) with its content at (2, 20),
        // 800 by 580, gives (102, 70), 800 by 580.
        window.content = Rectangle{outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
        into.push_back(std::move(window));
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (!node.contains(children) || !node[children].is_array()) continue;
        for (const nlohmann::json& child : node[children]) collect(child, scratchpad, into);
    }
}

}  // namespace

// An open socket counts as reachable without a message being sent over it.
bool reachable() { return socketDescriptor >= 0 || connectSocket(); }

// The retry can deliver the same message twice, so a command sent this way must bear being
// repeated, as focusing does.
std::optional<nlohmann::json> request(std::uint32_t type, std::string_view payload) {
    std::optional<std::string> reply = exchange(type, payload);
    // A connection that broke (sway restarted, a reply ran out) is opened once more.
    if (!reply) {
        // Closing first makes exchange() connect afresh; otherwise it would read on in the old
        // stream, perhaps amid a late reply.
        disconnect();
        reply = exchange(type, payload);
        if (!reply) {
            // No socket at all was reported where it was looked for.
            if (socketDescriptor >= 0)
                failures::report({"sway IPC " + messageName(type), lastFailure.error,
                                  lastFailure.error ? lastFailure.step + ": " + std::strerror(lastFailure.error)
                                                    : lastFailure.step});
            disconnect();
            return std::nullopt;
        }
    }
    // With exceptions turned off, malformed text comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (parsed.is_discarded()) {
        failures::report({"sway IPC " + messageName(type), 0, "the reply is not JSON"});
        return std::nullopt;
    }
    return parsed;
}

namespace {

// Sway's tree is kept for a stretch of reads (ReadScope.h): a capture asks
// for the windows several times over.
reads::Kept<std::vector<Window>> keptWindows;
// The constant exists for its initialiser, which registers the release before main code runs.
const bool releasesKeptWindows = (reads::releaseWhenClosed([] { keptWindows.release(); }), true);

}  // namespace

std::vector<Window> windows() {
    if (const std::vector<Window>* kept = keptWindows.get()) return *kept;
    std::vector<Window> found;
    if (std::optional<nlohmann::json> tree = request(getTree)) collect(*tree, false, found);
    keptWindows.keep(found);
    return found;
}

std::optional<Window> focusedWindow() {
    // windows() returns a list of its own, so moving a window out leaves the kept one whole.
    for (Window& window : windows())
        if (window.focused) return std::move(window);
    return std::nullopt;
}

bool idleInhibited() {
    // Asked first because without a socket windows() would be empty, which would read as no
    // inhibitor.
    if (!reachable()) return true;
    for (const Window& window : windows())
        if (window.inhibitsIdle) return true;
    return false;
}

bool focus(std::int64_t windowId) {
    // The kept windows carry the old focus, so they must not outlive this command.
    reads::endStretch();
    const std::string command = "[con_id=" + std::to_string(windowId) + "] focus";
    std::optional<nlohmann::json> reply = request(runCommand, command);
    // Sway answers with one result per command; a single command was sent, so the first entry
    // decides.
    return reply && reply->is_array() && !reply->empty() && (*reply)[0].value("success", false);
}

std::optional<Rectangle> outputSpace() {
    std::optional<nlohmann::json> outputs = request(getOutputs);
    if (!outputs || !outputs->is_array()) return std::nullopt;
    std::optional<Rectangle> space;
    for (const nlohmann::json& output : *outputs) {
        if (!output.is_object() || !output.value("active", false)) continue;
        const Rectangle rect = rectangleOf(output.value("rect", nlohmann::json()));
        if (!space) {
            space = rect;
            continue;
        }
        // The far edges are taken before x and y move. With 1920 wide at x 0 and 1280 wide at x
        // -1280, right is 1920 and the width 3200; moving x first would make right 640.
        const std::int64_t right = std::max(space->x + space->width, rect.x + rect.width);
        const std::int64_t bottom = std::max(space->y + space->height, rect.y + rect.height);
        space->x = std::min(space->x, rect.x);
        space->y = std::min(space->y, rect.y);
        space->width = right - space->x;
        space->height = bottom - space->y;
    }
    return space;
}

}  // namespace bridge::platform::sway
