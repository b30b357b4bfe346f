// Drives the built scenario runner as a host does: pipes on its standard
// input, output and error, and scenario and final-state files in the system's
// temporary directory.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bridge::scenariotest {

// A file made for one test and removed with it.
struct TemporaryFile {
    std::string path;

    explicit TemporaryFile(std::string_view contents = "") {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-sim-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            std::string_view rest = contents;
            while (!rest.empty()) {
                ssize_t written = ::write(fd, rest.data(), rest.size());
                if (written <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(written));
            }
            ::close(fd);
            path = pattern;
        }
    }
    ~TemporaryFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string contents() const {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

struct RunResult {
    std::string output;
    std::string errors;
    int status = -1;  // the exit status; -1 when it ended by a signal
};

// Runs the runner with `arguments`, writes `input` to its standard input and
// closes it, and collects its output and errors until it ends.
inline RunResult runSim(const std::vector<std::string>& arguments, std::string_view input) {
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    int errorsFromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
        ::pipe2(errorsFromChild, O_CLOEXEC) != 0)
        return {};

    std::vector<std::string> texts{BRIDGE_SIM_EXECUTABLE};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::dup2(errorsFromChild[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errorsFromChild[1]);

    RunResult result;
    int writing = toChild[1];
    ::fcntl(writing, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        ::close(writing);
        writing = -1;
    }
    int outputs[2] = {fromChild[0], errorsFromChild[0]};
    std::string* into[2] = {&result.output, &result.errors};
    std::size_t sent = 0;
    char chunk[65536];
    while (writing >= 0 || outputs[0] >= 0 || outputs[1] >= 0) {
        pollfd waiting[3];
        nfds_t count = 0;
        if (writing >= 0) waiting[count++] = {writing, POLLOUT, 0};
        for (int fd : outputs) {
            if (fd >= 0) waiting[count++] = {fd, POLLIN, 0};
        }
        if (::poll(waiting, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (waiting[index].revents == 0) continue;
            int fd = waiting[index].fd;
            if (fd == writing) {
                ssize_t written = ::write(writing, input.data() + sent, input.size() - sent);
                if (written > 0) sent += static_cast<std::size_t>(written);
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                    ::close(writing);
                    writing = -1;
                }
                continue;
            }
            int which = fd == outputs[0] ? 0 : 1;
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                into[which]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                outputs[which] = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A runner kept running, for requests built from earlier answers. Its
// standard error is the test's own.
class LiveRunner {
public:
    explicit LiveRunner(const std::vector<std::string>& arguments) {
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        std::vector<std::string> texts{BRIDGE_SIM_EXECUTABLE};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        child = ::fork();
        if (child == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }
    ~LiveRunner() { finish(); }
    LiveRunner(const LiveRunner&) = delete;
    LiveRunner& operator=(const LiveRunner&) = delete;

    // Sends one request line and answers the answer line, without its line
    // feed; "" when the runner has ended.
    std::string ask(std::string_view request) {
        std::string line = std::string(request) + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t written = ::write(input, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return "";
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        while (pending.find('\n') == std::string::npos) {
            char chunk[4096];
            ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return "";
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        std::size_t end = pending.find('\n');
        std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        return answer;
    }

    // Ends its input and answers its exit status (-1 after a signal).
    int finish() {
        if (child <= 0) return status;
        ::close(input);
        char chunk[4096];
        while (::read(output, chunk, sizeof chunk) > 0) {
        }
        ::close(output);
        int raw = 0;
        while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
        child = -1;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status;
    }

private:
    pid_t child = -1;
    int input = -1;
    int output = -1;
    int status = -1;
    std::string pending;
};

}  // namespace bridge::scenariotest
