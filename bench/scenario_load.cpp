// Loading scenarios of growing size: the time per element should stay flat
// (loading is linear in the scenario), for broad trees and for shapes that
// once made it quadratic (many applications, many element references, a
// long array refused at once, a tree at the depth limit).
#include <string>

#include <benchmark/benchmark.h>

#include "scenario/Scenario.h"

namespace {

using bridge::sim::loadScenarioText;

// `elements` elements in 10 applications of 10 windows each; every window
// holds groups of 9 text fields. Every field has a frame and two attributes,
// one of them naming the field before it.
std::string broadScenario(std::size_t elements) {
    const std::size_t perWindow = elements / 100;
    std::string text = R"({"applications": [)";
    std::size_t label = 0;
    for (int app = 0; app < 10; ++app) {
        text += (app ? "," : "") + std::string(R"({"pid": )") + std::to_string(app + 1) + R"(, "windows": [)";
        for (int window = 0; window < 10; ++window) {
            text += (window ? "," : "") + std::string(R"({"label": "w)") + std::to_string(label++) +
                    R"(", "frame": [0, 0, 800, 600], "children": [)";
            std::size_t inWindow = 1;
            bool firstGroup = true;
            while (inWindow + 10 <= perWindow) {
                text += (firstGroup ? "" : ",") + std::string(R"({"label": "g)") + std::to_string(label++) +
                        R"(", "role": "AXGroup", "children": [)";
                for (int field = 0; field < 9; ++field, ++label) {
                    text += (field ? "," : "") + std::string(R"({"label": "f)") + std::to_string(label) +
                            R"(", "text": "hello world", "frame": [10, 10, 300, 20], "attributes": {"AXIdentifier": "a field", "AXWindow": {"element": ")" +
                            (field ? "f" : "g") + std::to_string(label - 1) + R"("}}})";
                }
                text += "]}";
                inWindow += 10;
                firstGroup = false;
            }
            text += "]}";
        }
        text += "]}";
    }
    return text + "]}";
}

// `count` applications of one window each.
std::string manyApplications(std::size_t count) {
    std::string text = R"({"applications": [)";
    for (std::size_t app = 0; app < count; ++app)
        text += (app ? "," : "") + std::string(R"({"pid": )") + std::to_string(app + 1) + R"(, "windows": [{"label": "w)" +
                std::to_string(app) + R"(", "frame": [0, 0, 1, 1]}]})";
    return text + R"(], "frontmost": 1})";
}

// One window with `count` elements whose attribute names 10 elements each.
std::string manyReferences(std::size_t count) {
    std::string elements;
    for (int child = 0; child < 10; ++child) elements += (child ? "," : "") + std::string(R"("k)") + std::to_string(child) + "\"";
    std::string children;
    for (int child = 0; child < 10; ++child) children += (child ? "," : "") + std::string(R"({"label": "k)") + std::to_string(child) + "\"}";
    for (std::size_t element = 0; element < count; ++element)
        children += R"(,{"label": "r)" + std::to_string(element) + R"(", "attributes": {"AXWindows": {"elements": [)" +
                    elements + "]}}}";
    return R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1], "children": [)" + children +
           "]}]}]}";
}

// An array of `count` empty objects where applications belong: refused, at
// its first item, once the text has been read.
std::string emptyObjects(std::size_t count) {
    std::string text = R"({"applications": [)";
    for (std::size_t item = 0; item < count; ++item) text += item ? ",{}" : "{}";
    return text + "]}";
}

// A chain down to the depth limit, with `count` elements at its bottom.
std::string deepTree(std::size_t count) {
    std::string open;
    std::string close;
    for (std::size_t level = 2; level < bridge::sim::elementDepthLimit; ++level) {
        open += R"({"label": "e)" + std::to_string(level) + R"(", "children": [)";
        close += "]}";
    }
    std::string leaves;
    for (std::size_t leaf = 0; leaf < count; ++leaf) leaves += (leaf ? "," : "") + std::string(R"({"label": "l)") + std::to_string(leaf) + "\"}";
    return R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1], "children": [)" + open +
           leaves + close + "]}]}]}";
}

template <std::string (*make)(std::size_t)>
void loadScenario(benchmark::State& state, bool loads) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::string text = make(count);
    for (auto _ : state) {
        auto problem = loadScenarioText(text);
        if (problem.has_value() == loads) state.SkipWithError(problem ? problem->c_str() : "loaded");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BroadTree(benchmark::State& state) { loadScenario<broadScenario>(state, true); }
void ManyApplications(benchmark::State& state) { loadScenario<manyApplications>(state, true); }
void ManyReferences(benchmark::State& state) { loadScenario<manyReferences>(state, true); }
void EmptyObjectsRefused(benchmark::State& state) { loadScenario<emptyObjects>(state, false); }
void DeepTree(benchmark::State& state) { loadScenario<deepTree>(state, true); }

}  // namespace

BENCHMARK(BroadTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyApplications)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyReferences)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyObjectsRefused)->Arg(40000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(DeepTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
