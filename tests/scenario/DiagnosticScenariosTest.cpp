// The file panels, the probes and the inspection actions end to end, on the
// scenarios of examples/: what the host gets back and what the desktop saw.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/RunScenario.h"

namespace bridge::scenariotest {
namespace {

using nlohmann::json;

// The configuration is compared whole, nulls included, so a field added to the panels of the final
// state has to be added to each entry below.
struct PanelAction {
    const char* action;
    json configuration;  // as the final state shows the panel
};

// Open panels have null for the name field; save panels have null for the two choices about what
// can be picked. The order of the content types counts, since JSON arrays compare in order:
// importing a dictionary lists plain text first, exporting one lists JSON first.
const std::vector<PanelAction> panelActions = {
    {"dictionary_import",
     {{"kind", "open"}, {"title", "导入 Lyr 词典 / Import dictionary"},
      {"allowed_content_types", {"plain_text", "json"}}, {"name_field_value", nullptr},
      {"allows_multiple_selection", false}, {"can_choose_directories", false}}},
    {"corrections_import",
     {{"kind", "open"}, {"title", "导入个人纠错 / Import personal corrections"},
      {"allowed_content_types", {"json"}}, {"name_field_value", nullptr},
      {"allows_multiple_selection", false}, {"can_choose_directories", false}}},
    {"dictionary_export",
     {{"kind", "save"}, {"title", "导出 Lyr 词典 / Export dictionary"},
      {"allowed_content_types", {"json", "plain_text"}}, {"name_field_value", "Lyr-dictionary.json"},
      {"allows_multiple_selection", nullptr}, {"can_choose_directories", nullptr}}},
    {"corrections_export",
     {{"kind", "save"}, {"title", "导出个人纠错 / Export personal corrections"},
      {"allowed_content_types", {"json"}}, {"name_field_value", "Lyr-Personal-Corrections.json"},
      {"allows_multiple_selection", nullptr}, {"can_choose_directories", nullptr}}},
};

struct PanelOutcome {
    const char* example;
    const char* answer;
};

// The answers are compared as text, so the escaped slashes and the closing newline are part of
// what is checked. The path comes from the scenario and not from the action: it is the same for
// all four panels, imports included.
const std::vector<PanelOutcome> panelOutcomes = {
    {"panels.json", "{\"path\":\"\\/Users\\/me\\/Lyr-dictionary.json\"}\n"},
    {"panel-cancelled.json", "{\"cancelled\":true}\n"},
    {"panel-without-file.json", "{\"cancelled\":true}\n"},
};

// Every panel action against every way the user may leave the panel, each in
// a one-shot bridge as the host runs them.
TEST(PanelScenarios, AnswerAsTheUserLeftThePanelConfiguredForTheirFile) {
    for (const PanelOutcome& outcome : panelOutcomes) {
        for (const PanelAction& panel : panelActions) {
            const std::string request = json{{"action", panel.action}}.dump();
            // The empty argument list makes the bridge one-shot. Three outcomes and four actions
            // make twelve separate sessions, so the single panel expected below cannot be one left
            // over from another action.
            const Session session = runScenario(exampleText(outcome.example), request, {});
            SCOPED_TRACE(std::string(panel.action) + " on " + outcome.example);
            EXPECT_EQ(session.result.output, outcome.answer);
            EXPECT_EQ(session.result.status, 0);
            EXPECT_EQ(session.finalState["panels_shown"], json::array({panel.configuration}));
            EXPECT_EQ(session.finalState["app_activity"], json({"policy 1", "finishLaunching", "activateSelf"}));
        }
    }
}

TEST(PanelScenarios, LineModeShowsNoPanel) {
    std::string requests;
    for (const PanelAction& panel : panelActions) requests += json{{"action", panel.action}}.dump() + "\n";
    const Session session = runScenario(exampleText("panels.json"), requests);
    std::string refusals;
    // One refusal for each request: the first does not end the session, and the rest are still
    // answered.
    for (std::size_t index = 0; index < panelActions.size(); ++index)
        refusals += "{\"error\":\"File dialogs require a one-shot helper\"}\n";
    EXPECT_EQ(session.result.output, refusals);
    EXPECT_EQ(session.finalState["panels_shown"], json::array());
    // A refused request must not take even the first step towards being an application, which the
    // one-shot runs above record.
    EXPECT_EQ(session.finalState["app_activity"], json::array());
}

json mouseEvent(int type, double x, double y) {
    return {{"type", type}, {"key_code", 0}, {"flags", 0}, {"location", {x, y}}, {"button", 0}};
}

// Key events have no location or button entry, while mouse events have both, so an exact
// comparison also tells the two kinds apart.
json keyEvent(int type, int keyCode, std::uint64_t flags = 0) {
    return {{"type", type}, {"key_code", keyCode}, {"flags", flags}};
}

// The fixture probes one after another, as a verification run sends them: the
// composer fixture in front, then the synthetic browser.
TEST(FixtureScenario, ProbesPostTheirEventsAndPutThePointerBack) {
    // The order of the requests matters. The first four act on the composer fixture; by the fifth
    // the browser is in front, so the last one, the same "key" request that succeeded as the
    // fourth, is refused.
    const Session session = runScenario(exampleText("fixtures.json"),
                                        "{\"action\":\"probe_fixture\",\"mode\":\"read\"}\n"
                                        "{\"action\":\"probe_fixture\",\"mode\":\"fn_chord_count\"}\n"
                                        "{\"action\":\"probe_fixture\",\"mode\":\"mouse\"}\n"
                                        "{\"action\":\"probe_fixture\",\"mode\":\"key\"}\n"
                                        "{\"action\":\"probe_locked_interaction\"}\n"
                                        "{\"action\":\"probe_fixture\",\"mode\":\"key\"}\n",
                                        {"--daemon", "--verify-selection"});
    EXPECT_EQ(session.result.output,
              "{\"text\":\"draft reply\"}\n"
              "{\"delta\":1}\n"
              "{\"ok\":true}\n"
              "{\"ok\":true}\n"
              "{\"keys\":1,\"mouse\":1}\n"
              "{\"error\":\"Fixture only\"}\n");

    json posted = session.finalState["posted_events"];
    // The time is dropped so that the exact comparison below does not depend on when each probe
    // posted its events.
    for (json& event : posted) event.erase("time");
    const std::uint64_t fn = 0x800000;
    // Pressing Fn itself is an event of type 12 and not a key down, so the chord adds only the
    // Space press to the counter, which is the delta of 1 above. The refused sixth request leaves
    // nothing here: the list ends with the A key.
    EXPECT_EQ(posted, json::array({// Fn+Space
                                   keyEvent(12, 63, fn), keyEvent(10, 49, fn), keyEvent(11, 49, fn),
                                   keyEvent(12, 63),
                                   // a click 60 right of and 100 below the window's corner, and the way back
                                   mouseEvent(1, 160, 150), mouseEvent(2, 160, 150), mouseEvent(5, 30, 40),
                                   // Left Arrow
                                   keyEvent(10, 123), keyEvent(11, 123),
                                   // into the browser's field, at its centre, and the A key
                                   mouseEvent(1, 500, 650), mouseEvent(2, 500, 650), keyEvent(10, 0),
                                   keyEvent(11, 0)}));
    EXPECT_EQ(session.finalState["pointer"], json({30, 40}));
    // The key downs are Space, Left Arrow and A; the mouse downs are the two clicks.
    EXPECT_EQ(session.finalState["counters"],
              (json{{"key_down", 3}, {"left_mouse_down", 2}, {"other_mouse_down", 0}, {"right_mouse_down", 0}}));
}

// Two "begin"s before "restore": the user's own clipboard comes back.
TEST(ClipboardProbeScenario, RestoresTheUsersClipboardAfterTwoBegins) {
    // The second "begin" finds the probe's own content on the clipboard. It must not save that
    // over the user's, or "restore" would bring back the wrong one.
    const Session session = runScenario(exampleText("editor.json"),
                                        "{\"action\":\"probe_clipboard\",\"mode\":\"begin\"}\n"
                                        "{\"action\":\"probe_clipboard\",\"mode\":\"begin\"}\n"
                                        "{\"action\":\"probe_clipboard\",\"mode\":\"check\"}\n"
                                        "{\"action\":\"probe_clipboard\",\"mode\":\"restore\"}\n"
                                        "{\"action\":\"probe_clipboard\",\"mode\":\"check\"}\n",
                                        {"--daemon", "--verify-selection"});
    // The last "check" has to answer false: after "restore" the probe's content is gone.
    EXPECT_EQ(session.result.output,
              "{\"ok\":true}\n{\"ok\":true}\n{\"ok\":true}\n{\"ok\":true}\n{\"ok\":false}\n");
    EXPECT_EQ(session.finalState["clipboard"]["items"], json::array({plainTextItem("what the user copied earlier")}));
}

// A window of 122 elements in front, and an application without a focused
// window behind it.
TEST(InspectScenario, DescribesAHundredNodesOrNoneWithoutAWindow) {
    const Session session = runScenario(exampleText("inspect.json"),
                                        "{\"action\":\"inspect_app\",\"pid\":701}\n"
                                        "{\"action\":\"inspect_app\",\"pid\":702}\n",
                                        {"--daemon", "--verify-selection"});
    const std::string output = session.result.output;
    const std::size_t firstEnd = output.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << output;
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception; the is_object check below then fails and prints the whole output.
    const json keypad = json::parse(output.substr(0, firstEnd), nullptr, false);
    const json helper = json::parse(output.substr(firstEnd + 1), nullptr, false);
    const json unsupported = {{"AXEnhancedUserInterface", -25205}, {"AXManualAccessibility", -25205}};

    ASSERT_TRUE(keypad.is_object()) << output;
    EXPECT_EQ(keypad["window"], true);
    EXPECT_EQ(keypad["composer"], false);
    EXPECT_EQ(keypad["target_mode"], "unavailable") << "in front, but nothing has the focus";
    EXPECT_EQ(keypad["enable_results"], unsupported);
    EXPECT_EQ(keypad["before_role"], "");
    const json& nodes = keypad["nodes"];
    // The walk goes level by level and stops at 100 of the 122 nodes. Node 0 is the window, 1 to
    // 11 are its rows, and from 12 on come the keys, ten to a row. Node 99 is key 99 - 12 = 87, so
    // row 8 and column 7 counted from zero: x = 20 + 7 * 50 = 370 and y = 100 + 8 * 40 = 420.
    ASSERT_EQ(nodes.size(), 100u);
    EXPECT_EQ(nodes[0], (json{{"role", "AXWindow"}, {"rect", {0, 0, 600, 600}}, {"children", 11}}));
    EXPECT_EQ(nodes[11], (json{{"role", "AXGroup"}, {"rect", {20, 500, 500, 30}}, {"children", 10}}));
    EXPECT_EQ(nodes[12], (json{{"role", "AXButton"}, {"rect", {20, 100, 40, 30}}, {"children", 0}}));
    EXPECT_EQ(nodes[99], (json{{"role", "AXButton"}, {"rect", {370, 420, 40, 30}}, {"children", 0}}))
        << "the eighth key of the ninth row is the hundredth node";

    ASSERT_TRUE(helper.is_object()) << output;
    // An application without a focused window still gets a full answer. Its target mode is empty
    // rather than "unavailable", which is kept for the application in front.
    EXPECT_EQ(helper, (json{{"after_role", ""}, {"before_role", ""}, {"composer", false},
                            {"enable_results", unsupported}, {"nodes", json::array()}, {"target_mode", ""},
                            {"trusted", true}, {"window", false}}));
    // No handle may be left when the session ends, including any taken for nodes beyond the
    // hundredth.
    EXPECT_EQ(session.finalState["live_handles"], 0);
}

TEST(ElectronScenario, PrepareInputTreeWhileInFront) {
    // Only the process that was prepared gets an "ax" result; the other is answered as obsolete
    // and without one, so "prepared" is the entry both answers share.
    const Session session = runScenario(exampleText("electron.json"),
                                        "{\"action\":\"prepare_input_tree\",\"pid\":610}\n"
                                        "{\"action\":\"prepare_input_tree\",\"pid\":611}\n");
    EXPECT_EQ(session.result.output,
              "{\"ax\":0,\"prepared\":true}\n"
              "{\"obsolete\":true,\"prepared\":false}\n");
}

}  // namespace
}  // namespace bridge::scenariotest
