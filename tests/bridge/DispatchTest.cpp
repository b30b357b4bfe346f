// The action table, and the answers of run for requests that reach no handler
// or the small handlers, on the simulated desktop.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "Handlers.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

// Every action the bridge will know, in the order run compares them.
const std::vector<std::string_view> actionOrder = {
    "self_test",         "probe_clipboard",    "probe_copy_selection", "inspect_app",
    "probe_locked_interaction", "probe_fixture", "prepare_input_tree", "permissions",
    "dictionary_import", "corrections_import", "dictionary_export",   "corrections_export",
    "target",            "copy",               "return_source",        "deliver"};

// Walks the table and the known order side by side. Each search starts one past the previous
// match, so actions may be absent from the table, but a repeated or misplaced row is not found.
// With the rows "copy", "target", the search for "target" starts at "return_source" and runs to
// the end.
TEST(ActionTable, RowsKeepTheActionOrder) {
    auto expected = actionOrder.begin();
    for (const ActionRow& row : actionTable()) {
        expected = std::find(expected, actionOrder.end(), row.name);
        // Has to stop the test, not just record a failure: the increment below must not step past
        // the end.
        ASSERT_NE(expected, actionOrder.end()) << row.name << " is unknown, repeated or out of order";
        EXPECT_NE(row.handler, nullptr) << row.name;
        ++expected;
    }
}

class Dispatch : public ::testing::Test {
protected:
    // The simulated desktop is shared by the whole process, so each test has to start by resetting
    // it.
    void SetUp() override { sim::resetDesktop(); }
};

struct RunCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* request;
    const char* answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase. Without it a failure would print the bytes of the struct.
void PrintTo(const RunCase& runCase, std::ostream* out) { *out << runCase.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from Dispatch.
class RunAnswers : public Dispatch, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunAnswers, AsTheActionSays) {
    // Both sides are compared as parsed JSON, so the line break and spacing in the SelfTest row do
    // not count.
    EXPECT_EQ(run(Json::parse(GetParam().request), Options{}), Json::parse(GetParam().answer));
}

// An action that is absent, empty, not a string or not an exact match gets the same error. In
// ExtraMembersIgnored the request says false and the answer true, which shows that the value comes
// from the desktop and not from the request.
INSTANTIATE_TEST_SUITE_P(
    Requests, RunAnswers,
    ::testing::Values(
        RunCase{"NamesAreCaseSensitive", R"({"action":"Copy","text":"x"})", R"({"error":"unknown action"})"},
        RunCase{"NoAction", R"({"text":"x"})", R"({"error":"unknown action"})"},
        RunCase{"ActionNotText", R"({"action":["copy"],"text":"x"})", R"({"error":"unknown action"})"},
        RunCase{"EmptyAction", R"({"action":""})", R"({"error":"unknown action"})"},
        RunCase{"NoTrimming", R"({"action":"permissions "})", R"({"error":"unknown action"})"},
        RunCase{"EmptyRequest", R"({})", R"({"error":"unknown action"})"},
        RunCase{"ExtraMembersIgnored", R"({"action":"permissions","accessibility":false})",
                R"({"accessibility":true})"},
        RunCase{"SelfTest", R"({"action":"self_test"})",
                R"({"same":true,"differentPIDRejected":true,"differentCursorRejected":true,
                    "missingTargetRejected":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, PermissionsReportsMissingPermission) {
    sim::desktop().trusted = false;
    EXPECT_EQ(run({{"action", "permissions"}}, Options{}), Json({{"accessibility", false}}));
}

// Compares two runs with each other, so it checks only that the permission has no influence; the
// exact answer is checked by the SelfTest row.
TEST_F(Dispatch, SelfTestIsTheSameWithoutPermission) {
    const Json granted = run({{"action", "self_test"}}, Options{});
    sim::desktop().trusted = false;
    EXPECT_EQ(run({{"action", "self_test"}}, Options{}), granted);
}

class Copy : public Dispatch {
protected:
    void SetUp() override {
        Dispatch::SetUp();
        // Something the user copied earlier: two items, rich and plain.
        sim::desktop().clipboard = {
            {{{"public.rtf", platform::Bytes{'{', '}'}}, {std::string(platform::plainTextType), platform::Bytes{'o'}}}},
            {{{"public.png", platform::Bytes{1, 2, 3}}}}};
        // Comes last so that the log holds only what run does: one test compares the whole log,
        // another expects it to be empty.
        sim::desktop().calls.clear();
    }

    // Copies the whole range, so NUL bytes are kept and a UTF-8 text counts in bytes: "Grüße"
    // gives 7, not 5.
    static platform::Bytes bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }
};

TEST_F(Copy, ReplacesTheClipboardWithThePlainText) {
    const auto changeCount = sim::desktop().changeCount;
    EXPECT_EQ(run({{"action", "copy"}, {"text", "Grüße"}}, Options{}), Json({{"status", "copied"}}));
    const auto& clipboard = sim::desktop().clipboard;
    ASSERT_EQ(clipboard.size(), 1u);
    ASSERT_EQ(clipboard[0].types.size(), 1u);
    EXPECT_EQ(clipboard[0].types[0].type, platform::plainTextType);
    EXPECT_EQ(clipboard[0].types[0].data, bytes("Grüße"));
    EXPECT_EQ(sim::desktop().changeCount, changeCount + 1);
    EXPECT_EQ(sim::desktop().calls,
              (std::vector<std::string>{"missingPart", "clipboard clear",
                                        "clipboard setString public.utf8-plain-text"}));
}

// An empty string is a text like any other and replaces the clipboard; only a missing or
// non-string member is an error.
TEST_F(Copy, WritesTheEmptyText) {
    EXPECT_EQ(run({{"action", "copy"}, {"text", ""}}, Options{}), Json({{"status", "copied"}}));
    EXPECT_EQ(sim::clipboardText(), "");
}

TEST_F(Copy, WritesTextWithNulUnchanged) {
    // The length is given because construction from the literal alone would stop at the NUL and
    // leave "a".
    const std::string text("a\0b", 3);
    EXPECT_EQ(run({{"action", "copy"}, {"text", text}}, Options{}), Json({{"status", "copied"}}));
    EXPECT_EQ(sim::desktop().clipboard.at(0).types.at(0).data, bytes(text));
}

// The text has to be checked before the clipboard is cleared, or a bad request would cost the user
// what they had copied.
TEST_F(Copy, WithoutTextTouchesNothing) {
    const auto before = sim::desktop().clipboard.size();
    const auto changeCount = sim::desktop().changeCount;
    for (const Json& text : {Json(5), Json(nullptr), Json::array({"x"}), Json::object()}) {
        EXPECT_EQ(run({{"action", "copy"}, {"text", text}}, Options{}), Json({{"error", "missing text"}})) << text;
    }
    EXPECT_EQ(run({{"action", "copy"}}, Options{}), Json({{"error", "missing text"}}));
    EXPECT_EQ(sim::desktop().clipboard.size(), before);
    EXPECT_EQ(sim::desktop().changeCount, changeCount);
    EXPECT_TRUE(sim::desktop().calls.empty());
}

// Answering "copied" would send the user off to paste a result that is not there.
TEST_F(Copy, RefusedWriteIsReportedNotCopied) {
    sim::desktop().clipboardWritable = false;
    EXPECT_EQ(run({{"action", "copy"}, {"text", "x"}}, Options{}), Json({{"error", copyFailedMessage}}));
}

}  // namespace
}  // namespace bridge
