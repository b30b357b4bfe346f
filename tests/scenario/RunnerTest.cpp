// The scenario runner end to end: requests on standard input, answers on
// standard output, the desktop's final state in a file.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scenario/Scenario.h"
#include "support/RunScenario.h"
#include "support/Sanitizers.h"

namespace bridge::scenariotest {
namespace {

using nlohmann::json;

// Starts the runner as a separate process, feeds it JSON requests and checks four things: answers,
// error text, exit status and the JSON state left at the end. Tests that need only those go
// through runScenario, whose Session pairs the process result with the parsed final state. Tests
// that depend on the command line, on closed descriptors, on a memory limit or on a conversation
// make their own TemporaryFile objects and start the runner directly. The example scenario is the
// usual starting point, and tests that need something extra parse it, set a key and dump it again.
// The final state describes the whole run, so it is read after the runner has ended.
std::string exampleScenario() { return exampleText("editor.json"); }

TEST(ScenarioRunner, ExampleScenarioAnswersAndReportsItsState) {
    Session session = runScenario(exampleScenario(), "{\"action\":\"permissions\"}\n");
    EXPECT_EQ(session.result.output, "{\"accessibility\":true}\n");
    EXPECT_EQ(session.result.errors, "");
    EXPECT_EQ(session.result.status, 0);

    // A reference into the session, so the session has to stay a named local for as long as the
    // state is read.
    const json& state = session.finalState;
    // Stops the test here if no state was parsed, because the subscripts below need an object
    // holding these keys.
    ASSERT_TRUE(state.is_object());
    // The selection is a start and a length: 6 and 5 cover "world" in "hello world", the text the
    // capture test below expects back.
    EXPECT_EQ(state["fields"]["document"], (json{{"text", "hello world"}, {"selection", {6, 5}}}));
    EXPECT_EQ(state["frontmost"], 501);
    EXPECT_EQ(state["applications"][0]["focused_element"], "document");
    EXPECT_EQ(state["applications"][0]["focused_window"], "editor window");
    EXPECT_EQ(state["clipboard"]["items"], json::array({plainTextItem("what the user copied earlier")}));
    EXPECT_EQ(state["requests_served"], 1);
    EXPECT_EQ(state["posted_events"], json::array());
}

TEST(ScenarioRunner, FinalStateFollowsTheAnswersOnStandardOutput) {
    TemporaryFile scenarioFile(exampleScenario());
    // Naming /dev/stdout as the final-state file puts the state into the same captured stream as
    // the answers, so the order of the two can be seen.
    RunResult result = runSim({"--scenario", scenarioFile.path, "--final-state", "/dev/stdout", "--daemon"},
                              "{\"action\":\"permissions\"}\n");
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // closing brace, newline and opening brace in the prefix show that the state follows the
    // answer with nothing between them.
    ASSERT_EQ(result.output.rfind("{\"accessibility\":true}\n{", 0), 0u) << result.output;
    // The first newline ends the single answer, and all that follows it is the state, however many
    // lines that takes. With exceptions off, text that does not parse gives a discarded value
    // instead of throwing.
    json state = json::parse(result.output.substr(result.output.find('\n') + 1), nullptr, false);
    EXPECT_EQ(state["requests_served"], 1);
}

TEST(ScenarioRunner, CopyChangesTheFinalClipboard) {
    // The text holds a non-ASCII letter and a slash, so the comparison with the final clipboard
    // also covers UTF-8 and JSON escaping on the way in and out.
    Session session = runScenario(exampleScenario(), "{\"action\":\"copy\",\"text\":\"über / ok\"}\n");
    EXPECT_EQ(session.result.output, "{\"status\":\"copied\"}\n");
    EXPECT_EQ(session.finalState["clipboard"]["items"], json::array({plainTextItem("über / ok")}));
    EXPECT_GT(session.finalState["clipboard"]["change_count"].get<int>(), 1);
}

TEST(ScenarioRunner, ClipboardWriteBeforeTheSecondRequestShowsInTheFinalState) {
    // The first request copies; the other application's write comes after it
    // and before the second request, so it is what the clipboard ends with.
    json scenario = json::parse(exampleScenario());
    scenario["happenings"] = json::array(
        {json{{"before_request", 2}, {"kind", "clipboard_write"}, {"text", "from another application"}}});
    Session session = runScenario(scenario.dump(),
                                  "{\"action\":\"copy\",\"text\":\"mine\"}\n{\"action\":\"permissions\"}\n");
    EXPECT_EQ(session.result.output, "{\"status\":\"copied\"}\n{\"accessibility\":true}\n");
    EXPECT_EQ(session.finalState["clipboard"]["items"], json::array({plainTextItem("from another application")}));
}

TEST(ScenarioRunner, PassesTheBridgeSwitchesThrough) {
    Session session = runScenario(exampleScenario(), "", {"--verify-electron-recovery", "--daemon"});
    json report = json::parse(session.result.output, nullptr, false);
    // Output that is not JSON parses to a discarded value, which fails here with the raw output
    // shown, before the subscript below.
    ASSERT_TRUE(report.is_object()) << session.result.output;
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(session.result.status, 0);
    // The verification reads no request, and the state is still reported.
    EXPECT_EQ(session.finalState["requests_served"], 0);
}

TEST(ScenarioRunner, NoHandlesLiveAfterRequestsThatHoldNothing) {
    Session session = runScenario(exampleScenario(),
                                  "{\"action\":\"permissions\"}\n"
                                  "{\"action\":\"target\"}\n"
                                  "{\"action\":\"self_test\"}\n"
                                  "{\"action\":\"copy\",\"text\":\"x\"}\n"
                                  "not json\n");
    // The malformed line counts as a served request too: four well-formed requests and "not json"
    // make 5.
    EXPECT_EQ(session.finalState["requests_served"], 5);
    EXPECT_EQ(session.finalState["live_handles"], 0);
}

TEST(ScenarioRunner, CaptureThenDeliverPastesIntoTheField) {
    TemporaryFile scenarioFile(exampleScenario());
    TemporaryFile finalStateFile;
    // A live process is needed because the second request is built from the first answer. The
    // files are declared before the runner, so they are destroyed after it and their paths stay
    // valid while it runs.
    LiveRunner runner({"--scenario", scenarioFile.path, "--final-state", finalStateFile.path, "--daemon"});
    json target = json::parse(runner.ask(R"({"action":"target","selection":true})"), nullptr, false);
    if (target == json{{"error", "unknown action"}}) GTEST_SKIP() << "the bridge has no \"target\" action yet";
    ASSERT_TRUE(target.is_object());
    EXPECT_EQ(target["selection"], "world");
    ASSERT_TRUE(target.contains("captureToken")) << target.dump();
    // The whole captured answer goes back as the target, including the captureToken checked above.
    json deliver = {{"action", "deliver"}, {"target", target}, {"text", "there"}};
    const std::string delivered = runner.ask(deliver.dump());
    if (delivered == R"({"error":"unknown action"})") GTEST_SKIP() << "the bridge has no \"deliver\" action yet";
    EXPECT_EQ(delivered, R"({"status":"paste_sent"})");
    // The runner has to be finished before the file is read, since the final state belongs to the
    // end of the run.
    EXPECT_EQ(runner.finish(), 0);

    json state = json::parse(finalStateFile.contents(), nullptr, false);
    // The paste replaces the 5 characters selected at 6: "hello " stays and "world" becomes
    // "there".
    EXPECT_EQ(state["fields"]["document"]["text"], "hello there");
    // The count is asserted first because the loop below would check nothing on an empty list.
    ASSERT_EQ(state["posted_events"].size(), 2u);
    for (const json& event : state["posted_events"]) {
        EXPECT_EQ(event["key_code"], 9);
        EXPECT_EQ(event["flags"], 0x100000);
    }
    // The clipboard ends with the user's earlier text although "there" was pasted from it, so
    // delivery has to put the old contents back after the paste.
    EXPECT_EQ(state["clipboard"]["items"], json::array({plainTextItem("what the user copied earlier")}));
    EXPECT_EQ(state["live_handles"], 0) << "delivery uses the capture up";
    // The paste happened with the transient and concealed markers on the clipboard.
    ASSERT_EQ(state["pastes"].size(), 1u) << state["pastes"].dump();
    EXPECT_EQ(state["pastes"][0]["field"], "document");
    EXPECT_EQ(state["pastes"][0]["text"], "there");
    ASSERT_EQ(state["pastes"][0]["clipboard_types"].size(), 1u);
    // The types of the one clipboard item at the time of the paste. They are looked up one by one,
    // so their order and further types do not matter.
    const json& types = state["pastes"][0]["clipboard_types"][0];
    for (const char* type : {"public.utf8-plain-text", "org.nspasteboard.TransientType", "org.nspasteboard.ConcealedType"})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type << " in " << types.dump();
}

TEST(ScenarioRunner, OneShotPanelGetsTheScriptedAnswer) {
    json scenario = json::parse(exampleScenario());
    scenario["panels"] = json::array({json{{"response", "ok"}, {"path", "/Users/me/Lyr-dictionary.json"}}});
    // The empty list leaves out --daemon, and the request has no newline after it, so the end of
    // the input is what ends it.
    Session session = runScenario(scenario.dump(), "{\"action\":\"dictionary_export\"}", {});
    // The comparison is on bytes, so it pins the escaping as well: slashes in the path are written
    // as \/ in the answer.
    EXPECT_EQ(session.result.output, "{\"path\":\"\\/Users\\/me\\/Lyr-dictionary.json\"}\n");
    ASSERT_EQ(session.finalState["panels_shown"].size(), 1u);
    EXPECT_EQ(session.finalState["panels_shown"][0]["kind"], "save");
    EXPECT_EQ(session.finalState["panels_shown"][0]["name_field_value"], "Lyr-dictionary.json");
}

// A scenario the runner cannot build is refused before anything is served.
struct RefusedCase {
    std::string scenario;
    std::string errorsStart;  // what standard error starts with
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failing case shows its expected error.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.errorsStart; }

class RefusedScenarios : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedScenarios, ExitWithStatusTwoAndServeNothing) {
    Session session = runScenario(GetParam().scenario, "{\"action\":\"permissions\"}\n");
    EXPECT_EQ(session.result.status, 2);
    EXPECT_EQ(session.result.output, "");
    EXPECT_EQ(session.result.errors.rfind(GetParam().errorsStart, 0), 0u) << session.result.errors;
    // A discarded value is what a parse without exceptions gives for text that is not JSON, an
    // empty text included.
    EXPECT_TRUE(session.finalState.is_discarded()) << "no final state is written";
}

// The first document is cut off after 18 characters, so the parser reports column 19, just past
// its end; only the start of that message is pinned. The others are valid JSON that breaks a rule
// of the scenario format, and their expected text runs to the newline, which pins the whole first
// line, including the place, such as applications[0].windows[0].
INSTANTIATE_TEST_SUITE_P(
    ScenarioRunner, RefusedScenarios,
    ::testing::Values(
        RefusedCase{"{\"applications\": [", "scenario: not valid JSON: parse error at line 1, column 19"},
        RefusedCase{R"({"applications": {"pid": 1}})",
                    "scenario: \"applications\" must be an array of applications\n"},
        RefusedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1], "titel": "x"}]}]})",
                    "scenario: applications[0].windows[0]: unknown key \"titel\"\n"},
        RefusedCase{R"({"applications": [{"pid": 1, "focused_window": "main"}]})",
                    "scenario: applications[0]: \"focused_window\" names no element: \"main\"\n"},
        RefusedCase{R"({"happenings": [{"at": 1, "kind": "activate", "pid": 12}]})",
                    "scenario: happenings[0]: \"pid\" names no application: 12\n"},
        RefusedCase{R"({"keyboard": {"layouts": ["us"], "ascii_capable": "azerty"}})",
                    "scenario: keyboard: \"ascii_capable\" names no layout in \"layouts\": \"azerty\"\n"}));

