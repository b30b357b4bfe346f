// The built bridge driven through its standard input and output, as the host
// drives it.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "Descriptors.h"
#include "support/Sanitizers.h"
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

TEST(VerificationMode, FailsWithStatusOneUnderAWrongWait) {
    const auto result = testing::runProcess(BRIDGE_BROKEN_WAIT_EXECUTABLE, {"--verify-electron-recovery"}, "");
    EXPECT_EQ(result.output,
              "{\"checks\":{\"changed_application_is_rejected\":true,\"delayed_tree_is_captured\":true,"
              "\"interaction_during_read_is_rejected\":true,\"ready_tree_is_not_delayed\":false,"
              "\"unavailable_tree_has_bounded_wait\":false,\"unexpected_pause\":false},\"passed\":false}");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
}

TEST(VerificationMode, WinsOverDaemonAndReadsNoRequest) {
    const auto result = runBridge({"--daemon", "--verify-electron-recovery"}, permissions + "\n");
    EXPECT_EQ(result.output, passingReport);
    EXPECT_EQ(result.status, 0);
}

// A person at a terminal: --help and --version answer on standard output
// with status 0, in any position and beside a mode switch, and no request is
// read; the verification mode still wins over them.
struct AskedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string begins;
};

void PrintTo(const AskedCase& asked, std::ostream* out) { *out << asked.name; }

class PersonAsks : public ::testing::TestWithParam<AskedCase> {};

TEST_P(PersonAsks, IsAnsweredWithoutReadingARequest) {
    const auto result = runBridge(GetParam().arguments, permissions + "\n");
    EXPECT_EQ(result.output.substr(0, GetParam().begins.size()), GetParam().begins) << result.output;
    EXPECT_EQ(result.output.find("{\"accessibility\""), std::string::npos) << "a request was answered";
    EXPECT_EQ(result.output.back(), GetParam().name == std::string("VerificationWins") ? '}' : '\n');
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, PersonAsks,
    ::testing::Values(AskedCase{"Version", {"--version"}, "a11y-bridge " + std::string(BRIDGE_VERSION) + "\n"},
                      AskedCase{"HelpBesideDaemon", {"--daemon", "--help"}, "usage: a11y-bridge [--daemon]"},
                      AskedCase{"VerificationWins", {"--help", "--verify-electron-recovery"}, passingReport.data()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersonAsks, HelpSaysWhereTheProtocolIsDescribed) {
    const auto result = runBridge({"--help"}, "");
    for (const char* named : {"--daemon", "--verify-selection", "--verify-electron-recovery", "protocol.md",
                              "protocol.schema.json", "hosts.md"})
        EXPECT_NE(result.output.find(named), std::string::npos) << named;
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

// Many requests in one write, the last of them cut short: the answers to the
// whole ones come, whole and in order, while the rest of the cut one has not
// been sent; it is answered once it comes.
struct PausedInput {
    const char* name;
    std::string wholeLines;      // requests sent at once
    std::string answers;         // their answers
    std::string cutRequest;      // the request the input pauses in
    std::size_t sentBeforePause; // how much of it comes first
};

void PrintTo(const PausedInput& input, std::ostream* out) { *out << input.name; }

PausedInput manyRequestsAtOnce(const char* name, std::size_t cutTextBytes) {
    PausedInput input{name, "", "", "", 0};
    for (int index = 0; index < 400; ++index) {
        input.wholeLines += R"({"action":"copy","text":")" + std::string(static_cast<std::size_t>(index % 37), 'x') +
                            "\"}\n" + permissions + "\n\n";
        input.answers += "{\"status\":\"copied\"}\n" + std::string(permissionsAnswer) + std::string(invalidRequest);
    }
    input.cutRequest = R"({"action":"copy","text":")" + std::string(cutTextBytes, 'y') + "\"}";
    input.sentBeforePause = input.cutRequest.size() / 2;
    return input;
}

class AnswersBeforeAPause : public ::testing::TestWithParam<PausedInput> {};

TEST_P(AnswersBeforeAPause, ComeWholeAndInOrder) {
    const PausedInput& input = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    int requests[2];
    int answers[2];
    ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    std::vector<std::string> texts{BRIDGE_EXECUTABLE, "--daemon"};
    const pid_t child = ::fork();
    if (child == 0) testing::detail::becomeChild(texts, requests[0], answers[1], -1, {});
    ::close(requests[0]);
    ::close(answers[1]);
    // The answers read until `bytes` have come; fewer when none comes for
    // long (the bridge holds them back) or the bridge has ended.
    const auto readAnswers = [&](std::size_t bytes) {
        std::string got;
        while (got.size() < bytes) {
            pollfd waiting{.fd = answers[0], .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 20000) <= 0) break;
            char chunk[4096];
            const ssize_t count = ::read(answers[0], chunk, std::min(sizeof chunk, bytes - got.size()));
            if (count <= 0) break;
            got.append(chunk, static_cast<std::size_t>(count));
        }
        return got;
    };
    const std::string first = input.wholeLines + input.cutRequest.substr(0, input.sentBeforePause);
    ASSERT_TRUE(writeAll(requests[1], first));
    EXPECT_EQ(readAnswers(input.answers.size()), input.answers) << "the answers before the pause";
    ASSERT_TRUE(writeAll(requests[1], input.cutRequest.substr(input.sentBeforePause) + "\n"));
    EXPECT_EQ(readAnswers(20), "{\"status\":\"copied\"}\n");
    ::close(requests[1]);
    EXPECT_EQ(readAnswers(1), "") << "nothing after the last answer";
    ::close(answers[0]);
    bool exited = false;
    EXPECT_EQ(testing::detail::waitForExit(child, exited), 0);
    EXPECT_TRUE(exited);
}

