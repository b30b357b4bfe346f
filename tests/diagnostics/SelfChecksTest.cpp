// The self-checks: the "self_test" answer, the verification report, and that
// the scenarios catch a settle wait that is wrong.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "diagnostics/SelfChecks.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

// Compared as text, so the order of the keys, alphabetical here, and the absence of spaces matter
// as well. "unexpected_pause" is not in a passing report; it turns up when a wait pauses where it
// should not.
const std::string passingReport =
    "{\"checks\":{\"changed_application_is_rejected\":true,\"delayed_tree_is_captured\":true,"
    "\"interaction_during_read_is_rejected\":true,\"ready_tree_is_not_delayed\":true,"
    "\"unavailable_tree_has_bounded_wait\":true},\"passed\":true}";

TEST(SelfTest, AnswersFourPassingChecks) {
    sim::resetDesktop();
    const Json expected = {{"same", true},
                           {"differentPIDRejected", true},
                           {"differentCursorRejected", true},
                           {"missingTargetRejected", true}};
    EXPECT_EQ(handleSelfTest(Json::object(), Options{}), expected);
    // Neither the missing permission nor other options nor a "same" in the request may change the
    // answer.
    sim::desktop().trusted = false;
    EXPECT_EQ(handleSelfTest({{"same", false}}, Options{.daemon = true, .verifySelection = true}), expected);
}

TEST(ElectronRecovery, PassesWithTheBridgesWait) {
    EXPECT_EQ(writeJson(electronRecoveryReport()), passingReport);
}

TEST(ElectronRecovery, VerificationWritesTheReportWithoutLineFeedAndPasses) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The report is written before anyone reads, which works because a few hundred bytes fit into
    // the pipe; a report larger than its buffer would block here for good.
    EXPECT_EQ(verifyElectronRecovery(ends[1]), 0);
    ::close(ends[1]);
    std::string written;
    char chunk[1024];
    // The loop ends when read returns 0, and that happens only because the write end was closed
    // first. An error, -1, ends it too.
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) written.append(chunk, got);
    ::close(ends[0]);
    EXPECT_EQ(written, passingReport);
}

using Unchanged = std::function<bool()>;
using Read = std::function<std::optional<int>()>;

// Waits that are each wrong in one way.
std::optional<int> pausesFirst(const Unchanged& unchanged, const Read& read, const FocusWait& wait) {
    // One pause too many, then the real wait: a tree that is ready at once is now delayed.
    wait.pause();
    return initialFocus(unchanged, read, wait);
}

std::optional<int> trustsASuccessfulRead(const Unchanged& unchanged, const Read& read, const FocusWait& wait) {
    const double deadline = wait.now() + wait.timeout;
    while (unchanged()) {
        // Returns without asking unchanged() again, so a change that happens during read() goes
        // unnoticed. The rest of the loop keeps to the deadline.
        if (auto value = read()) return value;
        wait.pause();
        if (wait.now() >= deadline) break;
    }
    return std::nullopt;
}

std::optional<int> ignoresTheSituation(const Unchanged&, const Read& read, const FocusWait& wait) {
    // The real wait runs, but is told that nothing ever changes, so changes both before and during
    // a read slip through.
    return initialFocus([] { return true; }, read, wait);
}

std::optional<int> ignoresTheDeadline(const Unchanged& unchanged, const Read& read, const FocusWait& wait) {
    // Keeps the given clock and pause and only moves the deadline out of reach.
    return initialFocus(unchanged, read, FocusWait{.timeout = 1e9, .now = wait.now, .pause = wait.pause});
}

std::optional<int> triesOnceMoreAtTheDeadline(const Unchanged& unchanged, const Read& read, const FocusWait& wait) {
    if (auto value = initialFocus(unchanged, read, wait)) return value;
    // Keeps the rejection of a changed application intact, so that the extra read past the
    // deadline is the only mistake.
    if (!unchanged()) return std::nullopt;
    return read();
}

std::optional<int> givesUpWithoutPausing(const Unchanged& unchanged, const Read& read, const FocusWait& wait) {
    // The deadline has passed before the wait begins. A first attempt is still made, which is why
    // a ready tree is still captured and only the delayed one is lost.
    return initialFocus(unchanged, read, FocusWait{.timeout = -1, .now = wait.now, .pause = [] {}});
}

struct BrokenWait {
    const char* name;
    FocusWaitUnderCheck wait;
    // Compared as a whole set: a wait that fails one check more than listed fails the test just as
    // one that fails fewer.
    std::set<std::string> failing;  // the checks that must not be true
};

void PrintTo(const BrokenWait& broken, std::ostream* out) { *out << broken.name; }

class ElectronRecoveryCatches : public ::testing::TestWithParam<BrokenWait> {};

TEST_P(ElectronRecoveryCatches, AWrongWait) {
    const Json report = electronRecoveryReport(GetParam().wait);
    std::set<std::string> failing;
    // Goes through the checks that the report really contains, so an additional entry such as
    // "unexpected_pause" is collected too.
    for (const auto& [name, value] : report["checks"].items())
        if (value != true) failing.insert(name);
    EXPECT_EQ(failing, GetParam().failing);
    EXPECT_EQ(report["passed"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ElectronRecoveryCatches,
    ::testing::Values(BrokenWait{"PausesBeforeTheFirstAttempt", pausesFirst,
                                 {"ready_tree_is_not_delayed", "unexpected_pause",
                                  "unavailable_tree_has_bounded_wait"}},
                      BrokenWait{"SkipsTheCheckAfterASuccessfulRead", trustsASuccessfulRead,
                                 {"interaction_during_read_is_rejected"}},
                      BrokenWait{"IgnoresTheSituation", ignoresTheSituation,
                                 {"changed_application_is_rejected", "interaction_during_read_is_rejected"}},
                      BrokenWait{"IgnoresTheDeadline", ignoresTheDeadline, {"unavailable_tree_has_bounded_wait"}},
                      BrokenWait{"TriesOnceMoreAtTheDeadline", triesOnceMoreAtTheDeadline,
                                 {"unavailable_tree_has_bounded_wait"}},
                      BrokenWait{"GivesUpWithoutPausing", givesUpWithoutPausing,
                                 {"delayed_tree_is_captured", "unavailable_tree_has_bounded_wait"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElectronRecovery, ReportsTheUnexpectedPauseAsFalse) {
    const Json report = electronRecoveryReport(pausesFirst);
    // The loop above counts anything other than true as failing; here the entry has to be false
    // itself.
    EXPECT_EQ(report["checks"]["unexpected_pause"], false);
}

}  // namespace
}  // namespace bridge
