// findComposer over a window of exactly 500 elements (the node budget), and
// the bridge's own cost per visited element: the same walk's platform calls
// are replayed bare, and the difference is what the search itself adds.
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "accessibility/Editable.h"
#include "platform/simulated/Desktop.h"

namespace {

using namespace bridge;

// The tree a benchmark walks. Ids sit in `nodes` in creation order, so the element labelled "n7"
// is nodes[7]; chatWindow relies on that order to pick parents. The ids belong to the desktop
// chatWindow last built, so don't keep a Window across another call to it.
struct Window {
    platform::ProcessId pid = 0;
    sim::NodeId window = -1;
    std::vector<sim::NodeId> nodes;  // every node of the tree, the window first
};

// Groups eight wide, leaves of static text with a few upper-half text fields,
// and the one composer as the last element of the walk.
Window chatWindow() {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, and each call builds the tree again from here.
    sim::resetDesktop();
    sim::Application app;
    app.bundleIdentifier = "com.example.chat";
    Window built;
    built.pid = sim::addApplication(app);
    built.window = sim::addWindow(built.pid, "n0", {{0, 0}, {1000, 800}}, 1);
    built.nodes.push_back(built.window);
    const int total = composerNodeBudget;
    // Fills the tree level by level: node k gets parent (k - 1) / 8, so 1 to 8 hang under the
    // window and 9 to 16 under node 1. With a total of 500 the last, 499, hangs under node 62,
    // which has only three children (497 to 499); that is why the inner loop tests the size too.
    for (std::size_t parent = 0; built.nodes.size() < static_cast<std::size_t>(total); ++parent) {
        for (int i = 0; i < 8 && built.nodes.size() < static_cast<std::size_t>(total); ++i) {
            std::string label = "n" + std::to_string(built.nodes.size());
            bool last = built.nodes.size() + 1 == static_cast<std::size_t>(total);
            sim::NodeId node;
            if (last) {
                node = sim::addTextField(built.pid, built.nodes[parent], label, "AXTextArea", "draft", {5, 0},
                                         {{100, 600}, {800, 100}});
            } else if (built.nodes.size() % 50 == 0) {
                // Taken at sizes 50, 100 and so on to 450, nine fields in all. Node 50 is also a
                // parent, so this field has children of its own, 401 to 408.
                node = sim::addTextField(built.pid, built.nodes[parent], label, "AXTextField", "search", {0, 0},
                                         {{100, 20}, {300, 30}});
            } else {
                node = sim::addNode(built.pid, label, built.nodes[parent]);
                // 63 follows from 500 nodes at eight children each: node 62 is the last parent and
                // everything from 63 on is a leaf. Another budget or width needs another bound.
                sim::setValue(node, platform::Attribute::role,
                              std::string(built.nodes.size() < 63 ? "AXGroup" : "AXStaticText"));
            }
            built.nodes.push_back(node);
        }
    }
    return built;
}

// One platform call of a recorded walk.
struct Call {
    // Decides which other fields count: a date uses none, a timeout the element and seconds, a
    // read the element and attribute.
    enum Kind { date, timeout, read } kind;
    platform::Element element;
    platform::Attribute attribute = platform::Attribute::role;
    float seconds = 0;
};

// The platform calls that one findComposer makes, in order, ready to replay.
std::vector<Call> recordedWalk(const Window& built, const platform::Element& window) {
    // The log names elements by label, so labels must be unique within the tree; handles.at below
    // throws for a label that is not in it.
    std::map<std::string, platform::Element> handles;
    for (sim::NodeId node : built.nodes) handles[sim::desktop().nodes[node].label] = sim::handleTo(node);

    // Cleared after the handles are made, so that the log holds the calls of this one walk and
    // nothing from the set-up.
    sim::desktop().calls.clear();
    sim::desktop().recordCalls = true;
    benchmark::DoNotOptimize(findComposer(window));
    sim::desktop().recordCalls = false;

    std::vector<Call> calls;
    for (const auto& line : sim::desktop().calls) {
        std::istringstream words(line);
        std::string kind, label, rest;
        words >> kind >> label >> rest;
        // A line of any other kind matches none of these tests and is not replayed, so its time
        // would count as the search's own. A new kind of call needs an enumerator, a test here and
        // a case in replay.
        if (kind == "date") calls.push_back({Call::date, {}, {}, 0});
        if (kind == "timeout") calls.push_back({Call::timeout, handles.at(label), {}, std::stof(rest)});
        if (kind == "read") calls.push_back({Call::read, handles.at(label), *platform::attributeNamed(rest), 0});
    }
    sim::desktop().calls.clear();
    return calls;
}

void replay(const std::vector<Call>& calls) {
    for (const auto& call : calls) {
        switch (call.kind) {
            case Call::date:
                benchmark::DoNotOptimize(platform::currentDate());
                break;
            case Call::timeout:
                platform::setMessagingTimeout(call.element, call.seconds);
                break;
            case Call::read:
                benchmark::DoNotOptimize(platform::copyAttributeValue(call.element, call.attribute));
                break;
        }
    }
}

void BM_FindComposer(benchmark::State& state) {
    Window built = chatWindow();
    // Nothing else here turns the log off; the other two benchmarks get that from recordedWalk.
    sim::desktop().recordCalls = false;
    platform::Element window = sim::handleTo(built.window);
    for (auto _ : state) {
        auto composer = findComposer(window);
        if (!composer) state.SkipWithError("no composer");
        benchmark::DoNotOptimize(composer);
    }
    state.counters["elements"] = static_cast<double>(built.nodes.size());
    // Rate and invert together give time per element rather than elements per second: 1000
    // iterations over 500 elements in one second come out as 2 microseconds.
    state.counters["per_element"] = benchmark::Counter(static_cast<double>(state.iterations() * built.nodes.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindComposer)->Unit(benchmark::kMicrosecond);

void BM_PlatformCallsOfTheWalk(benchmark::State& state) {
    Window built = chatWindow();
    platform::Element window = sim::handleTo(built.window);
    std::vector<Call> calls = recordedWalk(built, window);
    for (auto _ : state) replay(calls);
    state.counters["calls"] = static_cast<double>(calls.size());
    // Divided by elements, not by calls, so that this figure can be subtracted from the one of
    // BM_FindComposer.
    state.counters["per_element"] = benchmark::Counter(static_cast<double>(state.iterations() * built.nodes.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlatformCallsOfTheWalk)->Unit(benchmark::kMicrosecond);

// The walk and its bare platform calls, interleaved; the counter is the
// search's own time per visited element in nanoseconds.
void BM_BridgeCostPerElement(benchmark::State& state) {
    Window built = chatWindow();
    platform::Element window = sim::handleTo(built.window);
    std::vector<Call> calls = recordedWalk(built, window);
    using Clock = std::chrono::steady_clock;
    // Alternating walk and replay lets a drift in machine speed touch both sums about equally. The
    // benchmark's own time column covers both halves; only the counters tell them apart.
    Clock::duration walkTime{}, callTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(findComposer(window));
        auto middle = Clock::now();
        replay(calls);
        auto end = Clock::now();
        walkTime += middle - start;
        callTime += end - middle;
    }
    // With 10 iterations over 500 elements there are 5000 visits; a walkTime of 10 ms and a
    // callTime of 6 ms then give 2000, 1200 and 800 ns per element.
    const double visits = static_cast<double>(state.iterations()) * static_cast<double>(built.nodes.size());
    state.counters["walk_ns_per_element"] = std::chrono::duration<double, std::nano>(walkTime).count() / visits;
    state.counters["platform_ns_per_element"] = std::chrono::duration<double, std::nano>(callTime).count() / visits;
    state.counters["bridge_ns_per_element"] =
        std::chrono::duration<double, std::nano>(walkTime - callTime).count() / visits;
}
BENCHMARK(BM_BridgeCostPerElement)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
