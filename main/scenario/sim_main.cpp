// The scenario runner: the bridge's own entry and request loop, on a simulated
// desktop built from a scenario file.
//
//   bridge-sim --scenario FILE [--final-state FILE] [bridge switches...]
//
// The two options are the runner's; every other argument goes to the bridge
// unchanged and in order ("--daemon", "--verify-selection",
// "--verify-electron-recovery"). A scenario that does not load is refused
// before a single request is served, with exit status 2. When the bridge
// returns (standard input has ended), the desktop's final state is written to
// the --final-state file as one JSON line; the exit status is the bridge's.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Bridge.h"
#include "Descriptors.h"
#include "platform/simulated/Desktop.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioReading.h"
#include "wire/Json.h"

namespace {

using bridge::sim::scenario::withoutControls;

// The status for a command line or scenario the runner refuses.
constexpr int refusedStatus = 2;

constexpr const char* usage = "usage: bridge-sim --scenario FILE [--final-state FILE] [bridge switches...]";

struct CommandLine {
    std::string scenarioPath;
    std::optional<std::string> finalStatePath;
    std::vector<std::string> bridgeArguments;
};

// Takes the runner's own options out; everything else is the bridge's.
// Nothing on success, else what is wrong.
std::optional<std::string> readCommandLine(int argc, char** argv, CommandLine& out) {
    std::optional<std::string> scenario;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument != "--scenario" && argument != "--final-state") {
            out.bridgeArguments.push_back(argument);
            continue;
        }
        if (index + 1 >= argc) return argument + " needs a file name";
        std::optional<std::string>& slot = argument == "--scenario" ? scenario : out.finalStatePath;
        if (slot) return argument + " is given twice";
        slot = argv[++index];
    }
    if (!scenario) return std::string("--scenario FILE is required");
    out.scenarioPath = *scenario;
    return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return contents.str();
}

// A standard descriptor the runner was started without is held open on
// /dev/null the wrong way round (for writing as input, for reading as output),
// so that using it fails as it would on a closed descriptor, while no file
// opened later (the final state above all) takes its number and is mistaken
// for standard output or error.
void holdMissingStandardDescriptors() {
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        int held = ::open("/dev/null", standard == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != standard) {
            ::dup2(held, standard);
            ::close(held);
        }
    }
}

bool sameFile(int first, int second) {
    struct stat one {};
    struct stat other {};
    if (::fstat(first, &one) != 0 || ::fstat(second, &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Opens the final-state file before anything is served, so that a path that
// cannot be written is refused at once. A path that names the runner's own
// standard output or error (/dev/stdout) writes through that descriptor, so
// the state follows the answers instead of overwriting them; any other file
// is emptied.
std::optional<int> openFinalState(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        if (sameFile(fd, standard)) {
            ::close(fd);
            return standard;
        }
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool writeFinalState(int fd) {
    std::optional<std::string> state = bridge::writeJson(bridge::sim::finalState());
    if (!state) return false;
    state->push_back('\n');
    return bridge::writeAll(fd, *state);
}

}  // namespace

int main(int argc, char** argv) {
    holdMissingStandardDescriptors();
    CommandLine commandLine;
    if (auto problem = readCommandLine(argc, argv, commandLine)) {
        std::cerr << "bridge-sim: " << *problem << "\n" << usage << "\n";
        return refusedStatus;
    }
    std::optional<std::string> text = readFile(commandLine.scenarioPath);
    if (!text) {
        std::cerr << "bridge-sim: cannot read the scenario " << withoutControls(commandLine.scenarioPath) << ": "
                  << std::strerror(errno) << "\n";
        return refusedStatus;
    }
    if (auto problem = bridge::sim::loadScenarioText(*text)) {
        std::cerr << "scenario: " << *problem << "\n";
        return refusedStatus;
    }
    // Nobody reads the call log here; a long session must not pile it up.
    bridge::sim::desktop().recordCalls = false;

    std::optional<int> finalState;
    if (commandLine.finalStatePath) {
        finalState = openFinalState(*commandLine.finalStatePath);
        if (!finalState) {
            std::cerr << "bridge-sim: cannot write the final state to " << withoutControls(*commandLine.finalStatePath)
                      << ": "
                      << std::strerror(errno) << "\n";
            return refusedStatus;
        }
    }

    int status = bridge::bridgeMain(commandLine.bridgeArguments);

    if (finalState && !writeFinalState(*finalState)) {
        std::cerr << "bridge-sim: the final state could not be written to "
                  << withoutControls(*commandLine.finalStatePath) << "\n";
        return refusedStatus;
    }
    return status;
}
