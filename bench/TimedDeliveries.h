// Deliveries into a stock application timed one by one, request line to
// answer line, as a benchmark's manual time: the mean is the benchmark's, the
// median and the slowest are counters beside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "support/Subprocess.h"

namespace bridge::bench {

struct TimedDeliveries {
    std::vector<double> milliseconds;

    // The bridge's answer to `request`, its time the iteration's.
    nlohmann::json ask(benchmark::State& state, bridge::testing::LiveProcess& bridge, const nlohmann::json& request) {
        const auto start = std::chrono::steady_clock::now();
        const std::string line = bridge.ask(request.dump());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        milliseconds.push_back(elapsed.count() * 1000);
        return nlohmann::json::parse(line, nullptr, false);
    }

    void report(benchmark::State& state) {
        if (milliseconds.empty()) return;
        std::sort(milliseconds.begin(), milliseconds.end());
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["max_ms"] = milliseconds.back();
    }
};

}  // namespace bridge::bench
