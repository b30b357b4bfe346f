// scripts/start-bridge, the desktop choice of the README's main command, run
// as a newcomer runs it: requests on its standard input, answers on its
// standard output. Without a desktop it must bring up a private one with the
// fixture editor in front, and leave nothing running when its input ends; in a
// desktop session it must use that session.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"

extern char** environ;

namespace bridge::testing {
namespace {

// The script, started with pipes on its three standard streams and an
// environment of our choosing.
struct Script {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
};

// This program's environment without `removed`, with `added`.
std::vector<std::string> environmentWith(const std::vector<std::string>& removed,
                                         const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& gone : removed) dropped = dropped || name == gone;
        for (const auto& [other, value] : added) dropped = dropped || name == other;
        if (!dropped) entries.push_back(text);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    return entries;
}

Script startScript(std::vector<std::string> environment) {
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2], errorsFromChild[2];
    Script script;
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
        ::pipe2(errorsFromChild, O_CLOEXEC) != 0)
        return script;
    std::vector<char*> variables;
    for (std::string& entry : environment) variables.push_back(entry.data());
    variables.push_back(nullptr);
    std::string shell = "/bin/bash", path = START_BRIDGE_SCRIPT;
    char* argv[] = {shell.data(), path.data(), nullptr};
    script.pid = ::fork();
    if (script.pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::dup2(errorsFromChild[1], STDERR_FILENO);
        std::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv, variables.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errorsFromChild[1]);
    script.input = toChild[1];
    script.output = fromChild[0];
    script.errors = errorsFromChild[0];
    return script;
}

nlohmann::json ask(Script& script, LineReader& answers, const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    if (::write(script.input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto answer = answers.next(milliseconds(20000));
    return answer ? nlohmann::json::parse(*answer, nullptr, false) : nullptr;
}

// A process this program still has as its child: as a child subreaper it
// inherits whatever the script's children left behind.
struct LeftOver {
    pid_t pid;
    std::string commandLine;
};

// Reaps every child that has ended and answers those still running.
std::vector<LeftOver> livingChildren() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<LeftOver> living;
    for (const pid_t pid : childrenOf(::getpid())) {
        std::string command = processFile(pid, "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        living.push_back({pid, command});
    }
    return living;
}

// Waits a few seconds for every child to end; answers those that did not,
// which are then killed, so that a failing run leaves nothing behind either.
std::string leftOverAfterAWhile() {
    std::vector<LeftOver> left;
    if (eventually([&] { return (left = livingChildren()).empty(); }, milliseconds(5000))) return "";
    std::string named;
    for (const LeftOver& process : left) {
        named += std::to_string(process.pid) + " " + process.commandLine + "\n";
        ::kill(process.pid, SIGKILL);
        ::waitpid(process.pid, nullptr, 0);
    }
    return named;
}

// What the script writes on its standard error until it ends, waited for at
// most `limit` (a process left behind may hold it open).
std::string errorsUntilEnd(int fd, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    LineReader lines(fd);
    std::string all;
    while (const auto line = lines.next(std::chrono::duration_cast<milliseconds>(deadline - Clock::now())))
        all += *line + "\n";
    return all;
}

// What the script did once its input ended: its exit status (nothing when it
// did not end within 30 s), what it wrote on its standard output after the
// last answer, and all of its standard error.
struct Ending {
    std::optional<int> status;
    std::string moreOutput;
    std::string errors;

    bool exitedCleanly() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
};

Ending endInput(Script& script, LineReader& answers) {
    ::close(script.input);
    Ending ending;
    while (const auto line = answers.next(milliseconds(10000))) ending.moreOutput += *line + "\n";
    ending.status = detail::waitForChild(script.pid, milliseconds(30000));
    ending.errors = errorsUntilEnd(script.errors, milliseconds(10000));
    ::close(script.output);
    ::close(script.errors);
    return ending;
}

// What the script names as stopped: "start-bridge: stopped NAME PID" lines.
std::set<std::string> stoppedNames(const std::string& errors) {
    std::set<std::string> names;
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line)) {
        char name[64];
        int pid = 0;
        if (std::sscanf(line.c_str(), "start-bridge: stopped %63s %d", name, &pid) == 2) names.insert(name);
    }
    return names;
}

class StartBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Daemonised helpers of the desktop come to us when their parents go,
        // so that whatever is left over can be seen and reaped here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const ProcessResult check = runProcess("/bin/bash", {DESKTOP_SCRIPT, "check"}, "");
        if (check.status != 0) GTEST_SKIP() << check.errors;
    }
};

