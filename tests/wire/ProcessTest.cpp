// The built bridge, fed hostile input on its standard input as the host would.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/Json.h"
#include "wire/HostileInputs.h"
#include "support/Subprocess.h"

namespace bridge {
namespace {

using wiretest::HostileInput;
using wiretest::invalidRequest;

// Splits at line feeds and drops them; bytes after the last one are left out and fail the check
// below. "a\nb\n" gives two lines with start at 4, the size, while "a\nb" gives one line with
// start at 2 of 3.
std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    EXPECT_EQ(start, output.size()) << "the output ends inside a line";
    return lines;
}

void expectAnswer(const std::string& line, const HostileInput& input) {
    const auto parsed = parseJson(line);
    EXPECT_TRUE(parsed && parsed->is_object()) << input.name << ": " << line;
    // An empty expected answer means the text is not fixed: any object will do except the
    // invalid-request answer.
    if (input.answer.empty()) {
        EXPECT_NE(line, invalidRequest) << input.name;
    } else {
        EXPECT_EQ(line, input.answer) << input.name;
    }
}

class HostileOneShotRequest : public ::testing::TestWithParam<HostileInput> {};

TEST_P(HostileOneShotRequest, IsAnsweredOnceAndTheProcessExitsCleanly) {
    // Without arguments the whole input is one request, so cases that contain line breaks can run
    // here too.
    const auto result = bridge::testing::runBridge({}, GetParam().request());
    EXPECT_EQ(result.status, 0);
    const auto lines = linesOf(result.output);
    // Stops the test before lines[0] is read from an empty list. The message is cut to 200 bytes
    // in case the output is long.
    ASSERT_EQ(lines.size(), 1u) << result.output.substr(0, 200);
    expectAnswer(lines[0], GetParam());
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileOneShotRequest, ::testing::ValuesIn(wiretest::hostileInputs()),
                         [](const auto& info) { return info.param.name; });

TEST(HostileLines, AreAnsweredOneByOneAndTheLoopKeepsServing) {
    std::vector<HostileInput> inputs;
    for (auto& input : wiretest::hostileInputs()) {
        // A line cannot hold a line feed; a carriage return is the loop's business.
        if (input.request().find_first_of("\n\r") == std::string::npos) inputs.push_back(std::move(input));
    }
    // Placed last, so its answer shows that the loop outlived all the hostile lines before it.
    inputs.push_back({"PermissionsLast", R"({"action":"permissions"})", ""});
    std::string stream;
    for (const auto& input : inputs) stream += input.request() + "\n";

    const auto result = bridge::testing::runBridge({"--daemon"}, stream);
    EXPECT_EQ(result.status, 0);
    const auto lines = linesOf(result.output);
    // Answers are matched to requests by position alone, so one missing or extra line would shift
    // the later pairs. The equal count also keeps lines[index] in range.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t index = 0; index < inputs.size(); ++index) expectAnswer(lines[index], inputs[index]);
    // A line that does not parse becomes a null value, which has no members, so the check fails
    // without reading an empty optional.
    EXPECT_TRUE(parseJson(lines.back()).value_or(Json()).contains("accessibility")) << lines.back();
}

}  // namespace
}  // namespace bridge
