// What respond and answerLine make of the bytes of one request.
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Bridge.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

// The simulated desktop is shared by the whole test process, so a test that changes it, such as by
// making the clipboard unwritable, would spoil the next one without this reset.
class Respond : public ::testing::Test {
protected:
    void SetUp() override { sim::resetDesktop(); }
};

struct LineCase {
    const char* name;
    std::string request;
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup and shows a case by its name, not by request
// bytes that may hold a NUL or invalid UTF-8.
void PrintTo(const LineCase& lineCase, std::ostream* out) { *out << lineCase.name; }

class AnswerLine : public Respond, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AnswerLine, IsOneCompactLine) { EXPECT_EQ(answerLine(GetParam().request, Options{}), GetParam().line); }

const std::string invalid = "{\"error\":\"invalid request\"}\n";

// RawNul gives its length, 24 characters of JSON plus the NUL makes 25, because a string built
// from the bare literal would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerLine,
    ::testing::Values(
        LineCase{"Object", R"( {"action" : "permissions"} )", "{\"accessibility\":true}\n"},
        LineCase{"Empty", "", invalid},
        LineCase{"WhiteSpaceOnly", " \t", invalid},
        LineCase{"TopLevelArray", R"([{"action":"permissions"}])", invalid},
        LineCase{"TopLevelText", R"("permissions")", invalid},
        LineCase{"TopLevelNumber", "5", invalid},
        LineCase{"TopLevelNull", "null", invalid},
        LineCase{"Truncated", R"({"action":"permissions")", invalid},
        LineCase{"TrailingContent", R"({"action":"permissions"}})", invalid},
        LineCase{"InvalidUtf8", "{\"action\":\"permissions\",\"x\":\"\xff\"}", invalid},
        LineCase{"RawNul", std::string("{\"action\":\"permissions\"}\0", 25), invalid},
        LineCase{"SortedKeys", R"({"action":"self_test"})",
                 "{\"differentCursorRejected\":true,\"differentPIDRejected\":true,"
                 "\"missingTargetRejected\":true,\"same\":true}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Respond, UserMessagesKeepRawUtf8AndEscapeTheSlash) {
    sim::desktop().clipboardWritable = false;
    EXPECT_EQ(answerLine(R"({"action":"copy","text":"x"})", Options{}),
              "{\"error\":\"无法写入剪贴板 \\/ Could not write to the clipboard\"}\n");
}

TEST_F(Respond, WritesTheWholeLineToTheDescriptor) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    respond(R"({"action":"permissions"})", Options{}, ends[1]);
    // The second call needs the descriptor still open, so respond must not close it. Both short
    // lines fit in the pipe's buffer, which lets the test write before it reads.
    respond("", Options{}, ends[1]);
    ::close(ends[1]);
    std::string written;
    char chunk[256];
    // read returns 0 only once the writing end is closed; with that end open the loop would block
    // after the last line.
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) written.append(chunk, got);
    ::close(ends[0]);
    EXPECT_EQ(written, "{\"accessibility\":true}\n" + invalid);
}

}  // namespace
}  // namespace bridge
