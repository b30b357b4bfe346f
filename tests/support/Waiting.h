// Waiting on other processes, which keep their own time: a condition polled
// until it holds, and lines read from a descriptor, each within a limit.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace bridge::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls `condition` every 10 ms until it holds or `limit` passes; answers
// whether it held.
inline bool eventually(const std::function<bool()>& condition, milliseconds limit = milliseconds(5000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Lines from a descriptor, each waited for at most a given time.
class LineReader {
public:
    explicit LineReader(int descriptor) : fd(descriptor) {}

    // The next line without its line feed; nothing when the descriptor ends or
    // no whole line comes within `limit`.
    std::optional<std::string> next(milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (pending.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || fd < 0) return std::nullopt;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t end = pending.find('\n');
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }

private:
    int fd;
    std::string pending;
};

}  // namespace bridge::testing
