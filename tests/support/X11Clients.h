// The other clients of the private X11 desktop that the tests of the X11
// backend and of the filter on it need besides the fixture applications:
// xclip, setxkbmap and a connection of the test's own. Every process started
// here is stopped by its pid.
#pragma once

#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/RunLoop.h"
#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/Subprocess.h"

typedef struct _XDisplay Display;  // Xlib's, without its macros in every test

namespace bridge::testing {

// A program of ours running in the background, stopped by its pid when the
// value goes (unless it has ended by itself).
struct Spawned {
    pid_t pid = -1;
    int output = -1;     // its standard output, when asked for
    bool group = false;  // it leads a process group of its own, stopped whole

    Spawned() = default;
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    Spawned(Spawned&& other) noexcept : pid(other.pid), output(other.output), group(other.group) {
        other.pid = -1;
        other.output = -1;
    }
    ~Spawned() { stop(); }

    // True once it has ended; reaps it.
    bool ended() {
        if (pid <= 0) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }

    void stop() {
        if (output >= 0) ::close(output);
        output = -1;
        if (pid <= 0) return;
        ::kill(group ? -pid : pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (group) reapGroup();
        pid = -1;
    }

private:
    // What it started and left to us (this program is a child subreaper)
    // ends with the group's signal; it is waited for here, still by its own
    // id, so that nothing of the application outlives the test.
    void reapGroup() {
        for (int round = 0; round < 50; ++round) {
            bool left = false;
            for (const pid_t child : childrenOf(::getpid())) {
                if (::getpgid(child) != pid) continue;
                if (::waitpid(child, nullptr, WNOHANG) != child) left = true;
            }
            if (!left) return;
            ::usleep(100000);
        }
        ::kill(-pid, SIGKILL);
        for (const pid_t child : childrenOf(::getpid()))
            if (::getpgid(child) == pid) ::waitpid(child, nullptr, 0);
    }
};

// Starts a program in the background with `inputFile` on its standard input
// and its output on a pipe when `captureOutput` (else nowhere); in a process
// group of its own when `ownGroup`, so that the helpers an application starts
// are stopped with it.
Spawned spawn(const std::vector<std::string>& command, const std::string& inputFile = "/dev/null",
              bool captureOutput = false, bool ownGroup = false);

// All of a spawned program's output until it closes it, read while this
// process keeps serving the desktop (the program may be reading a clipboard
// that this very process owns).
std::string outputServing(Spawned& spawned);

// What xclip reads from the clipboard for one target ("" when it fails),
// read while this process keeps serving the desktop: the clipboard may be ours.
inline std::string xclipReads(const std::string& target = "UTF8_STRING") {
    return xclipOutput(target, platform::waitUntilReadable).value_or("");
}

// A fixture's answer, asked while this process keeps serving the desktop:
// answering may need our clipboard.
inline nlohmann::json askServing(FixtureApp& app, const nlohmann::json& command) {
    auto answer = std::async(std::launch::async, [&] { return app.ask(command); });
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) platform::runLoopFor(0.005);
    return answer.get();
}

// Brings a fixture to the front and waits until the window manager says so.
bool inFront(FixtureApp& app);

// Waits until the application shows a focused element on the accessibility
// bus: GTK tells accessibility of a focus change from an idle callback, a
// moment after the change (and after the fixture's answer).
bool focusShown(FixtureApp& app);

// The bridge's answer to one request line, as the host reads it; a discarded
// value when the answer is not JSON (or the bridge has ended).
nlohmann::json askBridge(LiveProcess& bridge, const nlohmann::json& request);

// Base64, as the fixtures' command channel carries bytes.
std::string base64(const std::string& bytes);

// A connection of the test's own: "another client" of the server.
Display* testDisplay();

// The user's clipboard as another application put it there: a text under two
// targets, and an image whose bytes no text encoding would pass unaltered
// (every byte value, NUL included, over what one selection request carries).
struct UsersClipboard {
    std::string text = "the user's own 📋 text";
    std::string image;
    UsersClipboard();

    // The fixture command that makes an application offer it.
    nlohmann::json offer() const;
};

// Every target of the user's clipboard serves what the user left there, and
// nothing of the delivery's own (its markers went with its text).
void expectUsersClipboard(const UsersClipboard& users);

// The user presses the key with this key symbol `times` times (with Shift held
// down over all of them, when asked), through XTest on the test's own
// connection: the bridge counts them as the user's.
void userPresses(unsigned long keySymbol, bool withShift = false, int times = 1);

// The user presses the key with Control held, the same way.
void userPressesWithControl(unsigned long keySymbol);

// Writes `bytes` to a new file in a folder of the test's own; answers its path.
std::string temporaryFile(const std::string& name, const std::string& bytes);

}  // namespace bridge::testing
