// What a user sends when the bridge refuses on a real desktop: with
// BRIDGE_DEBUG=1 each failed library call has a line of its own on standard
// error; without it standard error stays empty; the answer is the same.
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/X11Clients.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

nlohmann::json answerOf(const ProcessResult& run) { return nlohmann::json::parse(run.output, nullptr, false); }

TEST(FailureLines, AnApplicationThatAnswersNothingHasEachFailedCallNamed) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(inFront(editor));
    const std::string request = R"({"action":"target","selection":false})";
    // Stopped while it is in front: the window manager still has it active,
    // but it answers no accessibility call.
    const StoppedWhileInScope stopped(editor.pid());

    const ProcessResult quiet = runProcess("/usr/bin/env", {"-u", "BRIDGE_DEBUG", BRIDGE_EXECUTABLE}, request);
    const ProcessResult debugged = runProcess("/usr/bin/env", {"BRIDGE_DEBUG=1", BRIDGE_EXECUTABLE}, request);

    EXPECT_EQ(quiet.errors, "");
    EXPECT_EQ(answerOf(quiet).value("capture_reason", ""), "focused_element_unavailable") << quiet.output;
    EXPECT_EQ(answerOf(debugged), answerOf(quiet));
    // libatspi's name of the call, and the GError's code, domain and message
    // or, where libatspi gives none (a call that timed out), what was seen.
    const std::regex failedCall(R"(bridge-linux: atspi_[a-z_]+ failed(?: \(code -?[0-9]+\))?: .+)");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < debugged.errors.size();) {
        const std::size_t end = std::min(debugged.errors.find('\n', start), debugged.errors.size());
        lines.push_back(debugged.errors.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_FALSE(lines.empty()) << debugged.output;
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, failedCall)) << line;
}

}  // namespace
}  // namespace bridge::testing