TEST(ScenarioRunner, RefusesACommandLineWithoutAScenario) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--daemon"}, std::vector<std::string>{"--scenario"},
          std::vector<std::string>{"--scenario", "/nonexistent/scenario.json", "--daemon"},
          std::vector<std::string>{"--scenario", "/nonexistent/two\nlines.json"}}) {
        RunResult result = runSim(arguments, "{\"action\":\"permissions\"}\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, "");
        // Command-line problems, an unreadable scenario file among them, start with "bridge-sim:
        // ", while problems inside a document start with "scenario: ".
        EXPECT_EQ(result.errors.rfind("bridge-sim: ", 0), 0u) << result.errors;
    }
    RunResult result = runSim({"--scenario", "/nonexistent/two\nlines.json"}, "");
    // The first newline must also be the last character, so the newline in the file name may not
    // split the message.
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
    // The name has to appear with its newline written as a backslash and an n. This also rules out
    // an empty message.
    EXPECT_NE(result.errors.find("two\\nlines.json"), std::string::npos) << result.errors;
}

// Whatever standard descriptors the runner starts without, the final state
// goes to the file named for it, replacing what the file held.
struct ClosedDescriptorsCase {
    // Also the suffix of the generated test name, so it must be unique among the cases and made of
    // characters GoogleTest accepts there.
    std::string name;
    bool outputClosed;
    bool errorsClosed;
};

