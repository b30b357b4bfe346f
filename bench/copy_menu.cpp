// copyMenu over a menu of exactly 240 elements (the element budget), whose
// Copy item is the last one examined, and the search's own time beside the
// platform calls it makes.
#include <string>

#include <benchmark/benchmark.h>

#include "PlatformReplay.h"
#include "clipboard/CopyMenu.h"

namespace {

using namespace bridge;

constexpr platform::ProcessId pid = 501;

// A menu bar with twelve menus of items, every third with a command
// character (so its modifiers are read too), breadth-first 240 elements in
// all with the Copy item last.
void menuWorld() {
    sim::resetDesktop();
    sim::Application app;
    app.pid = pid;
    sim::addApplication(app);
    const sim::NodeId bar = sim::addNode(pid, "bar");
    sim::application(pid)->menuBar = bar;
    std::vector<sim::NodeId> menus;
    for (int m = 0; m < 12; ++m) menus.push_back(sim::addNode(pid, "menu" + std::to_string(m), bar));
    int examined = 1 + 12;
    for (int i = 0; examined < copyMenuElementBudget - 1; ++i, ++examined) {
        const sim::NodeId item = sim::addNode(pid, "item" + std::to_string(i), menus[static_cast<std::size_t>(i % 12)]);
        if (i % 3 == 0) {
            sim::setValue(item, platform::Attribute::menuItemCmdChar, std::string(1, static_cast<char>('d' + i % 20)));
            sim::setValue(item, platform::Attribute::menuItemCmdModifiers, std::int64_t{0});
        }
        sim::setValue(item, platform::Attribute::enabled, true);
    }
    // The last element of the walk: the last child of the last menu.
    const sim::NodeId copy = sim::addNode(pid, "Copy", menus.back());
    sim::setValue(copy, platform::Attribute::menuItemCmdChar, std::string("c"));
    sim::setValue(copy, platform::Attribute::menuItemCmdModifiers, std::int64_t{0});
    sim::setValue(copy, platform::Attribute::enabled, true);
    sim::desktop().recordCalls = false;
}

void BM_CopyMenu240Elements(benchmark::State& state) {
    menuWorld();
    const platform::Element application = platform::applicationElement(pid);
    auto run = [&] {
        auto item = copyMenu(application);
        if (!item) throw std::runtime_error("no Copy item");
        benchmark::DoNotOptimize(item);
    };
    const bench::Replay replay = bench::recordedCalls(run);
    bench::measureOwnTime(state, run, replay);
    state.counters["bridge_ns_per_element"] = state.counters["bridge_us"] * 1000.0 / copyMenuElementBudget;
}
BENCHMARK(BM_CopyMenu240Elements)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
