// The one-shot Linux bridge from its start to its answer, beside an empty
// program linked to libatspi and Xlib alone (empty_atspi_x11.cpp): paired
// starts, one of each after the other, so that both see the same load. The
// request asks nothing of the desktop, so the start is what is measured, and
// no desktop is needed.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Smoke.h"

extern char** environ;

namespace {

// Seconds from the start of `program` to its exit, its standard input a
// file holding `request`, its output dropped; nothing when it did not run
// and exit with status 0.
std::optional<double> startToExit(const char* program, const std::string& requestPath) {
    const int input = ::open(requestPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(output);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LinuxBridgeStartBesideEmptyProgram(benchmark::State& state) {
    std::string requestPath = (std::filesystem::temp_directory_path() / "bridge-start-request-XXXXXX").string();
    const int file = ::mkstemp(requestPath.data());
    const std::string request = R"({"action":"none"})";
    if (file < 0 || ::write(file, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        state.SkipWithError("no request file");
        return;
    }
    ::close(file);
    std::vector<double> bridge, empty;
    bool failed = false;
    for (auto _ : state) {
        const auto one = startToExit(EMPTY_PROGRAM, requestPath);
        const auto other = startToExit(BRIDGE_LINUX, requestPath);
        if (!one || !other) {
            failed = true;
            break;
        }
        empty.push_back(*one);
        bridge.push_back(*other);
    }
    ::unlink(requestPath.c_str());
    if (failed) {
        state.SkipWithError("a program did not run");
        return;
    }
    state.counters["bridge_ms"] = median(bridge) * 1000;
    state.counters["empty_ms"] = median(empty) * 1000;
    state.counters["ratio"] = median(bridge) / median(empty);
    state.counters["goal_ratio"] = 2;
}

BENCHMARK(BM_LinuxBridgeStartBesideEmptyProgram)->Iterations(bridge::bench::measuredOr(300, 3))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
