// bridge-linux started where part of the desktop is missing: a display that
// does not exist, an accessibility bus address that leads nowhere, no session
// bus, an X server without a window manager. Its answers stay what the
// protocol says; its standard error says once, in its own words, what is
// missing, and with BRIDGE_DEBUG=1 also names each library call that failed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Events.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

// Requests that touch the accessibility bus, the window manager and the
// clipboard, and the answers the protocol gives for them on such a desktop.
const std::string requests =
    "{\"action\":\"permissions\"}\n{\"action\":\"target\",\"selection\":true}\n{\"action\":\"copy\",\"text\":\"x\"}\n";
const std::string answersWithoutDisplay =
    "{\"accessibility\":false}\n{}\n{\"error\":\"无法写入剪贴板 \\/ Could not write to the clipboard\"}\n";

// A folder of the test's own, removed with it: a runtime folder without a
// session bus in it, and the place of a bus socket that nobody listens on.
struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-start-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs bridge-linux in line mode with the variables of the desktop it might
// find taken away and `settings` (NAME=value) put in their place.
ProcessResult runWith(const std::vector<std::string>& settings, const std::string& input) {
    std::vector<std::string> arguments;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_RUNTIME_DIR", "BRIDGE_DEBUG"}) {
        arguments.push_back("-u");
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    arguments.push_back(BRIDGE_EXECUTABLE);
    arguments.push_back("--daemon");
    return runProcess("/usr/bin/env", arguments, input);
}

struct StartCase {
    const char* name;
    // Besides an empty runtime folder: the display and the bus, with "@"
    // standing for the test's folder.
    std::vector<std::string> settings;
    std::string input;
    std::string answers;
    // Standard error without the switch: the bridge's own messages, in order.
    std::vector<std::string> told;
    // With BRIDGE_DEBUG=1, besides those: a line naming each call, in order.
    std::vector<std::string> failedCalls;
};

void PrintTo(const StartCase& startCase, std::ostream* out) { *out << startCase.name; }

class StartMessages : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartMessages, SayOnceWhatIsMissingAndNameTheFailedCallWhenAsked) {
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<std::string> settings{"XDG_RUNTIME_DIR=" + folder.path};
    for (std::string setting : GetParam().settings) {
        if (const auto at = setting.find('@'); at != std::string::npos) setting.replace(at, 1, folder.path);
        settings.push_back(setting);
    }
    std::vector<std::string> told;
    for (std::string line : GetParam().told) {
        if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, folder.path);
        told.push_back("bridge-linux: " + line);
    }

    const ProcessResult quiet = runWith(settings, GetParam().input);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, GetParam().answers);
    EXPECT_EQ(linesOf(quiet.errors), told) << quiet.errors;

    settings.push_back("BRIDGE_DEBUG=1");
    const ProcessResult debugged = runWith(settings, GetParam().input);
    EXPECT_EQ(debugged.status, 0);
    EXPECT_EQ(debugged.output, GetParam().answers);
    const std::vector<std::string> lines = linesOf(debugged.errors);
    // The messages of the bridge's own come as they did without the switch,
    // and each failed call has its line before the message it explains.
    std::vector<std::string> ownMessages;
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (std::find(told.begin(), told.end(), line) != told.end()) {
            ownMessages.push_back(line);
            continue;
        }
        ASSERT_LT(next, GetParam().failedCalls.size()) << "a line of nothing asked for: " << line;
        EXPECT_EQ(line.rfind("bridge-linux: " + GetParam().failedCalls[next] + " failed", 0), 0u) << line;
        ++next;
    }
    EXPECT_EQ(next, GetParam().failedCalls.size()) << debugged.errors;
    EXPECT_EQ(ownMessages, told) << debugged.errors;
}

const std::string noSocket = "AT_SPI_BUS_ADDRESS=unix:path=@/nobody";

