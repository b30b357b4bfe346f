// The peak memory of a process of the tests, for the tests of a bound on it.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/Sanitizers.h"
#include "support/Subprocess.h"

namespace bridge::testing {

// Expects process `pid` to have had less than `bound` bytes resident at its
// peak so far, and records the peak with the test. Under the address
// sanitizer, whose own memory would be measured, the test is skipped here.
inline void expectPeakBelow(pid_t pid, long bound) {
#ifdef BRIDGE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer keeps memory of its own: the process's peak is not measured";
#else
    const std::optional<long> peak = peakResidentBytes(pid);
    ASSERT_TRUE(peak) << "process " << pid << " has gone";
    ::testing::Test::RecordProperty("peak_resident_bytes", std::to_string(*peak));
    EXPECT_LT(*peak, bound) << "the memory peaked at " << *peak << " bytes";
#endif
}

}  // namespace bridge::testing
