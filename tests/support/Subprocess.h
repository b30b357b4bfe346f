// Starts processes for the tests and stops exactly those, by their process
// id: a built executable run as the host runs it (pipes on its standard
// input, output and error), one kept running for requests built from earlier
// answers, and the helper programs and applications of the private desktops.
// The one launcher of every test program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Waiting.h"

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

// In the child: the pipes become its standard streams (`errors` < 0 leaves
// its standard error ours), SIGPIPE is back to its default (an ignored signal
// stays ignored across exec, which would hide a fault), then the executable
// replaces it.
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

inline void closeBoth(int (&ends)[2]) {
    for (int& end : ends) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

// Starts `argv` with pipes on its standard input and output and, when asked,
// error (else it writes its errors where we do, or nowhere when `quiet`);
// answers its process id, or -1 when it could not be started. The descriptors
// we keep are close-on-exec, so no other child inherits them and each child
// sees its input end when we close ours.
inline pid_t startChild(std::vector<std::string> argv, int& input, int& output, int* errors, bool quiet = false,
                        const ProcessOptions& options = {}) {
    // Our writes to a child that has stopped reading must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1}, errorsFromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
        (errors && ::pipe2(errorsFromChild, O_CLOEXEC) != 0)) {
        closeBoth(toChild);
        closeBoth(fromChild);
        return -1;
    }
    const int nowhere = quiet && !errors ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t child = ::fork();
    if (child == 0) becomeChild(argv, toChild[0], fromChild[1], errors ? errorsFromChild[1] : nowhere, options);
    if (nowhere >= 0) ::close(nowhere);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (errors) ::close(errorsFromChild[1]);
    if (child < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        if (errors) ::close(errorsFromChild[0]);
        return -1;
    }
    input = toChild[1];
    output = fromChild[0];
    if (errors) *errors = errorsFromChild[0];
    return child;
}

inline int waitForExit(pid_t child, bool& exited) {
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    exited = WIFEXITED(raw);
    return exited ? WEXITSTATUS(raw) : -1;
}

// Waits up to `limit` for our child `pid` to end; answers its raw status, or
// nothing when it is still running.
inline std::optional<int> waitForChild(pid_t pid, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Ends our child `pid`: it has `grace` to end by itself, then SIGTERM, then SIGKILL.
inline void endChild(pid_t pid, milliseconds grace) {
    if (pid <= 0) return;
    if (waitForChild(pid, grace)) return;
    ::kill(pid, SIGTERM);
    if (waitForChild(pid, milliseconds(2000))) return;
    ::kill(pid, SIGKILL);
    waitForChild(pid, milliseconds(5000));
}

inline std::string readAll(int fd) {
    std::string all;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) all.append(chunk, static_cast<std::size_t>(got));
    return all;
}

}  // namespace detail

// The file `name` of process `pid` in /proc ("stat", "cmdline", "environ"),
// as much of it as could be read: "" once the process has gone. Read with
// plain reads, since a stream reading the file of a process that ends
// meanwhile throws.
inline std::string processFile(pid_t pid, const std::string& name) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text = detail::readAll(fd);
    ::close(fd);
    return text;
}

// The parent of process `pid` as /proc tells it; nothing once it has gone.
inline std::optional<pid_t> parentOf(pid_t pid) {
    const std::string status = processFile(pid, "stat");
    // The command name in parentheses may hold anything, parentheses too.
    const std::size_t close = status.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0;
    if (std::sscanf(status.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
    return parent;
}

// The program `name` as the shell would find it on PATH; "" when it is not there.
inline std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return "";
}

// The whole standard output of the program `argv` run to its end, its errors
// discarded; nothing when it cannot start or does not succeed. `waitReadable`,
// when given, waits for more output: a process that owns the clipboard itself
// must go on serving it while another client reads it.
inline std::optional<std::string> outputOf(const std::vector<std::string>& argv,
                                           const std::function<void(int)>& waitReadable = {}) {
    int input = -1, output = -1;
    const pid_t child = detail::startChild(argv, input, output, nullptr, true);
    if (child <= 0) return std::nullopt;
    ::close(input);
    std::string got;
    char chunk[65536];
    for (;;) {
        if (waitReadable) waitReadable(output);
        const ssize_t read = ::read(output, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got.append(chunk, static_cast<std::size_t>(read));
    }
    ::close(output);
    const auto status = detail::waitForChild(child, milliseconds(5000));
    if (!status) detail::endChild(child, milliseconds(0));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return got;
}

// The process ids whose parent is `parent`, as far as /proc tells them: a
// process that ends while it is read is simply not among them.
inline std::set<pid_t> childrenOf(pid_t parent) {
    std::set<pid_t> children;
    const std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
    if (!processes) return children;
    while (const dirent* entry = ::readdir(processes.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        if (parentOf(pid) == parent) children.insert(pid);
    }
    return children;
}

// Starts `executable` with `arguments`, writes all of `input` to its standard
// input and closes it, and collects its standard output and error until it ends.
inline ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                std::string_view input, const ProcessOptions& options = {}) {
    std::vector<std::string> texts{executable};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    ProcessResult result;
    int writing = -1, output = -1, errors = -1;
    const pid_t child = detail::startChild(texts, writing, output, &errors, false, options);
    if (child <= 0) return result;

    int readers[2] = {output, errors};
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

// A process of the test's stopped (SIGSTOP, by its id) for as long as this
// lives, and continued when it ends, whatever failed meanwhile.
struct StoppedWhileInScope {
    pid_t pid;
    explicit StoppedWhileInScope(pid_t stopped) : pid(stopped) { ::kill(pid, SIGSTOP); }
    ~StoppedWhileInScope() { ::kill(pid, SIGCONT); }
    StoppedWhileInScope(const StoppedWhileInScope&) = delete;
    StoppedWhileInScope& operator=(const StoppedWhileInScope&) = delete;
};

// A process kept running, for requests built from earlier answers. Its
// standard error is the test's own.
class LiveProcess {
public:
    LiveProcess(const std::string& executable, const std::vector<std::string>& arguments)
        : executable(executable), recorded(detail::answersRequests(executable, arguments)) {
        std::vector<std::string> texts{executable};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        child = detail::startChild(texts, input, output, nullptr);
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

#ifdef BRIDGE_EXECUTABLE
// The bridge as built.
inline ProcessResult runBridge(const std::vector<std::string>& arguments, std::string_view input,
                               const ProcessOptions& options = {}) {
    return runProcess(BRIDGE_EXECUTABLE, arguments, input, options);
}
#endif

}  // namespace bridge::testing
