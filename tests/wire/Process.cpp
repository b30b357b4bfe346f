/*
 * Runs a child process with one pipe feeding its standard input and another collecting its
 * standard output, then returns that output and the exit status. A second thread writes while the
 * caller reads: a single thread could hang with both pipes full, each process waiting for the
 * other to read. Unused pipe ends are closed early, since a reader sees the end only when no
 * writer is left.
 */
#include "wire/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bridge::wiretest {

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // the process stopped reading; what it answered still counts
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, std::string_view input) {
    // Applies to the whole process and stays set. Without it, writing to a child that has exited
    // would kill this process before writeAll saw the error.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // Close-on-exec matters for the child's copy of toChild[1]: holding it, the child would never
    // see its own input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return {};
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return {};

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return {};
    }

    std::thread writer([&] {
        writeAll(toChild[1], input);
        ::close(toChild[1]);
    });
    ProcessResult result;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fromChild[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fromChild[0]);
    // The thread borrows input and toChild, so it must finish before they go out of scope.
    writer.join();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace bridge::wiretest
