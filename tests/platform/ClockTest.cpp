// The one virtual clock: waits move it, and happenings fire in time order.
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using namespace platform;
using SimClock = test::DesktopTest;

TEST_F(SimClock, HappeningsFireInTimeOrderDuringSleepsAndRunLoopTurns) {
    std::vector<std::pair<std::string, double>> fired;
    // The name is captured by value because the returned callback runs long after note has
    // returned; fired is shared by reference.
    auto note = [&](std::string name) { return [&fired, name] { fired.emplace_back(name, desktop().uptime); }; };
    schedule(0.5, "late", note("late"));
    schedule(0.1, "early", note("early"));
    // Due at the same moment as "early", so the order in which they were scheduled decides.
    schedule(0.1, "early too", note("early too"));
    // Fires at 0.2, so "chained" is due at 0.25, inside the wait of 0.3, while "much later" is due
    // at 1.2 and stays pending.
    schedule(0.2, "chain", [&] {
        fired.emplace_back("chain", desktop().uptime);
        schedule(0.05, "chained", note("chained"));   // due within the same wait
        schedule(1.0, "much later", note("much later"));
    });

    runLoopFor(0.3);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[0].first, "early");
    EXPECT_EQ(fired[1].first, "early too");
    EXPECT_EQ(fired[2].first, "chain");
    EXPECT_EQ(fired[3].first, "chained");
    // A happening sees the clock at its own due time, not at the end of the wait.
    EXPECT_DOUBLE_EQ(fired[0].second, 1000.1);
    EXPECT_DOUBLE_EQ(fired[3].second, 1000.25);
    EXPECT_DOUBLE_EQ(systemUptime(), 1000.3);

    // Reaches 0.3 + 0.2 = 0.5, exactly when "late" is due, and that is enough for it to fire.
    sleepFor(0.2);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[4].first, "late");
    EXPECT_EQ(desktop().happenings.size(), 1u);
}

TEST_F(SimClock, DateAndUptimeMoveTogether) {
    double date = currentDate();
    double uptime = systemUptime();
    EXPECT_DOUBLE_EQ(uptime, 1000.0);
    runLoopFor(0.015);
    sleepFor(0.35);
    EXPECT_NEAR(currentDate() - date, 0.365, 1e-6);  // the date is large: fewer digits after the point
    EXPECT_DOUBLE_EQ(systemUptime(), 1000.365);
    EXPECT_TRUE(test::calledInOrder(desktop().calls, {"date", "uptime", "runLoop 0.015", "sleep 0.35"}));
}

TEST_F(SimClock, ResetClearsHappeningsAndStartsTheClockAgain) {
    bool fired = false;
    schedule(0.1, "stale", [&] { fired = true; });
    sleepFor(0.05);
    // Comes halfway to the stale happening, so advancing by 1.0 afterwards would fire it if it
    // were still queued.
    resetDesktop();
    advance(1.0);
    EXPECT_FALSE(fired);
    EXPECT_DOUBLE_EQ(desktop().uptime, 1001.0);
}

}  // namespace
}  // namespace bridge::sim
