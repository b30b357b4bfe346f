// The call log.
#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using CallLog = test::DesktopTest;

TEST_F(CallLog, DropsItsOldestHalfWhenFullSoALongRunStaysBounded) {
    // With a limit of 4, the fifth call costs the two oldest entries, /path/0 and /path/1, so
    // three remain and not four.
    desktop().callLogLimit = 4;
    for (int i = 0; i < 5; ++i) platform::fileExists("/path/" + std::to_string(i));

    EXPECT_EQ(desktop().calls,
              (std::vector<std::string>{"fileExists /path/2", "fileExists /path/3", "fileExists /path/4"}));
}

}  // namespace
}  // namespace bridge::sim