void PrintTo(const ClosedDescriptorsCase& c, std::ostream* out) { *out << c.name; }

class ClosedDescriptors : public ::testing::TestWithParam<ClosedDescriptorsCase> {};

// POSIX open returns the lowest free descriptor, so a file opened while 1 or 2 is closed can take
// that number, and answers or errors would then land in it. Parsing the whole file as one JSON
// object shows that nothing else was mixed in.
TEST_P(ClosedDescriptors, StillWriteTheFinalStateFile) {
    TemporaryFile scenarioFile(exampleScenario());
    // Starts with text that is not JSON, so the parse below fails if the file is left alone or
    // appended to.
    TemporaryFile finalStateFile("what an earlier run left here, longer than nothing");
    RunResult result = runSim({"--scenario", scenarioFile.path, "--final-state", finalStateFile.path, "--daemon"},
                              "{\"action\":\"permissions\"}\n",
                              {.outputClosed = GetParam().outputClosed, .errorsClosed = GetParam().errorsClosed});
    EXPECT_EQ(result.status, 0) << result.errors;
    json state = json::parse(finalStateFile.contents(), nullptr, false);
    ASSERT_TRUE(state.is_object()) << finalStateFile.contents();
    EXPECT_EQ(state["requests_served"], 1);
    // With standard output closed there is no answer to collect, so the served count in the state
    // stands in for it.
    if (!GetParam().outputClosed) {
        EXPECT_EQ(result.output, "{\"accessibility\":true}\n");
    }
}

