// A private desktop for the tests (scripts/desktop serve: X11, or Wayland on
// sway). A test program starts one desktop for all of its tests
// (DesktopEnvironment, a GoogleTest global environment) and enters it: the
// program's own environment then names that desktop, so the processes it
// starts and the bridge's Linux backend inside it both use it. Every process
// it starts is stopped by its process id.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/Subprocess.h"
#include "support/Waiting.h"

namespace bridge::testing {

namespace detail {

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

// Makes TMPDIR name a folder this user can write, where the desktop's folder
// and the tests' own files are made: the caller's TMPDIR when it can, else
// /tmp. A Wayland test runs as the desktop's user, who may not write in the
// folder that the caller's TMPDIR names. Answers false when neither will do.
inline bool useWritableTemporaryFolder() {
    const char* chosen = std::getenv("TMPDIR");
    if (chosen && *chosen && ::access(chosen, W_OK | X_OK) == 0) return true;
    if (::access("/tmp", W_OK | X_OK) != 0) return false;
    ::setenv("TMPDIR", "/tmp", 1);
    return true;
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
        if (!detail::useWritableTemporaryFolder()) {
            desktop->outcome = Outcome::unavailable;
            desktop->message = "desktop: cannot start: this user (" + std::to_string(::getuid()) +
                               ") can write neither in TMPDIR nor in /tmp\n";
            return desktop;
        }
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

}  // namespace bridge::testing
