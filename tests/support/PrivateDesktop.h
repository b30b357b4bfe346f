// A private desktop for the tests (scripts/desktop serve: X11, or Wayland on
// sway), and the fixture applications started in it. A test program starts one desktop for all
// of its tests (DesktopEnvironment, a GoogleTest global environment) and enters
// it: the program's own environment then names that desktop, so the processes
// it starts and the bridge's Linux backend inside it both use it. Every process
// started here is stopped by its process id.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace bridge::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls `condition` every 10 ms until it holds or `limit` passes; answers
// whether it held. For waiting on other processes, which keep their own time.
inline bool eventually(const std::function<bool()>& condition, milliseconds limit = milliseconds(5000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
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

namespace detail {

// Starts `argv` with pipes on its standard input and output and, when asked,
// error (else it writes its errors where we do, or nowhere when `quiet`); the
// descriptors we keep are close-on-exec, so no other child inherits them and
// each child sees its input end when we close ours.
inline pid_t startChild(const std::vector<std::string>& argv, int& input, int& output, int* errors,
                        bool quiet = false) {
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2], errorsFromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0) return -1;
    if (::pipe2(fromChild, O_CLOEXEC) != 0 || (errors && ::pipe2(errorsFromChild, O_CLOEXEC) != 0)) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        if (errors) ::dup2(errorsFromChild[1], STDERR_FILENO);
        if (quiet && !errors) ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> pointers;
        for (const std::string& text : argv) pointers.push_back(const_cast<char*>(text.c_str()));
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (errors) ::close(errorsFromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    if (errors) *errors = errorsFromChild[0];
    return child;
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

// A value as the shell's printf %q wrote it; nothing for a form we do not read.
inline std::optional<std::string> shellWord(std::string_view quoted) {
    if (quoted == "''") return std::string();
    if (quoted.substr(0, 2) == "$'") return std::nullopt;
    std::string word;
    for (std::size_t index = 0; index < quoted.size(); ++index) {
        if (quoted[index] == '\\' && index + 1 < quoted.size()) ++index;
        word += quoted[index];
    }
    return word;
}

}  // namespace detail

// One private desktop, run by `scripts/desktop serve`, which stops it when its
// input ends (also when this program dies).
class Desktop {
public:
    enum class Outcome { running, unavailable, failed };

    Outcome outcome = Outcome::failed;
    // Why it is not running: the script's own lines.
    std::string message;
    // What entering it sets and removes.
    std::map<std::string, std::string> environment;
    std::vector<std::string> removed;
    // What it stopped, by name and process id, once stopped.
    std::vector<std::pair<std::string, pid_t>> stopped;

    // `session`: "x11" or "wayland".
    static std::unique_ptr<Desktop> start(const std::string& session = "x11") {
        // The buses daemonise what they start; as a child subreaper this program
        // inherits those processes and can reap them once they are stopped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        auto desktop = std::unique_ptr<Desktop>(new Desktop);
        int errors = -1;
        desktop->script = detail::startChild({"/bin/bash", DESKTOP_SCRIPT, session, "serve"}, desktop->input,
                                             desktop->output, &errors);
        LineReader lines(desktop->output);
        while (auto line = lines.next(milliseconds(20000))) {
            if (*line == "ready") {
                desktop->outcome = Outcome::running;
                desktop->lines = std::make_unique<LineReader>(std::move(lines));
                desktop->errors = errors;
                return desktop;
            }
            desktop->readEnvironmentLine(*line);
        }
        desktop->message = detail::readAll(errors);
        ::close(errors);
        ::close(desktop->input);
        desktop->input = -1;
        const auto status = detail::waitForChild(desktop->script, milliseconds(20000));
        desktop->script = -1;
        desktop->outcome = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3 ? Outcome::unavailable
                                                                                   : Outcome::failed;
        return desktop;
    }

    ~Desktop() { stop(); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    std::string folder() const { return value("BRIDGE_DESKTOP_DIR"); }
    std::string value(const std::string& name) const {
        const auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    }

    // Makes this program's environment name this desktop.
    void enter() const {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : removed) ::unsetenv(name.c_str());
    }

    // Stops it and reaps what it stopped; answers whether everything ended.
    bool stop() {
        if (script <= 0) return outcome != Outcome::running;
        ::close(input);
        input = -1;
        while (auto line = lines->next(milliseconds(20000))) {
            char name[64];
            int pid = 0;
            if (std::sscanf(line->c_str(), "stopped %63s %d", name, &pid) == 2) stopped.emplace_back(name, pid);
        }
        ::close(output);
        const auto status = detail::waitForChild(script, milliseconds(20000));
        script = -1;
        message = detail::readAll(errors);
        ::close(errors);
        for (const auto& [name, pid] : stopped) ::waitpid(pid, nullptr, WNOHANG);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    pid_t scriptProcess() const { return script; }

private:
    Desktop() = default;

    void readEnvironmentLine(const std::string& line) {
        if (line.rfind("export ", 0) == 0) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) return;
            if (auto word = detail::shellWord(std::string_view(line).substr(equals + 1)))
                environment[line.substr(7, equals - 7)] = *word;
        } else if (line.rfind("unset ", 0) == 0) {
            std::size_t from = 6;
            while (from < line.size()) {
                const std::size_t space = line.find(' ', from);
                const std::size_t end = space == std::string::npos ? line.size() : space;
                if (end > from) removed.push_back(line.substr(from, end - from));
                from = end + 1;
            }
        }
    }

    pid_t script = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::unique_ptr<LineReader> lines;
};

// The desktop of this test program: started once before the first test,
// entered, and stopped after the last. Where this machine cannot have a desktop
// every test is skipped with the script's reason; where it has one that fails
// to come up, the program fails.
class DesktopEnvironment : public ::testing::Environment {
public:
    explicit DesktopEnvironment(std::string session = "x11") : session(std::move(session)) {}

    void SetUp() override {
        desktop() = Desktop::start(session);
        switch (desktop()->outcome) {
        case Desktop::Outcome::running:
            desktop()->enter();
            return;
        case Desktop::Outcome::unavailable:
            GTEST_SKIP() << desktop()->message;
        case Desktop::Outcome::failed:
            FAIL() << "the private desktop did not start:\n" << desktop()->message;
        }
    }

    void TearDown() override {
        if (desktop()) {
            EXPECT_TRUE(desktop()->stop()) << "the private desktop left processes behind:\n" << desktop()->message;
        }
        desktop().reset();
    }

    static std::unique_ptr<Desktop>& desktop() {
        static std::unique_ptr<Desktop> current;
        return current;
    }

private:
    std::string session;
};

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

// What xclip, a plain X client, reads from the clipboard for `target`.
inline std::optional<std::string> xclipOutput(const std::string& target,
                                              const std::function<void(int)>& waitReadable = {}) {
    return outputOf({programPath("xclip"), "-o", "-selection", "clipboard", "-t", target}, waitReadable);
}

// gdbus with `arguments`; answers whether it succeeded.
inline bool gdbus(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<std::string> argv{programPath("gdbus")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto got = outputOf(argv);
    if (output) *output = got.value_or("");
    return got.has_value();
}

// The desktop's accessibility flag (org.a11y.Status IsEnabled), which a screen
// reader or the bridge switches on and Chromium and Electron follow.
inline bool setAccessibilityEnabled(bool enabled) {
    return gdbus({"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                  enabled ? "<true>" : "<false>"});
}

inline std::optional<bool> accessibilityEnabled() {
    std::string answer;
    if (!gdbus({"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"},
               &answer))
        return std::nullopt;
    if (answer.find("true") != std::string::npos) return true;
    if (answer.find("false") != std::string::npos) return false;
    return std::nullopt;
}

// xclip owning the clipboard with `text` as UTF8_STRING, until it is stopped
// (by its process id) or another owner takes over.
class XclipOwner {
public:
    explicit XclipOwner(const std::string& text) {
        int input = -1;
        child = detail::startChild(
            {programPath("xclip"), "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"}, input, output,
            nullptr, true);
        [[maybe_unused]] const ssize_t written = ::write(input, text.data(), text.size());
        ::close(input);
    }
    ~XclipOwner() {
        detail::endChild(child, milliseconds(0));
        ::close(output);
    }
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;

private:
    pid_t child = -1;
    int output = -1;
};

// A fixture application (fixtures/README.md) in the current desktop: started
// with a pipe on its command channel, waited for until its window is mapped,
// and stopped by its process id.
class FixtureApp {
public:
    // `name` is the fixture's executable, as built: "fixture-editor",
    // "browser/fixture-browser", ...
    explicit FixtureApp(const std::string& name, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{std::string(FIXTURES_DIR) + "/" + name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child = detail::startChild(argv, input, output, nullptr);
        if (child <= 0) return;
        lines = std::make_unique<LineReader>(output);
        if (auto line = lines->next(milliseconds(15000))) {
            const nlohmann::json ready = nlohmann::json::parse(*line, nullptr, false);
            if (ready.is_object() && ready.value("ready", false)) announced = ready;
        }
    }
    ~FixtureApp() { stop(); }
    FixtureApp(const FixtureApp&) = delete;
    FixtureApp& operator=(const FixtureApp&) = delete;

    // Its first line: {"ready": true, "pid", "window", "application_id"}; null
    // when it did not come.
    const nlohmann::json& readyLine() const { return announced; }
    bool ready() const { return announced.is_object(); }
    pid_t pid() const { return child; }
    unsigned long window() const { return announced.value("window", 0UL); }

    // Its answer to `command`; null when none comes within `limit`.
    nlohmann::json ask(const nlohmann::json& command, milliseconds limit = milliseconds(5000)) {
        if (input < 0) return nullptr;
        const std::string line = command.dump() + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return nullptr;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        auto answer = lines->next(limit);
        if (!answer) return nullptr;
        return nlohmann::json::parse(*answer, nullptr, false);
    }
    nlohmann::json state() { return ask({{"do", "state"}}); }

    // Makes its window the active one, as a click on it would; answers whether
    // the window manager did within a few seconds.
    bool bringToFront() {
        return eventually([&] {
            ask({{"do", "present"}});
            return eventually([&] { return state()["active"] == true; }, milliseconds(500));
        });
    }

    // Ends it: its input closes (it quits then), and a fixture that does not
    // quit within a second is terminated, then killed.
    void stop() {
        if (child <= 0) return;
        ::close(input);
        input = -1;
        detail::endChild(child, milliseconds(1000));
        ::close(output);
        child = -1;
    }

private:
    pid_t child = -1;
    int input = -1;
    int output = -1;
    std::unique_ptr<LineReader> lines;
    nlohmann::json announced;
};

}  // namespace bridge::testing
