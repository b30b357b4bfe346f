// A "target" capture with the selection on the Linux desktop, against the
// fixture editor in the private desktop, three ways: the bridge (bridge-linux
// --daemon, asked as its host asks it), a plain libatspi client
// (atspi_client.cpp) and a pyatspi script (pyatspi_client.py) doing the same
// reads. Each runs in a process of its own and is timed the same way, from one
// request line to its answer line. Beside the wall time, "round_trips": the
// D-Bus method calls that wait for an answer which the process sends per
// capture once warm, and "first_round_trips" for its first capture. They are
// counted inside each process (count_dbus_calls.cpp, preloaded): libatspi
// talks to each application over a direct connection of its own, which a
// monitor on the accessibility bus never sees.
// The bridge is also timed in the Qt 5 and GTK 4 editors, whose trees it walks
// (they have no Collection), beside the GTK 3 one, which it searches; in line
// mode it takes the focused element the editor announced once its check
// holds, and BM_CaptureBridgeAfterFocusMoves moves the focus away and back
// before each capture, so that the element taken is the one announced.
// Skips (exit 0, one line) where no desktop can start; the pyatspi benchmark
// is left out, with a line saying so, where pyatspi is not installed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "PrivateDesktopBench.h"

namespace {

using Json = nlohmann::json;
using bridge::testing::FixtureApp;
using bridge::testing::LineReader;
using std::chrono::milliseconds;

const std::string editorText = "The quick brown fox jumps over the lazy dog";
const std::string selected = "brown fox";  // characters 10 to 19

std::unique_ptr<bridge::testing::Desktop> desktop;
// The editors by toolkit, and the one being measured.
std::vector<std::pair<std::string, std::unique_ptr<FixtureApp>>> editors;
FixtureApp* editor = nullptr;

// The editor in front, its text view focused with a selection.
bool editorReady() {
    if (!editor->bringToFront()) return false;
    editor->ask({{"do", "focus"}, {"field", "text"}});
    editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", editorText}});
    editor->ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}});
    const nlohmann::json state = editor->state();
    return state["focus"] == "text" && state["selection"] == nlohmann::json({10, 9});
}

// The D-Bus calls and X round trips of a process, counted by
// count_dbus_calls.cpp preloaded into it, in a file of the desktop's folder
// that both map: the two running counts, and both as they stood at the
// first key press since clearKey (plus one: 0 is no key yet).
class CallCounter {
public:
    CallCounter() {
        path = desktop->folder() + "/dbus-calls-XXXXXX";
        const int file = ::mkstemp(path.data());
        if (file < 0) return;
        const std::uint64_t zero[counters] = {};
        if (::write(file, zero, sizeof zero) == sizeof zero) {
            void* mapped = ::mmap(nullptr, sizeof zero, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            if (mapped != MAP_FAILED) shared = static_cast<std::atomic<std::uint64_t>*>(mapped);
        }
        ::close(file);
    }
    ~CallCounter() {
        if (shared) ::munmap(shared, counters * sizeof(std::uint64_t));
        ::unlink(path.c_str());
    }
    CallCounter(const CallCounter&) = delete;
    CallCounter& operator=(const CallCounter&) = delete;

    bool ready() const { return shared != nullptr; }
    const std::string& file() const { return path; }
    std::uint64_t calls() const { return shared[0].load(std::memory_order_relaxed); }
    std::uint64_t xRoundTrips() const { return shared[1].load(std::memory_order_relaxed); }
    // The counts at the first key press since clearKey; nothing before one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> atKey() const {
        const std::uint64_t calls = shared[2].load(), trips = shared[3].load();
        if (calls == 0) return std::nullopt;
        return std::make_pair(calls - 1, trips - 1);
    }
    void clearKey() {
        shared[3].store(0);
        shared[2].store(0);
    }

private:
    static constexpr int counters = 4;
    std::string path;
    std::atomic<std::uint64_t>* shared = nullptr;
};