INSTANTIATE_TEST_SUITE_P(LineMode, AnswersBeforeAPause,
                         ::testing::Values(manyRequestsAtOnce("ShortCutRequest", 10),
                                           manyRequestsAtOnce("CutRequestLongerThanARead", 300u << 10)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineMode, HostClosingItsEndEarlyDoesNotKillTheBridge) {
    std::string input;
    for (int index = 0; index < 2000; ++index) input += permissions + "\n";
    const auto result = runBridge({"--daemon"}, input, {.closeOutputEarly = true});
    EXPECT_TRUE(result.exited) << "ended by a signal";
    EXPECT_EQ(result.status, 0);
}

// A host that hands over a pipe that does not block and reads its answers
// late. The requests come from a file, so the bridge never waits for them: it
// can only wait for the host to read.
class LateReader : public ::testing::Test {
protected:
    static constexpr int requestCount = 10000;

    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        const int requests = ::memfd_create("requests", MFD_CLOEXEC);
        ASSERT_GE(requests, 0);
        std::string input;
        for (int index = 0; index < requestCount; ++index) input += permissions + "\n";
        ASSERT_EQ(::write(requests, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::lseek(requests, 0, SEEK_SET);
        int answers[2];
        ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
        ::fcntl(answers[1], F_SETFL, O_NONBLOCK);
        std::vector<std::string> texts{BRIDGE_EXECUTABLE, "--daemon"};
        child = ::fork();
        if (child == 0) testing::detail::becomeChild(texts, requests, answers[1], -1, {});
        ::close(requests);
        ::close(answers[1]);
        output = answers[0];
    }

    void TearDown() override {
        if (output >= 0) ::close(output);
        if (child > 0 && !exited) waitForExit();
    }

    // Waits, without reading, until the bridge has filled the pipe and sleeps
    // until it can write again, or has ended.
    void waitUntilTheBridgeWaitsOrEnds() {
        while (true) {
            int raw = 0;
            if (::waitpid(child, &raw, WNOHANG) == child) {
                exited = true;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return;
            }
            int pending = 0;
            ::ioctl(output, FIONREAD, &pending);
            if (pending > 0 && sleeping()) return;
            ::poll(nullptr, 0, 1);
        }
    }

    // Reads in small pieces, as a slow host does, until the bridge closes its
    // end or `limit` bytes have arrived.
    std::string readSlowly(std::size_t limit = std::string::npos) {
        std::string answers;
        char chunk[512];
        while (answers.size() < limit) {
            const ssize_t got = ::read(output, chunk, std::min(sizeof chunk, limit - answers.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            answers.append(chunk, static_cast<std::size_t>(got));
        }
        return answers;
    }

    void waitForExit() {
        if (!exited) status = testing::detail::waitForExit(child, exited);
    }

    pid_t child = -1;
    int output = -1;
    bool exited = false;
    int status = -1;

private:
    bool sleeping() const {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t nameEnd = line.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
    }
};

TEST_F(LateReader, GetsEveryAnswer) {
    waitUntilTheBridgeWaitsOrEnds();
    const std::string answers = readSlowly();
    waitForExit();
    std::string expected;
    for (int index = 0; index < requestCount; ++index) expected += permissionsAnswer;
    EXPECT_EQ(answers.size() / permissionsAnswer.size(), static_cast<std::size_t>(requestCount));
    EXPECT_TRUE(answers == expected) << "the answers differ from " << requestCount << " permission answers";
    EXPECT_TRUE(exited);
    EXPECT_EQ(status, 0);
}

// A host that goes away while answers wait for it loses those answers; the
// bridge does not wait for it forever.
TEST_F(LateReader, WhoGoesAwayEndsTheWait) {
    waitUntilTheBridgeWaitsOrEnds();
    const std::size_t kept = 100 * permissionsAnswer.size();
    std::string expected;
    for (int index = 0; index < 100; ++index) expected += permissionsAnswer;
    EXPECT_EQ(readSlowly(kept), expected);
    ::close(output);
    output = -1;
    waitForExit();
    EXPECT_TRUE(exited) << "ended by a signal";
    EXPECT_EQ(status, 0);
}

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

// The memory one long request needs is given back once it is answered; the
// host may keep the bridge running for days. A long text is read by the
// general reader; a request of a megabyte of numbers fills the fast reader's
// room, some 8 bytes for every byte read.
struct LongRequest {
    const char* name;
    std::string member;
};

void PrintTo(const LongRequest& request, std::ostream* out) { *out << request.name; }

class LongRequestMemory : public ::testing::TestWithParam<LongRequest> {};

TEST_P(LongRequestMemory, IsGivenBackOnceAnswered) {
#ifdef BRIDGE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer keeps freed memory on purpose";
#else
    const auto residentBytes = [](pid_t pid) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long total = 0;
        long resident = 0;
        statm >> total >> resident;
        return resident * ::sysconf(_SC_PAGESIZE);
    };
    testing::LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    ASSERT_EQ(bridge.ask(permissions), "{\"accessibility\":true}");
    const long before = residentBytes(bridge.pid());
    const std::string longRequest = R"({"action":"permissions","padding":)" + GetParam().member + "}";
    ASSERT_EQ(bridge.ask(longRequest), "{\"accessibility\":true}");
    ASSERT_EQ(bridge.ask(permissions), "{\"accessibility\":true}");
    const long after = residentBytes(bridge.pid());
    EXPECT_LT(after - before, 6l << 20) << "resident before " << before << ", after " << after;
    EXPECT_EQ(bridge.finish(), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(LineMode, LongRequestMemory,
                         ::testing::Values(LongRequest{"LongText", "\"" + std::string(32u << 20, 'x') + "\""},
                                           LongRequest{"MegabyteOfNumbers",
                                                       [] {
                                                           std::string numbers = "[0";
                                                           while (numbers.size() < (1u << 20) - 64)
                                                               numbers += ",0";
                                                           return numbers + "]";
                                                       }()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge
