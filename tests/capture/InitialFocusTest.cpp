// The focus settling wait on a fake clock: what it answers, and the order in
// which it reads the clock, checks the situation, attempts and pauses.
#include <cmath>
#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capture/InitialFocus.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

class InitialFocus : public ::testing::Test {
protected:
    double clock = 0;
    // An eighth is exact in binary, so four pauses add up to exactly 0.5 and the deadline test
    // meets equality without rounding.
    double pauseLength = 0.125;
    std::deque<bool> unchangedAnswers;            // then true
    std::deque<std::optional<int>> readAnswers;   // then nothing
    std::string calls;                             // "now unchanged read pause now ..."
    int reads = 0;
    int pauses = 0;

    void note(const char* call) {
        if (!calls.empty()) calls += ' ';
        calls += call;
    }

    // Runs initialFocus with callbacks that log their names in `calls`. Time moves only in pause,
    // so checks and reads cost nothing and the whole run can be worked out by hand.
    std::optional<int> wait(double timeout = 0.5) {
        const FocusWait focusWait{.timeout = timeout,
                                  .now = [this] {
                                      note("now");
                                      return clock;
                                  },
                                  .pause = [this] {
                                      note("pause");
                                      ++pauses;
                                      clock += pauseLength;
                                  }};
        const auto unchanged = [this] {
            note("unchanged");
            // An exhausted queue means the situation stays unchanged, so a test lists answers only
            // up to the one that matters.
            if (unchangedAnswers.empty()) return true;
            const bool answer = unchangedAnswers.front();
            unchangedAnswers.pop_front();
            return answer;
        };
        const auto read = [this]() -> std::optional<int> {
            note("read");
            ++reads;
            if (readAnswers.empty()) return std::nullopt;
            const auto answer = readAnswers.front();
            readAnswers.pop_front();
            return answer;
        };
        return initialFocus(unchanged, read, focusWait);
    }
};

TEST_F(InitialFocus, ReturnsAnImmediateValueWithoutPausing) {
    readAnswers = {7};
    EXPECT_EQ(wait(), 7);
    // The second check comes after the read: a value counts only if the situation still held once
    // it was obtained.
    EXPECT_EQ(calls, "now unchanged read unchanged");
}

TEST_F(InitialFocus, MakesNoAttemptWhenChangedFromTheStart) {
    unchangedAnswers = {false};
    readAnswers = {7};
    EXPECT_EQ(wait(), std::nullopt);
    EXPECT_EQ(calls, "now unchanged");
}

TEST_F(InitialFocus, DropsAValueWhenTheSituationChangedDuringTheRead) {
    // The first answer lets the attempt start, the second is used after the read and discards the
    // 7.
    unchangedAnswers = {true, false};
    readAnswers = {7};
    EXPECT_EQ(wait(), std::nullopt);
    EXPECT_EQ(calls, "now unchanged read unchanged");
}

TEST_F(InitialFocus, ChecksTheSituationBeforeEveryAttempt) {
    // A failed read is not followed by a second check, so three answers cover the starts of three
    // attempts. The last one stops the wait before the 7 is read.
    unchangedAnswers = {true, true, false};
    readAnswers = {std::nullopt, std::nullopt, 7};
    EXPECT_EQ(wait(), std::nullopt);
    EXPECT_EQ(calls, "now unchanged read pause now unchanged read pause now unchanged");
}

// 0.5 is not before the deadline: no attempt follows the fourth pause.
TEST_F(InitialFocus, DeadlineEndsTheWaitWithoutAFinalAttempt) {
    // The clock is read at 0, 0.125, 0.25, 0.375 and 0.5. The first reading starts the wait, the
    // next three each allow another attempt, and the last ends it: five readings, four attempts.
    EXPECT_EQ(wait(0.5), std::nullopt);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(pauses, 4);
    EXPECT_EQ(calls,
              "now unchanged read pause now unchanged read pause now "
              "unchanged read pause now unchanged read pause now");
}

TEST_F(InitialFocus, ReturnsALateValueAfterOnePausePerFailedAttempt) {
    readAnswers = {std::nullopt, std::nullopt, 7};
    EXPECT_EQ(wait(), 7);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(calls, "now unchanged read pause now unchanged read pause now unchanged read unchanged");
}

class InitialFocusTimeout : public InitialFocus, public ::testing::WithParamInterface<double> {};

// The deadline is first tested after an attempt and its pause, so even a timeout that has already
// run out gets one try.
TEST_P(InitialFocusTimeout, AttemptsOnceWhateverTheTimeout) {
    EXPECT_EQ(wait(GetParam()), std::nullopt);
    EXPECT_EQ(calls, "now unchanged read pause now");
}

TEST_P(InitialFocusTimeout, ReturnsAFirstAttemptValueWhateverTheTimeout) {
    readAnswers = {7};
    EXPECT_EQ(wait(GetParam()), 7);
}

// A comparison with NaN is false, so a wait that goes on while the time is before the deadline
// ends with it instead of running forever.
INSTANTIATE_TEST_SUITE_P(ZeroNegativeOrNotANumber, InitialFocusTimeout,
                         ::testing::Values(0.0, -1.0, std::nan("")));

TEST_F(InitialFocus, WaitsForValuesOfAnyType) {
    // The result type follows from the optional that the read callback returns. The clock here
    // stands still, which does no harm because the first attempt succeeds.
    const auto text = initialFocus([] { return true; }, [] { return std::optional<std::string>("field"); },
                                   FocusWait{.timeout = 0, .now = [] { return 0.0; }, .pause = [] {}});
    EXPECT_EQ(text, "field");
}

// The defaults: half a second on the uptime clock in run-loop turns of 0.015 s.
TEST(InitialFocusDefaults, WaitHalfASecondInTurnsOfTheRunLoop) {
    sim::resetDesktop();
    // The simulated uptime need not begin at 0, so the elapsed time is measured from here.
    const double start = sim::desktop().uptime;
    int reads = 0;
    const auto result = initialFocus([] { return true; }, [&]() -> std::optional<int> {
        ++reads;
        return std::nullopt;
    });
    EXPECT_EQ(result, std::nullopt);
    // After 33 turns 0.495 s have passed, still before 0.5, so a 34th read follows; its turn
    // brings the clock to 0.51 and ends the wait.
    EXPECT_EQ(reads, 34);
    // Adding 0.015 repeatedly gathers rounding errors, hence the tolerance.
    EXPECT_NEAR(sim::desktop().uptime - start, 34 * 0.015, 1e-9);
}

}  // namespace
}  // namespace bridge
