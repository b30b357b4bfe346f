#include "platform/linux/ClipboardKeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/Failures.h"

extern char** environ;

namespace bridge::platform::keeper {

namespace {

void putLength(std::string& out, std::uint64_t length) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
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

const std::string& ownExecutable() {
    static const std::string executable = [] {
        char path[4096];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) failures::reportErrno("readlink(/proc/self/exe)", errno);
        return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    }();
    return executable;
}

}  // namespace

std::string framed(const Content& content) {
    std::string out;
    out.push_back(content.textAliases ? 1 : 0);
    putLength(out, content.items.size());
    for (const auto& item : content.items) {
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

std::optional<Content> unframed(std::string_view in) {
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
    Content content;
    content.textAliases = in.front() != 0;
    in.remove_prefix(1);
    // A count larger than what is left is a lie: each counted thing takes bytes.
    const auto items = length();
    if (!items || *items > in.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < *items; ++i) {
        const auto entries = length();
        if (!entries || *entries > in.size()) return std::nullopt;
        std::vector<ClipboardEntry>& item = content.items.emplace_back();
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
    return content;
}

namespace {
bool entryServesHelperModes = false;
}  // namespace

void noteEntryServesHelperModes() { entryServesHelperModes = true; }

namespace {

// The framed content in memory of its own, to be read from its start: the
// keeper's standard input. Writing it waits on nobody.
std::optional<int> contentFile(const Content& content) {
    const int fd = ::memfd_create("clipboard", MFD_CLOEXEC);
    if (fd < 0) {
        failures::reportErrno("memfd_create", errno);
        return std::nullopt;
    }
    if (!writeWhole(fd, framed(content)) || ::lseek(fd, 0, SEEK_SET) != 0) {
        failures::reportErrno("write(the clipboard keeper's input)", errno);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

struct Spawned {
    pid_t pid = 0;
    int ready = -1;  // the end on which it tells that it serves
};

// The keeper with `input` on its standard input and, when given, `orders`
// as its descriptor 3; `more` after its switch.
std::optional<Spawned> spawn(int input, std::optional<int> orders, const std::vector<std::string>& more) {
    const std::string& executable = ownExecutable();
    if (executable.empty()) return std::nullopt;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        failures::reportErrno("pipe2", errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (orders) posix_spawn_file_actions_adddup2(&actions, *orders, orderDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the host's terminal or process group ending
    // must not end the keeper with us.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> arguments{executable, std::string(keeperSwitch)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t keeper = 0;
    const int spawned = ::posix_spawn(&keeper, executable.c_str(), &actions, &attributes, argv.data(), environ);
    if (spawned != 0) failures::reportErrno("posix_spawn(" + executable + ")", spawned);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        return std::nullopt;
    }
    return Spawned{keeper, ready[0]};
}

// The keeper that stands by, with what it holds and the end its orders go to.
struct StandingBy {
    Spawned keeper;
    int orders = -1;
    Content content;
};
std::optional<StandingBy> standing;
// Keepers let go, not yet reaped.
std::vector<pid_t> letGoOf;

void reapEnded() {
    std::erase_if(letGoOf, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void sendOrder(char byte) {
    if (!standing) return;
    // One byte into an empty pipe; a keeper that ended leaves it failing
    // (SIGPIPE is ignored by the bridge), not us stuck.
    if (!writeWhole(standing->orders, std::string_view(&byte, 1)))
        failures::reportErrno("write(the clipboard keeper's orders)", errno);
    ::close(standing->orders);
}

}  // namespace

std::optional<int> start(const Content& content) {
    if (!entryServesHelperModes) return std::nullopt;
    const std::optional<int> input = contentFile(content);
    if (!input) return std::nullopt;
    const std::optional<Spawned> keeper = spawn(*input, std::nullopt, {});
    ::close(*input);
    if (!keeper) return std::nullopt;
    return keeper->ready;
}

bool standBy(const Content& content, const std::string& owner) {
    letGo();
    if (!entryServesHelperModes) return false;
    const std::optional<int> input = contentFile(content);
    if (!input) return false;
    int orders[2];
    if (::pipe2(orders, O_CLOEXEC) != 0) {
        failures::reportErrno("pipe2", errno);
        ::close(*input);
        return false;
    }
    const std::optional<Spawned> keeper =
        spawn(*input, orders[0], {std::string(standbySwitch), std::to_string(::getpid()), owner});
    ::close(*input);
    ::close(orders[0]);
    if (!keeper) {
        ::close(orders[1]);
        return false;
    }
    standing = StandingBy{*keeper, orders[1], content};
    return true;
}

bool standingBy(const Content& content) {
    return standing && standing->content.textAliases == content.textAliases &&
           standing->content.items.size() == content.items.size() &&
           std::equal(content.items.begin(), content.items.end(), standing->content.items.begin(),
                      [](const auto& ours, const auto& held) {
                          return std::equal(ours.begin(), ours.end(), held.begin(), held.end(),
                                            [](const ClipboardEntry& a, const ClipboardEntry& b) {
                                                return a.type == b.type && a.data == b.data;
                                            });
                      });
}

std::optional<int> takeOver() {
    if (!standing) return std::nullopt;
    sendOrder('T');
    const int ready = standing->keeper.ready;
    standing.reset();
    return ready;
}

void letGo() {
    reapEnded();
    if (!standing) return;
    sendOrder('L');
    ::close(standing->keeper.ready);
    letGoOf.push_back(standing->keeper.pid);
    standing.reset();
}

std::optional<Content> received() {
    // A reader that closes its end early must cost the keeper that one
    // answer, not its life; whoever started us may have left SIGPIPE as it is.
    std::signal(SIGPIPE, SIG_IGN);
    std::string input;
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        input.append(chunk, static_cast<std::size_t>(got));
    }
    return unframed(input);
}

void tellServing() {
    const char byte = 1;
    writeWhole(1, std::string_view(&byte, 1));
    ::close(1);
}

std::optional<Standby> standbyOf(const std::vector<std::string>& arguments) {
    if (arguments.size() != 4 || arguments[0] != keeperSwitch || arguments[1] != standbySwitch) return std::nullopt;
    Standby standby;
    const std::string& pid = arguments[2];
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), standby.bridge);
    if (error != std::errc() || end != pid.data() + pid.size() || standby.bridge <= 0) return std::nullopt;
    standby.owner = arguments[3];
    // Opened at once: the id is the bridge's only while the bridge lives (or
    // waits to be reaped). Nothing when it has gone already.
    standby.process = static_cast<int>(::syscall(SYS_pidfd_open, standby.bridge, 0));
    return standby;
}

Order order() {
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(orderDescriptor, &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(orderDescriptor);
    if (got != 1) return Order::bridgeGone;
    return byte == 'T' ? Order::takeOver : Order::letGo;
}

// The end of the order pipe comes as the bridge's descriptors are closed,
// one by one; its process descriptor is readable once all of them are, and
// the display server has then seen its connection end (it may not have
// handled it yet).
void awaitEnd(const Standby& standby) {
    if (standby.process < 0) return;
    pollfd ended{standby.process, POLLIN, 0};
    while (::poll(&ended, 1, 1000) < 0 && errno == EINTR) {
    }
}

}  // namespace bridge::platform::keeper
