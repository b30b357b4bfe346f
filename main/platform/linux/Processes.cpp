#include "platform/linux/Processes.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/Failures.h"

namespace bridge::platform::processes {

// Read with the system's calls, not a stream: a /proc file whose process
// exits while it is read fails its read, which a file stream reports by
// throwing.
std::optional<std::string> readFile(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        failures::reportErrno("open(" + path + ")", errno);
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(file, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failures::reportErrno("read(" + path + ")", errno);
            ::close(file);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(file);
    return content;
}

std::string procPath(ProcessId pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The command name may hold spaces and parentheses, so the state is the first
// field after the last ')'.
std::optional<char> state(ProcessId pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readFile(procPath(pid, "stat"));
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

std::string desktopFileId(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// Told by the process's environment; a child inherits the variables, so the
// pid must match.
std::optional<std::string> launchedDesktopFile(ProcessId pid) {
    auto environment = readFile(procPath(pid, "environ"));
    if (!environment) return std::nullopt;
    std::optional<std::string> file;
    std::optional<std::string> launchedPid;
    std::istringstream entries(*environment);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE=", 0) == 0) file = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE="));
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE_PID=", 0) == 0)
            launchedPid = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE_PID="));
    }
    if (!file || file->empty() || launchedPid != std::to_string(pid)) return std::nullopt;
    return desktopFileId(*file);
}

std::optional<std::string> commandName(ProcessId pid) {
    auto command = readFile(procPath(pid, "comm"));
    if (!command) return std::nullopt;
    while (!command->empty() && command->back() == '\n') command->pop_back();
    if (command->empty()) return std::nullopt;
    return command;
}

std::optional<std::string> executableFolder(ProcessId pid) {
    char target[4096];
    const std::string link = procPath(pid, "exe");
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        failures::reportErrno("readlink(" + link + ")", errno);
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace bridge::platform::processes
