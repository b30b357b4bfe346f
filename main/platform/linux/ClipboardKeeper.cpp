#include "platform/linux/ClipboardKeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <spawn.h>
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

std::optional<int> start(const Content& content) {
    if (!entryServesHelperModes) return std::nullopt;
    const std::string& executable = ownExecutable();
    if (executable.empty()) return std::nullopt;
    int input[2];
    int ready[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        failures::reportErrno("pipe2", errno);
        return std::nullopt;
    }
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        failures::reportErrno("pipe2", errno);
        ::close(input[0]);
        ::close(input[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the host's terminal or process group ending
    // must not end the keeper with us.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string mode(keeperSwitch);
    char* argv[] = {const_cast<char*>(executable.c_str()), mode.data(), nullptr};
    pid_t keeper = 0;
    const int spawned = ::posix_spawn(&keeper, executable.c_str(), &actions, &attributes, argv, environ);
    const bool started = spawned == 0;
    if (!started) failures::reportErrno("posix_spawn(" + executable + ")", spawned);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(ready[1]);
    if (!started) {
        ::close(input[1]);
        ::close(ready[0]);
        return std::nullopt;
    }
    // The keeper reads all of it before it does anything; meanwhile nobody is
    // kept waiting long for what we serve. A keeper that ended early leaves
    // the write failing (SIGPIPE is ignored by the bridge), not us stuck.
    if (!writeWhole(input[1], framed(content))) failures::reportErrno("write(the clipboard keeper's input)", errno);
    ::close(input[1]);
    return ready[0];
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

}  // namespace bridge::platform::keeper
