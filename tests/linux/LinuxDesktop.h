// The private X desktop the Linux backend's tests run on, and the helpers
// they drive it with. Every process started here is stopped by its pid.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

typedef struct _XDisplay Display;  // Xlib's, without its macros in every test

namespace bridge::testing {

// A process of ours running in the background; stopped by its pid when the
// value goes (unless it has ended by itself).
struct Spawned {
    pid_t pid = -1;
    int output = -1;  // its standard output, when asked for

    Spawned() = default;
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    Spawned(Spawned&& other) noexcept : pid(other.pid), output(other.output) {
        other.pid = -1;
        other.output = -1;
    }
    Spawned& operator=(Spawned&& other) noexcept {
        stop();
        std::swap(pid, other.pid);
        std::swap(output, other.output);
        return *this;
    }
    ~Spawned() { stop(); }

    // True once it has ended; reaps it.
    bool ended() {
        if (pid <= 0) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        return false;
    }

    void stop() {
        if (output >= 0) ::close(output);
        output = -1;
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

    // Reads its output until a line feed or the timeout; the line without it.
    std::optional<std::string> readLine(double seconds) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd waiting{output, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (::poll(&waiting, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char byte = 0;
            if (::read(output, &byte, 1) != 1) return std::nullopt;
            if (byte == '\n') return line;
            line.push_back(byte);
        }
        return std::nullopt;
    }
};

// Starts a program in the background; its standard input is `inputFile` (or
// nothing), its output a pipe when `captureOutput`, else nothing.
inline Spawned spawn(const std::vector<std::string>& command, const std::string& inputFile = "/dev/null",
                     bool captureOutput = false) {
    Spawned spawned;
    int ends[2] = {-1, -1};
    if (captureOutput && ::pipe2(ends, O_CLOEXEC) != 0) return spawned;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test program that dies takes it along
        const int input = ::open(inputFile.c_str(), O_RDONLY);
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(input, 0);
        ::dup2(captureOutput ? ends[1] : nothing, 1);
        ::dup2(nothing, 2);
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (captureOutput) {
        ::close(ends[1]);
        spawned.output = ends[0];
    }
    spawned.pid = child;
    return spawned;
}

// All of a spawned program's output until it closes it, read while this
// process keeps serving the desktop (the program may be reading a clipboard
// that this very process owns).
std::string outputServing(Spawned& spawned);

// What another client reads from the clipboard, for one target.
std::string xclipReads(const std::string& target = "UTF8_STRING");

// Polls `condition` until it holds or `seconds` have passed; answers it.
inline bool eventually(const std::function<bool()>& condition, double seconds = 3.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The desktop: Xvfb and a window manager, with DISPLAY set to it.
struct LinuxDesktop {
    Spawned server;
    Spawned windowManager;
    std::string display;

    // Starts both; answers why it could not, or nothing when it stands.
    std::optional<std::string> start();
};

// The desktop of this test program, started by its main.
LinuxDesktop& linuxDesktop();

// A connection of the test's own, "another client" of the server.
Display* testDisplay();

// Writes `bytes` to a new file in the test's temporary folder; answers its path.
std::string temporaryFile(const std::string& name, const std::string& bytes);

}  // namespace bridge::testing