INSTANTIATE_TEST_SUITE_P(ScenarioRunner, ClosedDescriptors,
                         ::testing::Values(ClosedDescriptorsCase{"output", true, false},
                                           ClosedDescriptorsCase{"errors", false, true},
                                           ClosedDescriptorsCase{"both", true, true}),
                         [](const auto& info) { return info.param.name; });

// A tree at the depth limit with many elements at its bottom: loading keeps
// no element's whole path, so this fits in a small address space (keeping
// them took over half a gigabyte).
TEST(ScenarioRunner, DeepTreeLoadsInMemoryInProportionToItsSize) {
#ifdef BRIDGE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    std::string open;
    std::string close;
    // The window counts as level 1 and the leaves take the last level, so the wrappers run from 2
    // to the limit minus 1. A limit of 5 would give wrappers 2, 3 and 4 with the leaves at 5.
    for (std::size_t level = 2; level < bridge::sim::elementDepthLimit; ++level) {
        // The number goes between two raw strings: level 2 adds {"label": "e2", "children": [ and
        // close gains the matching ]} for it.
        open += R"({"label": "e)" + std::to_string(level) + R"(", "children": [)";
        close += "]}";
    }
    std::string leaves;
    // A comma precedes every leaf but the first, as JSON allows none after the last.
    for (int leaf = 0; leaf < 50000; ++leaf) leaves += (leaf ? "," : "") + std::string(R"({"label": "l)") + std::to_string(leaf) + "\"}";
    TemporaryFile scenarioFile(R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1], "children": [)" +
                               open + leaves + close + "]}]}]}");
    TemporaryFile finalStateFile;
    // The limit is 256 shifted left by 20 bits, 256 MiB, computed in rlim_t. It covers the whole
    // address space of the runner, so loading that needs more fails to allocate and shows in the
    // errors or status below.
    RunResult result = testing::runProcess(
        BRIDGE_SIM_EXECUTABLE, {"--scenario", scenarioFile.path, "--final-state", finalStateFile.path},
        "{\"action\":\"permissions\"}", {.addressSpaceLimit = rlim_t{256} << 20});
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "{\"accessibility\":true}\n");
#endif
}

}  // namespace
}  // namespace bridge::scenariotest
