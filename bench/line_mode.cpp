// Throughput of the real bridge in line mode: the built executable started
// with --daemon and fed through a pipe, as the host feeds it.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Descriptors.h"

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

// Reads until `lines` line feeds have come; answers how many did.
long readLines(int fd, long lines) {
    static char buffer[1 << 16];
    long seen = 0;
    while (seen < lines) {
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

BENCHMARK(BM_LineModeThroughput)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LineModeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