// No desktop in the environment at all: the script starts the private one
// with the editor, whose selection is captured and then replaced; its output
// holds the answers and nothing else; once its input ends nothing it started
// is left.
TEST_F(StartBridge, WithoutADesktopTheEditorOfAPrivateOneIsCapturedAndEverythingEndsWithTheInput) {
    Script script = startScript(environmentWith(
        {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
         "BRIDGE_RUN_DESKTOP", "BRIDGE_DESKTOP_DIR"},
        {{"BRIDGE_BUILD_DIR", BUILD_DIR}}));
    ASSERT_GT(script.pid, 0);
    LineReader answers(script.output);

    EXPECT_EQ(ask(script, answers, {{"action", "permissions"}}), (nlohmann::json{{"accessibility", true}}));
    const nlohmann::json target = ask(script, answers, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("bundle", ""), "app.lyrlyr.fixtureeditor") << target.dump();
    EXPECT_EQ(target.value("role", ""), "AXTextArea");
    EXPECT_EQ(target.value("selection", ""), "world");
    EXPECT_EQ(target.value("selection_source", ""), "accessibility");
    EXPECT_EQ(target.value("offset", -1), 7);
    EXPECT_EQ(ask(script, answers, {{"action", "deliver"}, {"target", target}, {"text", "there"}}),
              (nlohmann::json{{"status", "paste_sent"}}));
    // The bridge leaves owning the clipboard, so its hand-over process runs
    // until the desktop goes.
    EXPECT_EQ(ask(script, answers, {{"action", "copy"}, {"text", "left on the clipboard"}}),
              (nlohmann::json{{"status", "copied"}}));

    const Ending ending = endInput(script, answers);
    const std::string& errors = ending.errors;
    EXPECT_TRUE(ending.exitedCleanly()) << errors;
    EXPECT_EQ(ending.moreOutput, "") << "standard output carries answers only";

    EXPECT_NE(errors.find("\"text\":\"Hello, there! This line is in the fixture editor.\""), std::string::npos)
        << errors;
    const std::set<std::string> expected{"fixture-editor", "xvfb",          "session-bus", "openbox",
                                         "bus-launcher",   "accessibility-bus", "registry"};
    EXPECT_EQ(stoppedNames(errors), expected) << errors;
    EXPECT_EQ(leftOverAfterAWhile(), "") << "still running after the script ended\n" << errors;
}

// In a desktop session (a display and its accessibility bus), the script runs
// the bridge against that session and starts nothing of its own.
TEST_F(StartBridge, InADesktopSessionTheBridgeRunsAgainstThatSession) {
    auto desktop = Desktop::start();
    ASSERT_EQ(desktop->outcome, Desktop::Outcome::running) << desktop->message;
    desktop->enter();
    {
        FixtureApp editor("fixture-editor");
        ASSERT_TRUE(editor.ready());
        ASSERT_TRUE(editor.bringToFront());
        ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "in the session"}}),
                  (nlohmann::json{{"ok", true}}));
        ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 3}, {"length", 3}}),
                  (nlohmann::json{{"ok", true}}));

        Script script = startScript(environmentWith({"BRIDGE_RUN_DESKTOP"}, {{"BRIDGE_BUILD_DIR", BUILD_DIR}}));
        ASSERT_GT(script.pid, 0);
        LineReader answers(script.output);
        const nlohmann::json target = ask(script, answers, {{"action", "target"}, {"selection", true}});
        EXPECT_EQ(target.value("pid", 0), editor.pid()) << target.dump();
        EXPECT_EQ(target.value("selection", ""), "the");
        const Ending ending = endInput(script, answers);
        const std::string& errors = ending.errors;
        EXPECT_TRUE(ending.exitedCleanly()) << errors;
        EXPECT_EQ(ending.moreOutput, "");
        EXPECT_NE(errors.find("running the X11 bridge on the desktop session " + desktop->value("DISPLAY")),
                  std::string::npos)
            << errors;
        EXPECT_EQ(stoppedNames(errors), std::set<std::string>()) << errors;
    }
    EXPECT_TRUE(desktop->stop()) << desktop->message;
    EXPECT_EQ(leftOverAfterAWhile(), "");
}

// Where the Linux bridge was not built, the script says so and serves the
// simulated editor, so that the main command still answers.
TEST(StartBridgeWithoutTheLinuxBackend, ServesTheSimulatedEditorAndSaysWhy) {
    std::string pattern = (std::filesystem::temp_directory_path() / "start-bridge-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string build = pattern;
    ASSERT_EQ(::mkdir((build + "/main").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(BRIDGE_SIM_EXECUTABLE, (build + "/main/bridge-sim").c_str()), 0);

    Script script = startScript(environmentWith({"DISPLAY", "BRIDGE_RUN_DESKTOP"}, {{"BRIDGE_BUILD_DIR", build}}));
    ASSERT_GT(script.pid, 0);
    LineReader answers(script.output);
    const nlohmann::json target = ask(script, answers, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("bundle", ""), "com.example.editor") << target.dump();
    EXPECT_EQ(target.value("selection", ""), "world");
    const Ending ending = endInput(script, answers);
    EXPECT_TRUE(ending.exitedCleanly()) << ending.errors;
    EXPECT_EQ(ending.moreOutput, "");
    EXPECT_NE(ending.errors.find("the Linux backend is not built here"), std::string::npos) << ending.errors;
    EXPECT_NE(ending.errors.find("examples/editor.json"), std::string::npos) << ending.errors;

    std::filesystem::remove_all(build);
}

}  // namespace
}  // namespace bridge::testing