// A capturing process, started with the counter preloaded, asked one line a
// capture and answering one line; stopped by its process id.
class Client {
public:
    Client(const std::vector<std::string>& argv, const CallCounter& counter) {
        ::setenv("LD_PRELOAD", COUNT_DBUS_CALLS, 1);
        ::setenv("BENCH_DBUS_CALL_COUNTER", counter.file().c_str(), 1);
        child = bridge::testing::detail::startChild(argv, commands, output, nullptr);
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("BENCH_DBUS_CALL_COUNTER");
        lines = std::make_unique<LineReader>(output);
    }
    ~Client() {
        ::close(commands);
        bridge::testing::detail::endChild(child, milliseconds(2000));
        ::close(output);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::optional<std::string> nextLine() { return lines->next(milliseconds(15000)); }

    // Its answer to `line`; nothing when none comes.
    std::optional<std::string> ask(const std::string& line) {
        const std::string sent = line + "\n";
        if (::write(commands, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return std::nullopt;
        return nextLine();
    }

private:
    pid_t child = -1;
    int commands = -1;
    int output = -1;
    std::unique_ptr<LineReader> lines;
};

// How a kind of client is started and asked, and which answer shows that it
// read the editor's selection.
struct Kind {
    std::vector<std::string> argv;
    bool announcesReady = false;  // the clients write "ready" once connected; the bridge writes nothing first
    std::function<std::string()> request;
    std::function<bool(const std::string&)> readSelection;
    // What happens in the editor before each capture, untimed; false when it failed.
    std::function<bool()> between = nullptr;
};

void captureBenchmark(benchmark::State& state, const Kind& kind) {
    if (!editorReady()) {
        state.SkipWithError("the editor did not come to the front with its selection");
        return;
    }
    CallCounter counter;
    if (!counter.ready()) {
        state.SkipWithError("no file for the call counter");
        return;
    }
    Client client(kind.argv, counter);
    if (kind.announcesReady && client.nextLine() != "ready") {
        state.SkipWithError("the client did not start");
        return;
    }
    auto capture = [&] {
        const auto answer = client.ask(kind.request());
        return answer && kind.readSelection(*answer);
    };
    std::uint64_t before = counter.calls();
    std::uint64_t xBefore = counter.xRoundTrips();
    if (!capture()) {
        state.SkipWithError("the first capture did not read the editor's selection");
        return;
    }
    // Every client reaches the editor over D-Bus: no call counted means the
    // counter was not loaded into it.
    if (counter.calls() == before) {
        state.SkipWithError("no D-Bus call counted: the counter was not loaded into the client");
        return;
    }
    state.counters["first_round_trips"] = static_cast<double>(counter.calls() - before);
    state.counters["first_x_round_trips"] = static_cast<double>(counter.xRoundTrips() - xBefore);
    before = counter.calls();
    xBefore = counter.xRoundTrips();
    std::int64_t captures = 0;
    for (auto _ : state) {
        if (kind.between) {
            state.PauseTiming();
            const bool moved = kind.between();
            state.ResumeTiming();
            if (!moved) {
                state.SkipWithError("the editor's focus did not come back to its text view");
                return;
            }
        }
        if (!capture()) {
            state.SkipWithError("a capture did not read the editor's selection");
            return;
        }
        ++captures;
    }
    if (captures > 0) {
        state.counters["round_trips"] = static_cast<double>(counter.calls() - before) / static_cast<double>(captures);
        state.counters["x_round_trips"] =
            static_cast<double>(counter.xRoundTrips() - xBefore) / static_cast<double>(captures);
    }
}

// A delivery into the capture before it: the bridge's round trips from the
// deliver request to its paste key (the settle after the key is the
// protocol's own wait). Each delivery pastes into the editor, which is made
// ready again before the next capture.
void BM_DeliverBridge(benchmark::State& state) {
    CallCounter counter;
    if (!counter.ready()) {
        state.SkipWithError("no file for the call counter");
        return;
    }
    Client bridge({BRIDGE_LINUX, "--daemon"}, counter);
    double dbusCalls = 0, xRoundTrips = 0;
    std::int64_t deliveries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto target = editorReady() ? bridge.ask(R"({"action":"target","selection":true})") : std::nullopt;
        const Json description = target ? Json::parse(*target, nullptr, false) : Json();
        if (!description.is_object() || description.value("selection", "") != selected) {
            state.SkipWithError("the capture before the delivery did not read the editor's selection");
            return;
        }
        counter.clearKey();
        const std::uint64_t calls = counter.calls(), trips = counter.xRoundTrips();
        state.ResumeTiming();
        const auto answer = bridge.ask(Json{{"action", "deliver"}, {"target", description}, {"text", "red fox"}}.dump());
        state.PauseTiming();
        const auto atKey = counter.atKey();
        if (!answer || Json::parse(*answer, nullptr, false).value("status", "") != "paste_sent" || !atKey) {
            state.SkipWithError(("the delivery was not sent: " + answer.value_or("no answer")).c_str());
            return;
        }
        // The first delivery of the process also learns what later ones know
        // (the atoms, the keymap's first read): counted on its own.
        const double deliveryCalls = static_cast<double>(atKey->first - calls);
        const double deliveryTrips = static_cast<double>(atKey->second - trips);
        if (deliveries++ == 0) {
            state.counters["first_round_trips_before_key"] = deliveryCalls;
            state.counters["first_x_round_trips_before_key"] = deliveryTrips;
        } else {
            dbusCalls += deliveryCalls;
            xRoundTrips += deliveryTrips;
        }
        state.ResumeTiming();
    }
    if (deliveries > 1) {
        state.counters["round_trips_before_key"] = dbusCalls / static_cast<double>(deliveries - 1);
        state.counters["x_round_trips_before_key"] = xRoundTrips / static_cast<double>(deliveries - 1);
    }
}

void BM_CaptureBridge(benchmark::State& state) {
    captureBenchmark(state, Kind{{BRIDGE_LINUX, "--daemon"}, false,
                                 [] { return std::string(R"({"action":"target","selection":true})"); },
                                 [](const std::string& line) {
                                     const Json answer = Json::parse(line, nullptr, false);
                                     return answer.is_object() && answer.value("selection", "") == selected &&
                                            answer.value("target_mode", "") == "focused";
                                 }});
}

// The focus moved to the entry and back to the text view before each capture,
// the selection made again (GTK drops a text view's selection when the focus
// leaves it): the bridge takes the element the editor announced last, where
// BM_CaptureBridge takes the one its search found and kept.
void BM_CaptureBridgeAfterFocusMoves(benchmark::State& state) {
    Kind kind{{BRIDGE_LINUX, "--daemon"}, false, [] { return std::string(R"({"action":"target","selection":true})"); },
              [](const std::string& line) {
                  const Json answer = Json::parse(line, nullptr, false);
                  return answer.is_object() && answer.value("selection", "") == selected;
              }};
    kind.between = [] {
        editor->ask({{"do", "focus"}, {"field", "entry"}});
        editor->ask({{"do", "focus"}, {"field", "text"}});
        editor->ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}});
        return bridge::testing::eventually([] {
            const Json shown = editor->state();
            return shown["focus"] == "text" && shown["selection"] == Json({10, 9});
        });
    };
    captureBenchmark(state, kind);
}

