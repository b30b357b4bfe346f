// What /proc tells of a running process, the same on every display server:
// whether it still runs, the desktop file it was launched from, its command
// name and the folder of its executable.
#pragma once

#include <optional>
#include <string>

#include "platform/Values.h"

namespace bridge::platform::processes {

// The whole of a file, or nothing when it cannot be opened or a read of it
// fails (the /proc file of a process that exits meanwhile).
std::optional<std::string> readFile(const std::string& path);
// /proc/<pid>/<leaf>.
std::string procPath(ProcessId pid, const char* leaf);
// The process's state letter from /proc/<pid>/stat, or nothing when there is
// no such process.
std::optional<char> state(ProcessId pid);
// Whether a state letter is that of a stopped process: by a signal ('T') or
// at a tracer's stop ('t').
inline bool stoppedState(char state) { return state == 'T' || state == 't'; }
// A desktop file's id: its file name without ".desktop".
std::string desktopFileId(const std::string& path);
// The id of the desktop file GIO launched this very process from.
std::optional<std::string> launchedDesktopFile(ProcessId pid);
// The process's command name, or nothing when it has none.
std::optional<std::string> commandName(ProcessId pid);
// The folder of the process's executable.
std::optional<std::string> executableFolder(ProcessId pid);

}  // namespace bridge::platform::processes
