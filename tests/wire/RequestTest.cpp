#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "Bridge.h"
#include "platform/simulated/Desktop.h"
#include "wire/HostileInputs.h"
#include "wire/Json.h"
#include "wire/SuiteFiles.h"

namespace bridge {
namespace {

using wiretest::invalidRequest;
using wiretest::SuiteFile;

const std::string unknownAction = R"({"error":"unknown action"})";
const std::string permissionsAnswer = R"({"accessibility":true})";

// The answer without its line feed, after checking that it is exactly one
// line that reads back as an object.
std::string answerOf(std::string_view bytes) {
    const std::string line = answerLine(bytes, Options{});
    EXPECT_FALSE(line.empty());
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so an empty
    // line is turned away by hand; back() and size() - 1 need at least one character.
    if (line.empty()) return line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    std::string answer = line.substr(0, line.size() - 1);
    const auto parsed = parseJson(answer);
    EXPECT_TRUE(parsed && parsed->is_object()) << answer;
    return answer;
}

class Requests {
protected:
    static void reset() {
        sim::resetDesktop();
        resetProcessState();
    }
};

class SuiteFileAsRequest : public testing::TestWithParam<SuiteFile>, protected Requests {
protected:
    void SetUp() override { reset(); }
};

TEST_P(SuiteFileAsRequest, GetsTheAnswerItsNameAsks) {
    const SuiteFile& file = GetParam();
    const std::string answer = answerOf(file.bytes);
    if (file.verdict() == 'n') {
        EXPECT_EQ(answer, invalidRequest);
    } else if (file.verdict() == 'y') {
        // Legal JSON is not yet a valid request, so the expected answer depends on the parsed
        // value: [1] is invalid, {"a":1} is an unknown action.
        const auto value = parseJson(file.bytes);
        ASSERT_TRUE(value);
        if (!value->is_object()) {
            EXPECT_EQ(answer, invalidRequest);
        } else if (!value->contains("action")) {
            EXPECT_EQ(answer, unknownAction);
        } else {
            // What the action leads to is left open; only the answer for an unreadable request is
            // ruled out.
            EXPECT_NE(answer, invalidRequest);
        }
    }
    // i_ files: one answer line, checked by answerOf, is all that is asked.
}

INSTANTIATE_TEST_SUITE_P(Parsing, SuiteFileAsRequest, testing::ValuesIn(wiretest::suiteFiles()),
                         wiretest::suiteTestName);

class AcceptedValueAsMember : public testing::TestWithParam<SuiteFile>, protected Requests {
protected:
    void SetUp() override { reset(); }
};

TEST_P(AcceptedValueAsMember, LeavesTheRequestValid) {
    // A text such as [1], refused as a request of its own, is fine as a member's value and must
    // leave the answer unchanged to the byte.
    EXPECT_EQ(answerOf(wiretest::permissionsWith(GetParam().bytes)), permissionsAnswer);
}

// Only accepted files: a rejected text spliced in would spoil the request around it.
INSTANTIATE_TEST_SUITE_P(Parsing, AcceptedValueAsMember, testing::ValuesIn(wiretest::suiteFiles("y")),
                         wiretest::suiteTestName);

class HostileRequest : public testing::TestWithParam<wiretest::HostileInput>, protected Requests {
protected:
    void SetUp() override { reset(); }
};

TEST_P(HostileRequest, GetsExactlyOneAnswerLine) {
    const std::string answer = answerOf(GetParam().request());
    if (GetParam().answer.empty()) {
        EXPECT_NE(answer, invalidRequest);
    } else {
        EXPECT_EQ(answer, GetParam().answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileRequest, testing::ValuesIn(wiretest::hostileInputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bridge
