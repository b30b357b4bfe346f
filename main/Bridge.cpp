#include "Bridge.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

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

// The line buffer keeps up to this much room for good; what a longer request
// needed is given back before the host is waited for.
constexpr std::size_t retainedCapacity = 16 * readChunk;

// Hands memory that is free again back to the system: the allocator keeps
// what a long request left behind otherwise, for as long as the host keeps
// the bridge running.
void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Empties an object or array before it goes: its destructor would first
// move every member aside into memory of its own (so as never to recurse),
// one more allocation for every request and every answer.
void takeApart(Json& value) {
    if (auto* object = value.get_ptr<Json::object_t*>())
        object->clear();
    else if (auto* array = value.get_ptr<Json::array_t*>())
        array->clear();
}

// Appends the answer line for one request (what answerLine answers); false,
// with `out` as it was, when there was no memory for it. Handlers answer every
// failure themselves; what can still come up here is a request too large for
// memory, and that must not end the line loop.
bool appendAnswer(std::string& out, std::string_view bytes, const Options& options) {
    const std::size_t before = out.size();
    try {
        std::optional<Json> request = parseJson(bytes);
        Json answer = request && request->is_object() ? run(*request, options) : errorAnswer("invalid request");
        if (!appendJson(out, answer)) out.append("{}");
        out.push_back('\n');
        if (request) takeApart(*request);
        takeApart(answer);
        return true;
    } catch (const std::exception&) {
        out.resize(before);
        try {
            out.append(invalidRequestLine);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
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

// Answers to requests already read, written together: a host that sends
// many requests at once gets them in few writes. Each answer is whole and in
// its request's order; they leave whenever no whole request is waiting, so no
// answer waits for input that has not come.
struct AnswerQueue {
    explicit AnswerQueue(int output) : fd(output) {}

    int fd;
    std::string pending;

    // Past this much the answers leave at once: a pipe holds no more.
    static constexpr std::size_t heldBytes = 64 * 1024;

    void add(std::string_view line) {
        pending.append(line);
        if (pending.size() >= heldBytes) send();
    }

    void answer(std::string_view request, const Options& options) {
        if (!appendAnswer(pending, request, options)) {
            send();
            writeAll(fd, invalidRequestLine);
        }
        if (pending.size() >= heldBytes) send();
    }

    // A write that fails loses the answers held, as a host that went away
    // loses every answer after.
    void send() {
        if (pending.empty()) return;
        writeAll(fd, pending);
        pending.clear();
        // An answer of a long request leaves its room behind otherwise.
        if (pending.capacity() > heldBytes) std::string().swap(pending);
    }
};

bool readable(int fd) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&waiting, 1, 0) != 0;
}

// While a late copy is watched for, the quiet time before the next request
// serves the watch (the thread is ours alone, so this is the only way it is
// looked at between requests); once it is over the wait is the usual one.
void watchLateCopyUntilReadable(int fd) {
    while (serveLateCopyWatch() && !readable(fd)) platform::sleepFor(copyPollSeconds);
}

// At the end of the input the process would be gone before a late copy
// lands: the watch is served to its end first.
void watchLateCopyToItsEnd() {
    while (serveLateCopyWatch()) platform::sleepFor(copyPollSeconds);
}

// Gives back what long requests needed and the allocator keeps otherwise:
// the host may keep the bridge running for days.
void releaseLongRequestsMemory(LineReader& reader) {
    reader.releaseSpare();
    releaseReaderRoom();
    returnFreeMemory();
}

void serveLines(const Options& options, int inputFd, int outputFd) {
    LineReader reader(inputFd);
    AnswerQueue answers(outputFd);
    bool tooLong = false;
    bool longServed = false;  // since memory was last given back
    while (true) {
        // Nothing whole is waiting: what has been answered leaves before any
        // wait for more. The memory of long requests is given back when the
        // host has sent nothing more, not while its requests follow each
        // other (one long request's room then serves the next), and before
        // the answers leave, so that a host that waits for them finds it back.
        if (!reader.lineReady()) {
            if (longServed && !readable(inputFd)) {
                releaseLongRequestsMemory(reader);
                longServed = false;
            }
            answers.send();
            watchLateCopyUntilReadable(inputFd);
        }
        const auto line = reader.next(tooLong);
        if (!line) break;
        longServed = longServed || tooLong || line->size() > readChunk;
        {
            platform::RequestScope scope;
            serveLateCopyWatch();
            if (tooLong)
                answers.add(invalidRequestLine);
            else
                answers.answer(*line, options);
        }
    }
    answers.send();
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
    std::string line;
    if (!appendAnswer(line, bytes, options)) return std::string(invalidRequestLine);
    return line;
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
