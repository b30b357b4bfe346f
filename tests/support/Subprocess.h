// Runs a built executable as the host does: pipes on its standard input,
// output and error. Shared by the end-to-end tests of every test program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bridge::testing {

struct ProcessResult {
    std::string output;   // all of its standard output
    std::string errors;   // all of its standard error
    bool exited = false;  // ended by itself, not by a signal
    int status = -1;      // its exit status when it exited, else -1
};

struct ProcessOptions {
    // Close our reading end of its output at once, as a host that goes away does.
    bool closeOutputEarly = false;
    // A limit on its address space, in bytes.
    std::optional<rlim_t> addressSpaceLimit{};
    // Start it with its standard output or error closed, as a careless parent may.
    bool outputClosed = false;
    bool errorsClosed = false;
};

namespace detail {

// When BRIDGE_EXCHANGE_LOG names a file (ctest sets it), every request that a
// test sends to a bridge and the answer it got are appended to it, one record
// in one write, so that tests/schema can check each answer against the
// protocol's schema after the tests. Runs that answer no requests (the
// verification mode, --help, --version) are left out.
inline bool answersRequests(const std::string& executable, const std::vector<std::string>& arguments) {
    const std::string name = executable.substr(executable.rfind('/') + 1);
    if (name != "bridge" && name != "bridge-sim" && name != "bridge-linux" && name != "bridge-wayland") return false;
    for (const std::string& argument : arguments)
        if (argument == "--verify-electron-recovery" || argument == "--help" || argument == "--version") return false;
    return true;
}

inline void recordExchange(const std::string& executable, std::string_view request, std::string_view answer) {
    const char* log = std::getenv("BRIDGE_EXCHANGE_LOG");
    if (!log || !*log) return;
    // A request of many megabytes (a test of the bridge's memory) is not kept:
    // its answer is checked as an answer of any request.
    const bool kept = request.size() <= (std::size_t{1} << 20);
    std::string record = "exchange " + executable.substr(executable.rfind('/') + 1) + " " +
                         (kept ? std::to_string(request.size()) : std::string("-")) + " " +
                         std::to_string(answer.size()) + "\n";
    if (kept) record.append(request);
    record.append(answer).push_back('\n');
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, record.data(), record.size());
    ::close(fd);
}

// The requests of one run and the answer lines it wrote, paired in order: in
// line mode each input line is a request, else all of the input is one.
inline void recordExchanges(const std::string& executable, const std::vector<std::string>& arguments,
                            std::string_view input, std::string_view output) {
    if (!answersRequests(executable, arguments)) return;
    std::vector<std::string_view> requests;
    bool lineMode = false;
    for (const std::string& argument : arguments) lineMode = lineMode || argument == "--daemon";
    if (!lineMode) requests.push_back(input);
    for (std::size_t start = 0; lineMode && start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        requests.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::size_t start = 0;
    for (std::string_view request : requests) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) return;
        recordExchange(executable, request, output.substr(start, end - start));
        start = end + 1;
    }
}

inline std::vector<char*> argumentVector(std::vector<std::string>& texts) {
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child: the pipes become its standard streams, SIGPIPE is back to its
// default (an ignored signal stays ignored across exec, which would hide a
// fault), then the executable replaces it.
[[noreturn]] inline void becomeChild(std::vector<std::string>& texts, int input, int output, int errors,
                                     const ProcessOptions& options) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    if (errors >= 0) ::dup2(errors, STDERR_FILENO);
    if (options.outputClosed) ::close(STDOUT_FILENO);
    if (options.errorsClosed) ::close(STDERR_FILENO);
    std::signal(SIGPIPE, SIG_DFL);
    if (options.addressSpaceLimit) {
        const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv = argumentVector(texts);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

inline int waitForExit(pid_t child, bool& exited) {
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    exited = WIFEXITED(raw);
    return exited ? WEXITSTATUS(raw) : -1;
}

}  // namespace detail

// Starts `executable` with `arguments`, writes all of `input` to its standard
// input and closes it, and collects its standard output and error until it ends.
inline ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                std::string_view input, const ProcessOptions& options = {}) {
    // Our writes to a child that has stopped reading must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    int errorsFromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
        ::pipe2(errorsFromChild, O_CLOEXEC) != 0)
        return {};

    std::vector<std::string> texts{executable};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    const pid_t child = ::fork();
    if (child == 0) detail::becomeChild(texts, toChild[0], fromChild[1], errorsFromChild[1], options);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errorsFromChild[1]);

    ProcessResult result;
    int writing = toChild[1];
    int readers[2] = {fromChild[0], errorsFromChild[0]};
    std::string* into[2] = {&result.output, &result.errors};
    if (options.closeOutputEarly) {
        ::close(readers[0]);
        readers[0] = -1;
    }
    ::fcntl(writing, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        ::close(writing);
        writing = -1;
    }
    std::size_t sent = 0;
    char chunk[65536];
    while (writing >= 0 || readers[0] >= 0 || readers[1] >= 0) {
        pollfd waiting[3];
        nfds_t count = 0;
        if (writing >= 0) waiting[count++] = {writing, POLLOUT, 0};
        for (int fd : readers)
            if (fd >= 0) waiting[count++] = {fd, POLLIN, 0};
        if (::poll(waiting, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (waiting[index].revents == 0) continue;
            const int fd = waiting[index].fd;
            if (fd == writing) {
                const ssize_t written = ::write(writing, input.data() + sent, input.size() - sent);
                if (written > 0) sent += static_cast<std::size_t>(written);
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                    ::close(writing);
                    writing = -1;
                }
                continue;
            }
            const int which = fd == readers[0] ? 0 : 1;
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                into[which]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                readers[which] = -1;
            }
        }
    }
    result.status = detail::waitForExit(child, result.exited);
    detail::recordExchanges(executable, arguments, input, result.output);
    return result;
}

// A process kept running, for requests built from earlier answers. Its
// standard error is the test's own.
class LiveProcess {
public:
    LiveProcess(const std::string& executable, const std::vector<std::string>& arguments)
        : executable(executable), recorded(detail::answersRequests(executable, arguments)) {
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        std::vector<std::string> texts{executable};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        child = ::fork();
        if (child == 0) detail::becomeChild(texts, toChild[0], fromChild[1], -1, {});
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }
    ~LiveProcess() { finish(); }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Sends one request line and answers the answer line, without its line
    // feed; "" when the process has ended.
    std::string ask(std::string_view request) {
        std::string line = std::string(request) + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return "";
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        while (pending.find('\n') == std::string::npos) {
            char chunk[4096];
            const ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return "";
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t end = pending.find('\n');
        std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (recorded) detail::recordExchange(executable, request, answer);
        return answer;
    }

    pid_t pid() const { return child; }

    // Ends its input and answers its exit status (-1 after a signal).
    int finish() {
        if (child <= 0) return status;
        ::close(input);
        char chunk[4096];
        while (::read(output, chunk, sizeof chunk) > 0) {
        }
        ::close(output);
        bool exited = false;
        status = detail::waitForExit(child, exited);
        child = -1;
        return status;
    }

private:
    std::string executable;
    bool recorded = false;
    pid_t child = -1;
    int input = -1;
    int output = -1;
    int status = -1;
    std::string pending;
};

// The bridge as built.
inline ProcessResult runBridge(const std::vector<std::string>& arguments, std::string_view input,
                               const ProcessOptions& options = {}) {
    return runProcess(BRIDGE_EXECUTABLE, arguments, input, options);
}

}  // namespace bridge::testing
