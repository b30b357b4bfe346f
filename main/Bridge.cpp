#include "Bridge.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include <poll.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Descriptors.h"
#include "Dispatch.h"
#include "capture/CapturedTarget.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopySelection.h"
#include "diagnostics/SelfChecks.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"

namespace bridge {

namespace {

constexpr std::string_view invalidRequestLine = "{\"error\":\"invalid request\"}\n";

// How much one read asks for. Many small requests arrive in one read.
constexpr std::size_t readChunk = 64 * 1024;

// The line buffer keeps up to this much room between requests; what a longer
// request needed is given back once it has been answered.
constexpr std::size_t retainedCapacity = 16 * readChunk;

// Hands memory that is free again back to the system: the allocator keeps
// what a long request left behind otherwise, for as long as the host keeps
// the bridge running.
void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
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

    // Gives back the room a long line needed, keeping the bytes not handed
    // out yet. Lines handed out before are no longer valid.
    void releaseSpare() {
        if (buffer.capacity() <= retainedCapacity) return;
        // Swapped, not assigned: assigning a short text keeps the long room.
        std::string unread(buffer, start);
        buffer.swap(unread);
        start = 0;
        returnFreeMemory();
    }

    // Whether next() has a line without reading: a whole one is buffered, or
    // the input has ended.
    bool lineReady() const { return ended || std::memchr(buffer.data() + start, '\n', buffer.size() - start); }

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

bool readable(int fd) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&waiting, 1, 0) != 0;
}

// While a late copy is watched for, the quiet time before the next request
// serves the watch (the thread is ours alone, so this is the only way it is
// looked at between requests); once it is over the wait is the usual one.
void watchLateCopyUntilReadable(const LineReader& reader, int fd) {
    if (reader.lineReady()) return;
    while (serveLateCopyWatch() && !readable(fd)) platform::sleepFor(copyPollSeconds);
}

// At the end of the input the process would be gone before a late copy
// lands: the watch is served to its end first.
void watchLateCopyToItsEnd() {
    while (serveLateCopyWatch()) platform::sleepFor(copyPollSeconds);
}

void serveLines(const Options& options, int inputFd, int outputFd) {
    LineReader reader(inputFd);
    bool tooLong = false;
    while (true) {
        watchLateCopyUntilReadable(reader, inputFd);
        const auto line = reader.next(tooLong);
        if (!line) break;
        // What a long request's reading and answer took is free once it is
        // answered, but the allocator keeps it unless told.
        const bool longRequest = line->size() > readChunk;
        {
            platform::RequestScope scope;
            serveLateCopyWatch();
            if (tooLong)
                writeAll(outputFd, invalidRequestLine);
            else
                respond(*line, options, outputFd);
        }
        reader.releaseSpare();
        if (longRequest) returnFreeMemory();
    }
    watchLateCopyToItsEnd();
}

// All of the input, or nothing when it does not fit in memory.
std::optional<std::string> readAll(int fd) {
    LineReader reader(fd);
    while (!reader.ended)
        if (!reader.fill()) return std::nullopt;
    return std::move(reader.buffer);
}

void serveOneRequest(const Options& options, int inputFd, int outputFd) {
    const std::optional<std::string> input = readAll(inputFd);
    // One scope here too, so that the request counts as served like any other.
    {
        platform::RequestScope scope;
        if (input)
            respond(*input, options, outputFd);
        else
            writeAll(outputFd, invalidRequestLine);
    }
    // The one answer is written: a host that reads to the end must not wait
    // through the late-copy watch for it.
    releaseDescriptor(outputFd);
    watchLateCopyToItsEnd();
}

}  // namespace

void resetProcessState() {
    capturedElements().clear();
    probeClipboard().reset();
    dropLateCopyWatch();
}

std::string answerLine(std::string_view bytes, const Options& options) {
    // Handlers answer every failure themselves; what can still come up here is
    // a request too large for memory, and that must not end the line loop.
    try {
        const std::optional<Json> request = parseJson(bytes);
        const Json answer = request && request->is_object() ? run(*request, options) : errorAnswer("invalid request");
        std::string line = writeJson(answer).value_or("{}");
        line.push_back('\n');
        return line;
    } catch (const std::exception&) {
        return std::string(invalidRequestLine);
    }
}

void respond(std::string_view bytes, const Options& options, int outputFd) {
    writeAll(outputFd, answerLine(bytes, options));
}

int bridgeMain(const std::vector<std::string>& arguments, int inputFd, int outputFd,
               const FocusWaitUnderCheck& verifiedWait) {
    // A descriptor the starter left closed would be taken by the first one
    // the bridge opens (a pipe of its own read as its input, waiting forever).
    openClosedStandardDescriptors();
    // A helper the backend started from this executable is not a bridge.
    if (const auto status = platform::runHelperMode(arguments)) return *status;
    const Options options = parseOptions(arguments);
    resetProcessState();
    // A host that closes its end early must not end us with a signal: the
    // write fails and only that answer is lost.
    std::signal(SIGPIPE, SIG_IGN);

    if (options.verifyElectronRecovery) return verifyElectronRecovery(outputFd, verifiedWait);
    // Asked by a person at a terminal: no request is read.
    if (options.help || options.version) {
        writeAll(outputFd, options.help ? helpText() : versionText());
        return 0;
    }
    if (options.daemon)
        serveLines(options, inputFd, outputFd);
    else
        serveOneRequest(options, inputFd, outputFd);
    return 0;
}

}  // namespace bridge
