// Whether this benchmark program runs as the test suite's smoke run
// (bench/smoke.py sets BRIDGE_BENCH_SMOKE): then every benchmark works on
// small inputs, to show that it still runs to its end, not to give figures.
#pragma once

#include <cstdlib>

namespace bridge::bench {

inline bool smokeRun() {
    static const bool smoke = std::getenv("BRIDGE_BENCH_SMOKE") != nullptr;
    return smoke;
}

// `full` in a measuring run, `smoke` in the smoke run.
template <typename Number>
Number measuredOr(Number full, Number smoke) {
    return smokeRun() ? smoke : full;
}

}  // namespace bridge::bench
