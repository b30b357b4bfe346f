#include "Bridge.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include <poll.h>
#include <unistd.h>

#include "Dispatch.h"
#include "capture/CapturedTarget.h"
#include "diagnostics/SelfChecks.h"
#include "platform/RunLoop.h"

namespace bridge {

namespace {

std::vector<std::string> arguments;

constexpr std::string_view invalidRequestLine = "{\"error\":\"invalid request\"}\n";

// How much one read asks for. Many small requests arrive in one read.
constexpr std::size_t readChunk = 64 * 1024;

// Reads what is there, waiting for it when the descriptor does not block.
// Answers the number of bytes read; 0 at the end of input, and for an input
// that fails, which ends the requests the same way.
std::size_t readSome(int fd, char* into, std::size_t capacity) {
    while (true) {
        const ssize_t got = ::read(fd, into, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return 0;
    }
}

// The request lines of an input, read through our own buffer.
struct LineReader {
    explicit LineReader(int input) : fd(input) {}

    int fd;
    std::string buffer;     // bytes read and not yet handed out, from `start` on
    std::size_t start = 0;  // where the next line begins
    bool ended = false;     // the input has reached its end

    // Appends what the next read gives. False when the buffer cannot grow.
    bool fill() {
        if (start > 0) {
            buffer.erase(0, start);
            start = 0;
        }
        const std::size_t held = buffer.size();
        try {
            buffer.resize(held + readChunk);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const std::size_t got = readSome(fd, buffer.data() + held, readChunk);
        buffer.resize(held + got);
        if (got == 0) ended = true;
        return true;
    }

    // Skips the rest of a line that does not fit in memory, keeping what
    // follows its line feed.
    void skipLine() {
        buffer.clear();
        buffer.shrink_to_fit();
        start = 0;
        char chunk[4096];
        while (true) {
            const std::size_t got = readSome(fd, chunk, sizeof chunk);
            if (got == 0) {
                ended = true;
                return;
            }
            if (const void* feed = std::memchr(chunk, '\n', got)) {
                const char* next = static_cast<const char*>(feed) + 1;
                buffer.assign(next, static_cast<std::size_t>(chunk + got - next));
                return;
            }
        }
    }

    // The next line without its line feed, valid until the next call; nothing
    // at the end of input. `tooLong` tells that the line did not fit in memory
    // and has been skipped (the line answered is then empty).
    std::optional<std::string_view> next(bool& tooLong) {
        tooLong = false;
        std::size_t searched = start;
        while (true) {
            const std::size_t waiting = buffer.size() - searched;
            if (const void* feed = std::memchr(buffer.data() + searched, '\n', waiting)) {
                const std::size_t end = static_cast<const char*>(feed) - buffer.data();
                const std::string_view line(buffer.data() + start, end - start);
                start = end + 1;
                return line;
            }
            if (ended) {
                if (start == buffer.size()) return std::nullopt;
                const std::string_view line(buffer.data() + start, buffer.size() - start);
                start = buffer.size();
                return line;
            }
            searched = buffer.size() - start;  // fill moves the unread bytes to the front
            if (!fill()) {
                skipLine();
                tooLong = true;
                return std::string_view();
            }
        }
    }
};

void serveLines(int inputFd, int outputFd) {
    LineReader reader(inputFd);
    bool tooLong = false;
    while (const auto line = reader.next(tooLong)) {
        platform::RequestScope scope;
        if (tooLong)
            writeAll(outputFd, invalidRequestLine);
        else
            respond(*line, outputFd);
    }
}

// All of the input, or nothing when it does not fit in memory.
std::optional<std::string> readAll(int fd) {
    LineReader reader(fd);
    while (!reader.ended)
        if (!reader.fill()) return std::nullopt;
    return std::move(reader.buffer);
}

void serveOneRequest(int inputFd, int outputFd) {
    const std::optional<std::string> input = readAll(inputFd);
    // One scope here too, so that the request counts as served like any other.
    platform::RequestScope scope;
    if (input)
        respond(*input, outputFd);
    else
        writeAll(outputFd, invalidRequestLine);
}

}  // namespace

const std::vector<std::string>& commandLineArguments() { return arguments; }

bool hasArgument(std::string_view argument) { return std::ranges::find(arguments, argument) != arguments.end(); }

void resetProcessState() { capturedElements().clear(); }

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string answerLine(std::string_view bytes) {
    // Handlers answer every failure themselves; what can still come up here is
    // a request too large for memory, and that must not end the line loop.
    try {
        const std::optional<Json> request = parseJson(bytes);
        const Json answer = request && request->is_object() ? run(*request) : errorAnswer("invalid request");
        std::string line = writeJson(answer).value_or("{}");
        line.push_back('\n');
        return line;
    } catch (const std::exception&) {
        return std::string(invalidRequestLine);
    }
}

void respond(std::string_view bytes, int outputFd) { writeAll(outputFd, answerLine(bytes)); }

int bridgeMain(const std::vector<std::string>& commandLine, int inputFd, int outputFd) {
    arguments = commandLine;
    resetProcessState();
    // A host that closes its end early must not end us with a signal: the
    // write fails and only that answer is lost.
    std::signal(SIGPIPE, SIG_IGN);

    if (hasArgument("--verify-electron-recovery")) return verifyElectronRecovery(outputFd);
    if (hasArgument("--daemon"))
        serveLines(inputFd, outputFd);
    else
        serveOneRequest(inputFd, outputFd);
    return 0;
}

}  // namespace bridge
