// "target" end to end, as the host sees it: scenarios run by bridge-sim,
// requests on its standard input, answers on its standard output, and the
// desktop's final state (clipboard, live handles, clock) afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/CopySelection.h"
#include "support/RunScenario.h"

namespace bridge::scenariotest {
namespace {

using nlohmann::json;

// What is left of one finished bridge-sim run. The status of -1 keeps an unfilled value from
// passing for a successful exit.
struct Served {
    std::vector<json> answers;
    json finalState;
    int status = -1;
};

// Serves the requests in line mode, each answer kept as parsed JSON with its
// capture token (when it has one) checked for its form and set aside.
Served serve(const json& scenario, const std::vector<std::string>& requests,
          std::vector<std::string>* tokens = nullptr) {
    TemporaryFile scenarioFile(scenario.dump());
    TemporaryFile finalStateFile;
    std::string input;
    // A newline ends a request in line mode, so the last one needs it as well.
    for (const std::string& request : requests) input += request + "\n";
    RunResult result = runSim({"--scenario", scenarioFile.path, "--final-state", finalStateFile.path, "--daemon"},
                              input);
    Served run;
    run.status = result.status;
    std::size_t start = 0;
    // Takes only text that ends in a newline. An unfinished last line is left out and shows up as
    // a missing answer in the count below.
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1) {
        // The false turns exceptions off: malformed output becomes a discarded value, which fails
        // the test's comparison instead of ending it with a parse error.
        json answer = json::parse(result.output.substr(start, end - start), nullptr, false);
        if (answer.contains("captureToken")) {
            const std::string token = answer["captureToken"].get<std::string>();
            EXPECT_EQ(token.size(), 36u) << token;
            if (tokens) tokens->push_back(token);
            // Tokens are random, so no expected answer could contain one. A fixed "captured"
            // member takes its place, which lets tests compare whole answers and still see whether
            // a token was given.
            answer.erase("captureToken");
            answer["captured"] = true;
        }
        run.answers.push_back(std::move(answer));
    }
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. Tests read answers with at(), which throws when an answer is absent.
    EXPECT_EQ(run.answers.size(), requests.size()) << result.output << result.errors;
    // Read after runSim has returned, because the state describes the desktop at the end of the
    // run.
    run.finalState = json::parse(finalStateFile.contents(), nullptr, false);
    return run;
}

// The two requests differ only in the "selection" member. With it the bridge keeps the target,
// hands out a token and reports the selected text; without it the target is just described.
const std::string describe = R"({"action":"target"})";
const std::string capture = R"({"action":"target","selection":true})";

// The change count is part of the value, so comparing the whole object shows that nothing wrote to
// the clipboard, while comparing "items" alone shows that its content is the same.
json userClipboard() {
    return {{"items", json::array({{{"types", json::array({{{"type", "public.utf8-plain-text"},
                                                            {"text", "the user's own"}}})}}})},
            {"change_count", 4}};
}

// An editor in front whose text area holds `text` with `selection` (UTF-16
// units); its Copy item copies `copyText` (nothing when null).
json editor(const std::string& text, std::vector<int> selection, json copyText = nullptr) {
    // The selection is a pair of offset and length: {6, 3} starts at unit 6 and covers three
    // units.
    json field = {{"label", "document"}, {"role", "AXTextArea"}, {"identifier", "body"},
                  {"frame", {20, 60, 760, 520}},   {"text", text},        {"selection", selection}};
    // In nlohmann/json a braced list of pairs that start with a string becomes an object and other
    // lists become arrays, so the extra braces around the application and the window make arrays
    // of one. "focused_window" and "focused_element" refer to the labels given above them; a label
    // renamed in one place must be renamed in the other.
    return {{"applications",
             {{{"pid", 501},
               {"bundle", "com.example.editor"},
               {"name", "Editor"},
               {"copy_text", copyText},
               {"windows", {{{"label", "window"}, {"frame", {0, 0, 800, 600}}, {"number", 7}, {"children", {field}}}}},
               {"menu_bar",
                {{"label", "bar"},
                 {"children", {{{"label", "Edit"}, {"children", {{{"label", "Copy"}, {"copy_item", true}}}}}}}}},
               {"focused_window", "window"},
               {"focused_element", "document"}}}},
            {"clipboard", userClipboard()}};
}

// The answer for editor() without a capture. The values repeat those of the scenario, 7 being the
// window's number, so both functions must change together; tests add capture members through
// with().
json editorAnswer(int offset, int length) {
    return {{"pid", 501}, {"bundle", "com.example.editor"}, {"name", "Editor"}, {"target_mode", "focused"},
            {"role", "AXTextArea"}, {"identifier", "body"}, {"window", 7}, {"offset", offset}, {"length", length}};
}

// Works on its own copy, so a shared expectation such as unavailableEditor stays as it is. A
// member present in both takes the value from `members`.
json with(json description, const json& members) {
    description.update(members);
    return description;
}

TEST(TargetScenario, EditorWithACaretIsDescribedAndNothingIsKept) {
    Served run = serve(editor("hello world", {5, 0}), {describe});
    EXPECT_EQ(run.answers.at(0), editorAnswer(5, 0));
    // Handles made while looking up the target must be gone again, because no token was given out
    // through which they could be released later.
    EXPECT_EQ(run.finalState["live_handles"], 0);
    EXPECT_EQ(run.status, 0);
}

TEST(TargetScenario, EditorWithThreeSelectedCharactersIsCaptured) {
    Served run = serve(editor("hello world", {6, 3}), {capture});
    // Offset 6 in "hello world" is the "w", and three units from there give "wor".
    EXPECT_EQ(run.answers.at(0),
              with(editorAnswer(6, 3),
                   {{"captured", true}, {"selection", "wor"}, {"selection_source", "accessibility"}}));
    EXPECT_EQ(run.finalState["live_handles"], 2);  // the captured field and its window
    // Includes the change count, so a copy followed by a restore would fail here: a selection
    // readable through accessibility must leave the clipboard alone.
    EXPECT_EQ(run.finalState["clipboard"], userClipboard());
}

// Three-byte characters that end exactly at 20,000 bytes, and one more
// letter in front, which pushes the last of them across the limit.
TEST(TargetScenario, SelectionUpToTwentyThousandBytesIsAnswered) {
    std::string euros;
    for (int i = 0; i < 6666; ++i) euros += "\xE2\x82\xAC";
    // 6666 characters of three bytes are 19,998 bytes, and two letters make 20,000. The third
    // letter of overLimit makes 20,001.
    const std::string atLimit = "ab" + euros;
    const std::string overLimit = "abc" + euros;
    ASSERT_EQ(atLimit.size(), 20000u);

    // Selections count UTF-16 units, not bytes. Each of the three-byte characters is one unit, so
    // the length is 2 + 6666 = 6668 here and 6669 for the longer text.
    Served fits = serve(editor(atLimit, {0, 6668}), {capture});
    EXPECT_EQ(fits.answers.at(0).value("selection", ""), atLimit);
    EXPECT_EQ(fits.answers.at(0)["selection_source"], "accessibility");

    Served tooLong = serve(editor(overLimit, {0, 6669}), {capture});
    // One byte too many drops the text as a whole, not just its last character. The target is
    // still captured, with its token and full length, and the error stands in for the selection.
    EXPECT_EQ(tooLong.answers.at(0), with(editorAnswer(0, 6669), {{"captured", true}, {"selection_error", true}}));
}

TEST(TargetScenario, UnreadableRangeOfFiveWhoseCopyFailsIsASelectionError) {
    json scenario = editor("hello world", {6, 5});
    json& field = scenario["applications"][0]["windows"][0]["children"][0];
    field["attributes"] = {{"AXSelectedText", {{"code", "failure"}}}};
    Served run = serve(scenario, {capture});
    EXPECT_EQ(run.answers.at(0), with(editorAnswer(6, 5), {{"captured", true}, {"selection_error", true}}));
    // The Copy item was pressed and nothing came: the clipboard was never
    // touched. The copy gave up at 1000.66; at the end of the input the bridge
    // watched for a late copy until its bound.
    EXPECT_EQ(run.finalState["clipboard"], userClipboard());
    EXPECT_NEAR(run.finalState["clock"]["uptime"].get<double>(), 1000.66 + bridge::lateCopyWatchSeconds,
                bridge::copyPollSeconds);
}

TEST(TargetScenario, CopiedSelectionIsAnsweredAndTheClipboardComesBack) {
    json scenario = editor("hello world", {6, 5}, "world");
    // Overrides what the direct read yields for the range, so the text has to come from the Copy
    // item, which puts "world" on the clipboard.
    scenario["applications"][0]["windows"][0]["children"][0]["attributes"] = {{"AXSelectedText", ""}};
    Served run = serve(scenario, {capture});
    EXPECT_EQ(run.answers.at(0),
              with(editorAnswer(6, 5), {{"captured", true}, {"selection", "world"}, {"selection_source", "copy"}}));
    // Compares the items without the change count: the copy and the restore both write to the
    // clipboard, so the count need not still be 4.
    EXPECT_EQ(run.finalState["clipboard"]["items"], userClipboard()["items"]);
}

// An application whose target mode depends on the selection in its text area. It has no menu bar,
// so there is no Copy item to fall back on.
json chat(std::vector<int> selection) {
    return {{"applications",
             {{{"pid", 700},
               {"bundle", "app.lyrlyr.fixturecomposer"},
               {"name", "Chat"},
               {"windows",
                {{{"label", "chat window"},
                  {"frame", {0, 0, 1000, 800}},
                  {"number", 21},
                  {"children",
                   {{{"label", "composer"}, {"role", "AXTextArea"}, {"frame", {100, 600, 800, 120}},
                     {"text", "see you at noon"}, {"selection", selection}}}}}}},
               {"focused_window", "chat window"},
               {"focused_element", "composer"}}}}};
}

// Holds "captured" already, unlike editorAnswer, because the chat tests send nothing but capture
// requests.
json chatAnswer(std::string mode, int offset, int length) {
    return {{"pid", 700},         {"bundle", "app.lyrlyr.fixturecomposer"}, {"name", "Chat"},
            {"target_mode", mode}, {"role", "AXTextArea"},                   {"identifier", ""},
            {"window", 21},       {"offset", offset},                        {"length", length},
            {"captured", true}};
}

TEST(TargetScenario, ComposerWithACaretGetsNoSelectionMembers) {
    // "see you at noon" has 15 units, so this is a caret at the very end. With length 0 neither a
    // selection nor a selection error is answered.
    Served run = serve(chat({15, 0}), {capture});
    EXPECT_EQ(run.answers.at(0), chatAnswer("composer", 15, 0));
}

TEST(TargetScenario, ComposerWithASelectionIsAFocusedTarget) {
    // Units 8 to 14 are "at noon". The field is the same as in the caret test; the length above 0
    // alone turns the mode from "composer" to "focused".
    Served run = serve(chat({8, 7}), {capture});
    EXPECT_EQ(run.answers.at(0),
              with(chatAnswer("focused", 8, 7), {{"selection", "at noon"}, {"selection_source", "accessibility"}}));
}

TEST(TargetScenario, WindowPasteApplicationWithNothingToCopyPastesIntoItsWindow) {
    // There is no focused element and the window has no children, so the window itself has to
    // serve as the target. The Copy item exists but has no text to copy.
    json scenario = {{"applications",
                      {{{"pid", 800},
                        {"bundle", "com.tencent.xinWeChat"},
                        {"name", "WeChat"},
                        {"windows", {{{"label", "wechat window"}, {"frame", {0, 0, 1000, 800}}, {"number", 31}}}},
                        {"menu_bar", {{"label", "bar"}, {"children", {{{"label", "Copy"}, {"copy_item", true}}}}}},
                        {"focused_window", "wechat window"}}}},
                     {"clipboard", userClipboard()}};
    Served run = serve(scenario, {capture});
    // The parentheses keep the commas inside the braces from being taken as separators of macro
    // arguments. The answer has no offset or length, as there is no text field, and finding
    // nothing to copy is not reported as a selection error.
    EXPECT_EQ(run.answers.at(0), (json{{"pid", 800},
                                       {"bundle", "com.tencent.xinWeChat"},
                                       {"name", "WeChat"},
                                       {"target_mode", "window_paste"},
                                       {"role", "AXWindow"},
                                       {"identifier", ""},
                                       {"window", 31},
                                       {"captured", true}}));
    EXPECT_EQ(run.finalState["clipboard"], userClipboard());
}

// The editor with its accessibility tree hidden at first. `happenings` are events that the
// simulation brings about at given times, which is how a test acts in the middle of a wait.
json electron(json happenings) {
    json scenario = editor("draft notes", {0, 5});
    json& app = scenario["applications"][0];
    app["bundle_location"] = "/Applications/Editor.app";
    app["electron"] = true;
    app["tree_hidden"] = true;
    scenario["happenings"] = std::move(happenings);
    return scenario;
}

const json unavailableEditor = {{"pid", 501}, {"bundle", "com.example.editor"}, {"name", "Editor"},
                                {"target_mode", "unavailable"}};

// The tree appears 0.2 s after "AXManualAccessibility" is set.
TEST(TargetScenario, ElectronTreeIsWaitedForOnlyWhenCapturing) {
    Served described = serve(electron(json::array()), {describe});
    EXPECT_EQ(described.answers.at(0), with(unavailableEditor, {{"capture_reason", "focused_element_unavailable"}}));
    // The clock has not moved, so a plain description answers at once from what it can see.
    EXPECT_EQ(described.finalState["clock"]["uptime"], 1000);

    Served captured = serve(electron(json::array()), {capture});
    EXPECT_EQ(captured.answers.at(0), with(editorAnswer(0, 5), {{"captured", true},
                                                                {"selection", "draft"},
                                                                {"selection_source", "accessibility"}}));
    const double waited = captured.finalState["clock"]["uptime"].get<double>() - 1000;
    // The tree cannot be read before 0.2 s have passed. The upper bound fails a capture that keeps
    // waiting well after the tree has come.
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 0.25);
}

