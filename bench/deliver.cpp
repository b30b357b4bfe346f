// A delivery's own CPU time on the simulated desktop, from the request to the
// answer: its checks, the two fresh target descriptions, the clipboard saved,
// written and put back, the paste key looked up and posted. The 0.35 s wait
// and the restoration's waits pass on the virtual clock, so only work counts.
// Each delivery uses its capture up, so every run starts from a fresh world
// and capture, which are not timed; beside it the same platform calls are
// replayed bare, so that the bridge's own part shows.
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "Dispatch.h"
#include "PlatformReplay.h"
#include "capture/CapturedTarget.h"
#include "delivery/Deliver.h"

namespace {

using namespace bridge;

enum class Kind { focused, composer, windowPaste };

// The allocator keeps the heap it has grown: otherwise a 100 kB text makes it
// grow and shrink the heap in the timed part, by chance in the delivery or in
// the replay, and the page faults drown the bridge's own few microseconds.
const bool heapKept = [] {
    return ::mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1 && ::mallopt(M_MMAP_THRESHOLD, 64 << 20) == 1;
}();

constexpr platform::ProcessId appPid = 501;
constexpr platform::ProcessId hostPid = 601;

// The captured application in front (its field holds 2,000 characters and a
// selected word), the host behind it, and a user's clipboard of a text and a
// 64 KiB image.
void buildWorld(Kind kind) {
    sim::resetDesktop();
    capturedElements().clear();
    sim::desktop().recordCalls = false;
    sim::Application app;
    app.pid = appPid;
    app.bundleIdentifier = kind == Kind::focused    ? "com.example.editor"
                           : kind == Kind::composer ? "app.lyrlyr.fixturecomposer"
                                                    : "com.tencent.xinWeChat";
    sim::addApplication(app);
    const sim::NodeId window = sim::addWindow(appPid, "window", {{0, 0}, {1000, 800}}, 7);
    std::optional<sim::NodeId> element;
    if (kind == Kind::focused)
        element = sim::addTextField(appPid, window, "field", "AXTextArea", std::string(2000, 'a') + " world",
                                    {2001, 5}, {{100, 100}, {800, 300}});
    if (kind == Kind::composer)
        element = sim::addTextField(appPid, window, "composer", "AXTextArea", "", {0, 0}, {{100, 600}, {800, 100}});
    sim::focus(appPid, window, element);
    sim::Application host;
    host.pid = hostPid;
    sim::addApplication(host);
    sim::focus(hostPid, sim::addWindow(hostPid, "hostWindow", {{0, 0}, {400, 300}}, 90), std::nullopt);
    sim::setFrontmost(appPid);
    const std::string text = "what the user copied earlier";
    sim::desktop().clipboard = {
        sim::ClipboardItem{{{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())}}},
        sim::ClipboardItem{{{"public.png", platform::Bytes(65536, 0x89)}}}};
}

// A fresh world and capture, and the request that delivers into it; with
// `restore`, the user has gone back to the host first.
Json prepared(Kind kind, const std::string& text, bool restore) {
    buildWorld(kind);
    const Json target = run({{"action", "target"}, {"selection", true}}, Options{});
    if (restore) {
        sim::setFrontmost(hostPid);
        sim::focus(appPid, std::nullopt, std::nullopt);
    }
    return {{"action", "deliver"}, {"target", target}, {"text", text}, {"return_to_target", restore}};
}

void deliverBenchmark(benchmark::State& state, Kind kind, std::size_t textBytes, bool restore) {
    const std::string text(textBytes, 't');
    const platform::ClipboardItemContent delivered{
        {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())},
         {std::string(transientClipboardType), {}},
         {std::string(concealedClipboardType), {}}}};
    // The calls one delivery makes, recorded once.
    Json request = prepared(kind, text, restore);
    sim::desktop().calls.clear();
    sim::desktop().recordCalls = true;
    if (run(request, Options{}) != Json{{"status", "paste_sent"}}) throw std::runtime_error("not delivered");
    const std::vector<std::string> lines = sim::desktop().calls;

    bench::OwnTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        request = prepared(kind, text, restore);
        state.ResumeTiming();
        const auto start = bench::threadCpuTime();
        Json answer = run(request, Options{});
        const auto middle = bench::threadCpuTime();
        benchmark::DoNotOptimize(answer);

        state.PauseTiming();
        request = prepared(kind, text, restore);
        std::map<std::string, platform::Element> handles;
        const auto items = bench::clipboardAsWritten();
        bench::Replay replay;
        for (const std::string& line : lines) {
            // The delivery's own write is of its text and the two markers.
            if (line == "clipboard write 1") {
                replay.push_back(
                    [&delivered] { benchmark::DoNotOptimize(platform::clipboardWriteItems({delivered})); });
            } else {
                replay.push_back(bench::replayOf(line, handles, items));
            }
        }
        state.ResumeTiming();
        const auto replayStart = bench::threadCpuTime();
        for (const auto& call : replay) call();
        const auto end = bench::threadCpuTime();
        times.add(middle - start, end - replayStart);
    }
    bench::reportOwnTime(state, times, lines.size());
}

void BM_DeliverFocused(benchmark::State& state) { deliverBenchmark(state, Kind::focused, 20, false); }
void BM_DeliverFocused100kText(benchmark::State& state) { deliverBenchmark(state, Kind::focused, 100'000, false); }
void BM_DeliverFocusedRestored(benchmark::State& state) { deliverBenchmark(state, Kind::focused, 20, true); }
void BM_DeliverComposer(benchmark::State& state) { deliverBenchmark(state, Kind::composer, 20, false); }
void BM_DeliverWindowPaste(benchmark::State& state) { deliverBenchmark(state, Kind::windowPaste, 20, false); }

BENCHMARK(BM_DeliverFocused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverFocused100kText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverFocusedRestored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverComposer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverWindowPaste)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
