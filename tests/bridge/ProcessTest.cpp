// The built bridge driven through its standard input and output, as the host
// drives it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Subprocess.h"

namespace bridge {
namespace {

using testing::runBridge;

constexpr std::string_view permissionsAnswer = "{\"accessibility\":true}\n";
constexpr std::string_view invalidRequest = "{\"error\":\"invalid request\"}\n";
constexpr std::string_view passingReport =
    "{\"checks\":{\"changed_application_is_rejected\":true,\"delayed_tree_is_captured\":true,"
    "\"interaction_during_read_is_rejected\":true,\"ready_tree_is_not_delayed\":true,"
    "\"unavailable_tree_has_bounded_wait\":true},\"passed\":true}";

struct SessionCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string output;
};

void PrintTo(const SessionCase& session, std::ostream* out) { *out << session.name; }

class Session : public ::testing::TestWithParam<SessionCase> {};

TEST_P(Session, AnswersAndExitsWithZero) {
    const SessionCase& session = GetParam();
    const auto result = runBridge(session.arguments, session.input);
    EXPECT_EQ(result.output, session.output);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

const std::string permissions = R"({"action":"permissions"})";

INSTANTIATE_TEST_SUITE_P(
    LineMode, Session,
    ::testing::Values(
        SessionCase{"EmptyLineIsARequest", {"--daemon"}, permissions + "\n\n",
                    std::string(permissionsAnswer) + std::string(invalidRequest)},
        SessionCase{"LastLineWithoutLineFeedIsAnswered", {"--daemon"}, permissions + "\n" + permissions,
                    std::string(permissionsAnswer) + std::string(permissionsAnswer)},
        SessionCase{"NoInputNoAnswer", {"--daemon"}, "", ""},
        SessionCase{"MalformedLinesDoNotEndTheLoop", {"--daemon"}, "{\n[1]\n" + permissions + "\n",
                    std::string(invalidRequest) + std::string(invalidRequest) + std::string(permissionsAnswer)},
        SessionCase{"CarriageReturnIsWhiteSpace", {"--daemon"}, permissions + "\r\n\r\n",
                    std::string(permissionsAnswer) + std::string(invalidRequest)},
        SessionCase{"SwitchInAnyPosition", {"--verify-selection", "--daemon"}, permissions + "\n" + permissions,
                    std::string(permissionsAnswer) + std::string(permissionsAnswer)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    OneShotMode, Session,
    ::testing::Values(
        SessionCase{"EmptyInputIsInvalid", {}, "", std::string(invalidRequest)},
        SessionCase{"ObjectOverSeveralLines", {}, "{\n  \"action\": \"permissions\"\n}\n",
                    std::string(permissionsAnswer)},
        SessionCase{"TwoRequestsAreOneInvalidRequest", {}, permissions + "\n" + permissions + "\n",
                    std::string(invalidRequest)},
        SessionCase{"SwitchMustMatchWholeArgument", {"--daemon=1", "-daemon"}, permissions + "\n" + permissions,
                    std::string(invalidRequest)},
        SessionCase{"SelfTest", {}, R"({"action":"self_test"})",
                    "{\"differentCursorRejected\":true,\"differentPIDRejected\":true,"
                    "\"missingTargetRejected\":true,\"same\":true}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerificationMode, WritesThePassingReportWithoutLineFeed) {
    const auto result = runBridge({"--verify-electron-recovery"}, "");
    EXPECT_EQ(result.output, passingReport);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

TEST(VerificationMode, WinsOverDaemonAndReadsNoRequest) {
    const auto result = runBridge({"--daemon", "--verify-electron-recovery"}, permissions + "\n");
    EXPECT_EQ(result.output, passingReport);
    EXPECT_EQ(result.status, 0);
}

// Requests of many sizes, so that lines straddle the reads of the loop, one
// of them far longer than a read.
TEST(LineMode, KeepsRequestsApartAcrossReads) {
    std::string input;
    std::string expected;
    for (int index = 0; index < 3000; ++index) {
        const std::string text(static_cast<std::size_t>(index * 7 % 301), 'x');
        input += R"({"action":"copy","text":")" + text + "\"}\n" + permissions + "\n";
        expected += "{\"status\":\"copied\"}\n" + std::string(permissionsAnswer);
        if (index == 1500) {
            input += R"({"action":"copy","text":")" + std::string(1 << 20, 'y') + "\"}\n";
            expected += "{\"status\":\"copied\"}\n";
        }
    }
    const auto result = runBridge({"--daemon"}, input);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
}

TEST(LineMode, HostClosingItsEndEarlyDoesNotKillTheBridge) {
    std::string input;
    for (int index = 0; index < 2000; ++index) input += permissions + "\n";
    const auto result = runBridge({"--daemon"}, input, {.closeOutputEarly = true});
    EXPECT_TRUE(result.exited) << "ended by a signal";
    EXPECT_EQ(result.status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define BRIDGE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIDGE_ADDRESS_SANITIZER 1
#endif
#endif

// A request too large for the memory the bridge may use is answered as an
// invalid request, and the requests after it are served.
TEST(LineMode, RequestsTooLargeForMemoryAreInvalidAndTheLoopGoesOn) {
#ifdef BRIDGE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    constexpr rlim_t limit = 64u << 20;
    // Fits in the line buffer, but the parser cannot hold its text as well.
    const std::string longText = R"({"action":"copy","text":")" + std::string(20u << 20, 'x') + "\"}";
    // A request that does not even fit in the line buffer (white space may
    // follow the object).
    const std::string hugeLine = permissions + std::string(50u << 20, ' ');
    const std::string input = longText + "\n" + permissions + "\n" + hugeLine + "\n" + permissions;
    const auto result = runBridge({"--daemon"}, input, {.addressSpaceLimit = limit});
    EXPECT_EQ(result.output, std::string(invalidRequest) + std::string(permissionsAnswer) +
                                 std::string(invalidRequest) + std::string(permissionsAnswer));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
#endif
}

}  // namespace
}  // namespace bridge