std::string clientRequest() { return "capture " + std::to_string(editor->pid()); }

// A client's answer: "ROLE<TAB>SELECTED TEXT".
bool clientRead(const std::string& line) {
    const std::size_t tab = line.find('\t');
    return line.rfind("error", 0) != 0 && tab != std::string::npos && line.substr(tab + 1) == selected;
}

void BM_CapturePlainLibatspi(benchmark::State& state) {
    captureBenchmark(state, Kind{{ATSPI_CLIENT}, true, clientRequest, clientRead});
}

std::string pyatspiPython;

void BM_CapturePyatspi(benchmark::State& state) {
    captureBenchmark(state, Kind{{pyatspiPython, PYATSPI_CLIENT}, true, clientRequest, clientRead});
}

// A Python that has pyatspi: Debian's, where python3-pyatspi puts it, or the
// one on the PATH.
std::string pythonWithPyatspi() {
    for (const std::string& candidate : {std::string("/usr/bin/python3"), bridge::testing::programPath("python3")}) {
        if (candidate.empty() || ::access(candidate.c_str(), X_OK) != 0) continue;
        const std::string check = "'" + candidate + "' -c 'import pyatspi' >/dev/null 2>&1";
        if (std::system(check.c_str()) == 0) return candidate;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    desktop = bridge::bench::enterPrivateDesktop();
    if (!desktop) return 0;
    for (const auto& [toolkit, fixture] : {std::pair{"gtk3", "fixture-editor"}, std::pair{"qt5", "fixture-qt-editor"},
                                           std::pair{"gtk4", "fixture-gtk4-editor"}}) {
        if (::access((std::string(FIXTURES_DIR) + "/" + fixture).c_str(), X_OK) != 0) {
            std::printf("BM_CaptureBridge/%s skipped: %s was not built\n", toolkit, fixture);
            continue;
        }
        auto started = std::make_unique<FixtureApp>(fixture);
        if (!started->ready()) {
            std::printf("the fixture editor %s did not start\n", fixture);
            editors.clear();
            desktop->stop();
            return 1;
        }
        editors.emplace_back(toolkit, std::move(started));
    }
    if (editors.empty() || editors.front().first != "gtk3") {
        std::printf("the GTK 3 fixture editor was not built\n");
        desktop->stop();
        return 1;
    }
    const auto wallTime = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    for (const auto& [toolkit, app] : editors) {
        FixtureApp* measured = app.get();
        wallTime(benchmark::RegisterBenchmark(("BM_CaptureBridge/" + toolkit).c_str(), [measured](benchmark::State& state) {
            editor = measured;
            BM_CaptureBridge(state);
        }));
    }
    for (const auto& [toolkit, app] : editors) {
        FixtureApp* measured = app.get();
        wallTime(benchmark::RegisterBenchmark(("BM_CaptureBridgeAfterFocusMoves/" + toolkit).c_str(),
                                              [measured](benchmark::State& state) {
                                                  editor = measured;
                                                  BM_CaptureBridgeAfterFocusMoves(state);
                                              }));
    }
    // The plain clients search as GTK 3's tree lets them.
    FixtureApp* gtk3 = editors.front().second.get();
    const auto inGtk3 = [gtk3](void (*benchmark)(benchmark::State&)) {
        return [gtk3, benchmark](benchmark::State& state) {
            editor = gtk3;
            benchmark(state);
        };
    };
    wallTime(benchmark::RegisterBenchmark("BM_CapturePlainLibatspi", inGtk3(BM_CapturePlainLibatspi)));
    wallTime(benchmark::RegisterBenchmark("BM_DeliverBridge", inGtk3(BM_DeliverBridge))->Iterations(5));
    pyatspiPython = pythonWithPyatspi();
    if (pyatspiPython.empty())
        std::printf("BM_CapturePyatspi skipped: no python3 with pyatspi (Debian's python3-pyatspi, which "
                    "scripts/setup installs)\n");
    else
        wallTime(benchmark::RegisterBenchmark("BM_CapturePyatspi", inGtk3(BM_CapturePyatspi)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    editors.clear();
    desktop->stop();
    return 0;
}