TEST(TargetScenario, ClickDuringTheElectronWaitRefusesTheCapture) {
    // The click at 0.1 s falls before the tree appears at 0.2 s, so it lands inside the wait. The
    // user may have moved elsewhere by then, and the capture is given up with a reason of its own.
    Served run = serve(electron(json::array({{{"at", 0.1}, {"kind", "click"}}})), {capture});
    EXPECT_EQ(run.answers.at(0),
              with(unavailableEditor, {{"capture_reason", "interaction_changed_during_initialization"}}));
    // A refused capture gives out no token, so a handle kept here could not be released by a later
    // request.
    EXPECT_EQ(run.finalState["live_handles"], 0);
}

// Without a use in between, the fifth capture drops the four earlier ones:
// their tokens are expired, the fifth still brings its window back.
TEST(TargetScenario, FiveCapturesInARowKeepOnlyTheFifth) {
    TemporaryFile scenarioFile(editor("hello world", {6, 3}).dump());
    TemporaryFile finalStateFile;
    // The later requests carry tokens from earlier answers, so they cannot be written in advance
    // as serve() needs. One process must answer them all, since the captures live in its memory.
    LiveRunner runner({"--scenario", scenarioFile.path, "--final-state", finalStateFile.path, "--daemon"});
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) {
        json answer = json::parse(runner.ask(capture), nullptr, false);
        // Stops the test here when a token is missing; reading the absent member on the next line
        // would throw.
        ASSERT_TRUE(answer.contains("captureToken")) << answer.dump();
        tokens.push_back(answer["captureToken"].get<std::string>());
    }
    // The expired tokens are tried first, which also shows that refusing them leaves the fifth
    // capture usable.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        json request = {{"action", "return_source"}, {"target", {{"pid", 501}, {"captureToken", tokens[i]}}}};
        const json answer = json::parse(runner.ask(request.dump()), nullptr, false);
        const json expected = i < 4 ? json{{"error", "Original source expired"}} : json{{"status", "source_restored"}};
        EXPECT_EQ(answer, expected) << "capture " << i + 1;
    }
    // The runner has to finish before the final state is read.
    EXPECT_EQ(runner.finish(), 0);
    // Using the fifth token released its field and window; a capture that is left unused still
    // holds two handles at the end.
    EXPECT_EQ(json::parse(finalStateFile.contents(), nullptr, false)["live_handles"], 0);
}

}  // namespace
}  // namespace bridge::scenariotest
