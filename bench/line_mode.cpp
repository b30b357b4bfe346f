// Throughput of the real bridge in line mode: the built executable started
// with --daemon and fed through a pipe, as the host feeds it; and its CPU time
// beside jq's on the same requests: a seeded mix of 200,000 of every kind and
// size, 200,000 short ones of 45 bytes, and 64 of a megabyte.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Descriptors.h"
#include "Smoke.h"

extern char** environ;

namespace {

const std::string permissionsLine = "{\"action\":\"permissions\"}\n";

struct Daemon {
    pid_t pid = -1;
    int input = -1;   // the bridge's standard input, our end
    int output = -1;  // the bridge's standard output, our end
};

Daemon startDaemon() {
    int toChild[2];
    int fromChild[2];
    Daemon daemon;
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return daemon;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    char executable[] = BRIDGE_EXECUTABLE;
    char daemonSwitch[] = "--daemon";
    char* argv[] = {executable, daemonSwitch, nullptr};
    if (posix_spawn(&daemon.pid, executable, &actions, nullptr, argv, environ) != 0) daemon.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    daemon.input = toChild[1];
    daemon.output = fromChild[0];
    return daemon;
}

// Reads until `lines` line feeds have come (to the end of input when
// negative); answers how many did.
long readLines(int fd, long lines) {
    static char buffer[1 << 16];
    long seen = 0;
    while (lines < 0 || seen < lines) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (const char* at = buffer; (at = static_cast<const char*>(std::memchr(at, '\n', buffer + count - at)));
             ++at)
            ++seen;
    }
    return seen;
}

void stopDaemon(Daemon& daemon) {
    ::close(daemon.input);
    ::close(daemon.output);
    int status = 0;
    ::waitpid(daemon.pid, &status, 0);
}

// The host's burst: a writer thread pushes every request while the answers are read.
void BM_LineModeThroughput(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    const long requests = state.range(0);
    std::string stream;
    stream.reserve(permissionsLine.size() * static_cast<std::size_t>(requests));
    for (long index = 0; index < requests; ++index) stream += permissionsLine;

    long answered = 0;
    for (auto _ : state) {
        Daemon daemon = startDaemon();
        if (daemon.pid < 0) {
            state.SkipWithError("the bridge did not start");
            return;
        }
        std::thread writer([&] { bridge::writeAll(daemon.input, stream); });
        answered += readLines(daemon.output, requests);
        writer.join();
        stopDaemon(daemon);
    }
    if (answered != requests * static_cast<long>(state.iterations())) state.SkipWithError("answers missing");
    state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}

// One request at a time, each answer awaited before the next is written: what
// a host that waits for every answer sees, pipe wake-ups included.
void BM_LineModeRoundTrip(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    Daemon daemon = startDaemon();
    if (daemon.pid < 0) {
        state.SkipWithError("the bridge did not start");
        return;
    }
    for (auto _ : state) {
        if (!bridge::writeAll(daemon.input, permissionsLine) || readLines(daemon.output, 1) != 1) {
            state.SkipWithError("no answer");
            break;
        }
    }
    stopDaemon(daemon);
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A program that reads one file as its standard input and writes into a pipe
// that is read to its end, as the bridge's host reads it.
struct Finished {
    double cpuSeconds = 0;  // user and system time
    long lines = 0;
    bool exitedCleanly = false;
};

std::optional<Finished> runOnFile(std::vector<std::string> command, const std::string& inputPath) {
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    int output[2];
    if (input < 0 || ::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        return std::nullopt;
    }
    Finished finished;
    finished.lines = readLines(output[0], -1);
    ::close(output[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    finished.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    finished.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return finished;
}

// The requests of one kind of bench/line_mix.py, written into a folder of
// its own: raw.jsonl for the bridge (malformed lines included), valid.jsonl
// for jq (each malformed line replaced by a valid one of about its size).
std::optional<std::filesystem::path> writeRequestMix(const std::string& kind, long lines) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bridge-line-mix-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const std::filesystem::path folder = pattern;
    const auto written = runOnFile({"python3", LINE_MIX_SCRIPT, folder.string(), kind, std::to_string(lines)}, "/dev/null");
    if (written && written->exitedCleanly) return folder;
    std::filesystem::remove_all(folder);
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Paired runs, one of each after the other, so that both see the same load;
// the medians and their ratio are what a reader compares.
void BM_LineModeBesideJq(benchmark::State& state, const char* kind, long fullLines, double goalRatio) {
    const long mixLines = bridge::bench::measuredOr(fullLines, std::max(fullLines / 100, 2l));
    const int pairs = bridge::bench::measuredOr(5, 1);
    const auto folder = writeRequestMix(kind, mixLines);
    if (!folder) {
        state.SkipWithError("the request mix could not be written (python3 needed)");
        return;
    }
    std::vector<double> bridgeSeconds, jqSeconds;
    const char* failure = nullptr;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs && !failure; ++pair) {
            const auto bridge = runOnFile({BRIDGE_EXECUTABLE, "--daemon"}, (*folder / "raw.jsonl").string());
            const auto jq = runOnFile({"jq", "-c", "."}, (*folder / "valid.jsonl").string());
            if (!bridge || !bridge->exitedCleanly || bridge->lines != mixLines)
                failure = "the bridge did not answer every line";
            else if (!jq || !jq->exitedCleanly || jq->lines != mixLines)
                failure = "jq did not run (is it installed?)";
            if (failure) break;
            bridgeSeconds.push_back(bridge->cpuSeconds);
            jqSeconds.push_back(jq->cpuSeconds);
        }
    }
    std::filesystem::remove_all(*folder);
    if (failure) {
        state.SkipWithError(failure);
        return;
    }
    const double bridge = median(bridgeSeconds);
    const double jq = median(jqSeconds);
    state.counters["bridge_cpu_s"] = bridge;
    state.counters["jq_cpu_s"] = jq;
    state.counters["ratio"] = bridge / jq;
    state.counters["goal_ratio"] = goalRatio;
}

BENCHMARK(BM_LineModeThroughput)
    ->Arg(bridge::bench::measuredOr(200000, 2000))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bridge::bench::measuredOr(3, 1));
BENCHMARK(BM_LineModeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LineModeBesideJq, seeded_mix, "mix", 200000, 0.25)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_LineModeBesideJq, short_lines, "short", 200000, 0.5)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_LineModeBesideJq, megabyte_lines, "long", 64, 0.2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