INSTANTIATE_TEST_SUITE_P(
    OnAPartialDesktop, StartMessages,
    ::testing::Values(
        StartCase{"DeadDisplayAndNoBus",
                  {"DISPLAY=:4093", noSocket},
                  requests,
                  answersWithoutDisplay,
                  {"no accessibility bus: Failed to connect to socket @/nobody: No such file or directory",
                   "cannot open the X display :4093"},
                  {"atspi_init", "XOpenDisplay(:4093)"}},
        StartCase{"NoDisplayAtAll",
                  {noSocket},
                  requests,
                  answersWithoutDisplay,
                  {"no accessibility bus: Failed to connect to socket @/nobody: No such file or directory",
                   "cannot open the X display: DISPLAY is not set"},
                  {"atspi_init", "XOpenDisplay()"}},
        // Nothing names a session bus: none is launched, and the accessibility
        // bus it would have named is missing as on a desktop without one.
        StartCase{"NoSessionBus",
                  {"DISPLAY=:4093"},
                  requests,
                  answersWithoutDisplay,
                  {"no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus, so "
                   "the accessibility bus cannot be found (none is started for the bridge)",
                   "cannot open the X display :4093"},
                  {"atspi_init", "XOpenDisplay(:4093)"}},
        // A request that reaches no part of the desktop finds nothing missing.
        StartCase{"ARequestThatNeedsNoDesktop",
                  {"DISPLAY=:4093", noSocket},
                  "not json\n",
                  "{\"error\":\"invalid request\"}\n",
                  {},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start && ::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// An X server of the test's own, without a window manager; stopped by its id.
struct BareServer {
    pid_t pid = -1;
    std::string display;

    BareServer() {
        int ends[2];
        if (!onPath("Xvfb") || ::pipe(ends) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            const int nothing = ::open("/dev/null", O_RDWR);
            ::dup2(nothing, 0);
            ::dup2(nothing, 1);
            ::dup2(nothing, 2);
            const std::string fd = std::to_string(ends[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(ends[1]);
        char byte = 0;
        while (::read(ends[0], &byte, 1) == 1 && byte != '\n') display.push_back(byte);
        ::close(ends[0]);
        if (!display.empty()) display.insert(0, ":");
    }
    ~BareServer() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(StartMessage, AnXServerWithoutAWindowManagerIsToldOnce) {
    BareServer server;
    if (server.pid <= 0) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    TemporaryFolder folder;
    const std::string twice = "{\"action\":\"target\",\"selection\":false}\n{\"action\":\"target\",\"selection\":false}\n";
    const ProcessResult run = runWith({"XDG_RUNTIME_DIR=" + folder.path, "DISPLAY=" + server.display,
                                       "AT_SPI_BUS_ADDRESS=unix:path=" + folder.path + "/nobody"},
                                      twice);
    EXPECT_EQ(run.output, "{}\n{}\n");
    EXPECT_EQ(linesOf(run.errors),
              (std::vector<std::string>{"bridge-linux: no accessibility bus: Failed to connect to socket " + folder.path +
                                            "/nobody: No such file or directory",
                                        "bridge-linux: no window manager on display " + server.display +
                                            ": no window can be told to be in front"}))
        << run.errors;
}

// Whether the process has its own handler for `signal` in place (SigCgt).
bool catches(pid_t pid, int signal) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::ostringstream read;
    read << file.rdbuf();
    const std::optional<std::string> status = file ? std::optional<std::string>(read.str()) : std::nullopt;
    if (!status) return false;
    const std::size_t at = status->find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long caught = std::strtoull(status->c_str() + at + 7, nullptr, 16);
    return (caught >> (signal - 1)) & 1;
}

// SIGHUP in the bridge's first moments, as soon as it takes the signal and
// before its first request: it ends the documented way, at its first wait
// for a request, with 128 plus the signal's number.
// (From its exec until its handler is in place, some milliseconds of library
// loading, the signal's default still applies.)
TEST(StartSignal, SighupRightAfterTheStartEndsTheBridgeAtItsFirstWait) {
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
        bool caught = false;
        for (int look = 0; look < 200000 && !(caught = catches(bridge.pid(), SIGHUP)); ++look) {
        }
        ASSERT_TRUE(caught) << "the bridge never took SIGHUP";
        ASSERT_EQ(::kill(bridge.pid(), SIGHUP), 0);
        EXPECT_EQ(bridge.finish(), 128 + SIGHUP);
    }
}

// The round trip after a paste key: while the X server lives it has taken
// what was posted; killed (by its id) before the key, it took nothing, and
// the round trip says so instead of letting a paste be reported as sent.
TEST(ServerGone, PostedKeysAreTakenOnlyWhileTheServerLives) {
    BareServer server;
    if (server.pid <= 0) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server.display.c_str(), 1);
    auto post = [] {
        const auto source = platform::createEventSource(platform::EventSourceState::combinedSession);
        const auto up = platform::createKeyboardEvent(source, 50, false);  // a Shift key let go
        if (up) platform::postEvent(platform::EventTap::hid, *up);
        return up.has_value();
    };
    ASSERT_TRUE(post());
    EXPECT_TRUE(platform::postedEventsTaken());
    ASSERT_EQ(::kill(server.pid, SIGKILL), 0);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    post();
    EXPECT_FALSE(platform::postedEventsTaken());
    EXPECT_FALSE(platform::postedEventsTaken()) << "asked again, the server is still gone";
}

}  // namespace
}  // namespace bridge::testing
