// Runs a built executable with pipes on its standard input and output, as the
// host does.
#pragma once

#include <cerrno>
#include <csignal>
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
    std::string output;
    bool exited = false;  // ended by itself, not by a signal
    int status = -1;      // its exit status when it exited
};

struct ProcessOptions {
    // Close our reading end of its output at once, as a host that goes away does.
    bool closeOutputEarly = false;
    // A limit on its address space, in bytes.
    std::optional<rlim_t> addressSpaceLimit{};
};

// Starts `executable` with `arguments`, writes all of `input` to its standard
// input and closes it, and collects its standard output until it ends.
inline ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                std::string_view input, const ProcessOptions& options = {}) {
    // Our writes to a child that has stopped reading must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return {};

    std::vector<std::string> argumentTexts{executable};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[0]);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(fromChild[1]);
        // An ignored signal stays ignored across exec: start it as a host would.
        std::signal(SIGPIPE, SIG_DFL);
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(executable.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);

    ProcessResult result;
    int writing = toChild[1];
    int reading = fromChild[0];
    if (options.closeOutputEarly) {
        ::close(reading);
        reading = -1;
    }
    ::fcntl(writing, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    if (input.empty()) {
        ::close(writing);
        writing = -1;
    }
    char chunk[65536];
    while (writing >= 0 || reading >= 0) {
        pollfd waiting[2];
        nfds_t count = 0;
        if (writing >= 0) waiting[count++] = {writing, POLLOUT, 0};
        if (reading >= 0) waiting[count++] = {reading, POLLIN, 0};
        if (::poll(waiting, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (waiting[index].revents == 0) continue;
            if (waiting[index].fd == writing) {
                const ssize_t written = ::write(writing, input.data() + sent, input.size() - sent);
                if (written > 0) sent += static_cast<std::size_t>(written);
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                    ::close(writing);
                    writing = -1;
                }
            } else {
                const ssize_t got = ::read(reading, chunk, sizeof chunk);
                if (got > 0) {
                    result.output.append(chunk, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(reading);
                    reading = -1;
                }
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

// The bridge as built.
inline ProcessResult runBridge(const std::vector<std::string>& arguments, std::string_view input,
                               const ProcessOptions& options = {}) {
    return runProcess(BRIDGE_EXECUTABLE, arguments, input, options);
}

}  // namespace bridge::testing
