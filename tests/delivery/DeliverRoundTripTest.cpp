// Capture and delivery end to end, as the host drives them: bridge-sim on a
// scenario, requests on its standard input, answers on its standard output,
// and the desktop's final state afterwards.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/RunScenario.h"

namespace bridge::scenariotest {
namespace {

using nlohmann::json;

// An editor whose document holds "hello world" with "world" selected, a
// search field beside it, the host application behind, and the user's
// clipboard: an image (not UTF-8, so the final state shows it in hex) and a text.
json editorScenario() {
    // The selection is a start and a length, so [6, 5] covers "world". The labels are the names by
    // which happenings pick an element or window and by which the final state lists the fields.
    // The change count of 12 is the baseline: a finished delivery leaves 14, a refusal leaves 12.
    return json::parse(R"({
      "applications": [
        {"pid": 501, "bundle": "com.example.editor", "name": "Editor",
         "windows": [{"label": "editor window", "frame": [0, 0, 800, 600], "number": 7,
                      "children": [
                        {"label": "document", "role": "AXTextArea", "identifier": "document",
                         "frame": [20, 60, 760, 520], "text": "hello world", "selection": [6, 5]},
                        {"label": "search", "role": "AXTextField", "frame": [20, 10, 200, 30], "text": ""}]}],
         "focused_window": "editor window", "focused_element": "document"},
        {"pid": 601, "bundle": "com.example.host", "name": "Host",
         "windows": [{"label": "host window", "frame": [0, 0, 400, 300], "number": 90}],
         "focused_window": "host window"}
      ],
      "frontmost": 501,
      "clipboard": {"change_count": 12, "items": [
        {"types": [{"type": "public.png", "hex": "89504e470d0a1a0a00ff"}]},
        {"types": [{"type": "public.utf8-plain-text", "text": "copied earlier"}]}]}
    })");
}

// Taken from the scenario itself, so the tests compare the final clipboard with exactly what went
// in, hex form included.
const json usersItems = editorScenario()["clipboard"]["items"];

// A chat application whose composer is focused, the caret after its draft.
json chatScenario() {
    // Unlike the editor's document, this field is captured in the "composer" mode, where the
    // user's clicks since the capture count. Selection, clipboard and frontmost application are
    // left to the scenario's defaults.
    return json::parse(R"({
      "applications": [{"pid": 700, "bundle": "app.lyrlyr.fixturecomposer", "name": "Chat",
        "windows": [{"label": "chat window", "frame": [0, 0, 1000, 800], "number": 21,
                     "children": [{"label": "composer", "role": "AXTextArea", "frame": [100, 600, 800, 120],
                                   "text": "see you"}]}],
        "focused_window": "chat window", "focused_element": "composer"}]
    })");
}

// What a host saw: the capture, the answers of the deliveries, the final state.
struct RoundTrip {
    // The whole answer to the capture, sent back unchanged as the "target" of each delivery, its
    // token included.
    json target;
    std::vector<json> answers;
    json state;
};

// Captures with "selection": true, then sends `deliveries` deliveries of
// "there" for that target, each with the extra members.
RoundTrip captureAndDeliver(const json& scenario, const json& members = json::object(), int deliveries = 1) {
    // Both files are declared outside the inner block so that they outlive the runner: it reads
    // the scenario from one, and the other is read once it has finished.
    TemporaryFile scenarioFile(scenario.dump());
    TemporaryFile finalStateFile;
    RoundTrip trip;
    {
        LiveRunner runner({"--scenario", scenarioFile.path, "--final-state", finalStateFile.path, "--daemon"});
        // With exceptions turned off, an answer that is not JSON becomes a discarded value instead
        // of throwing here. The capture is request 1, which makes the first delivery request 2,
        // the number before2 relies on.
        trip.target = json::parse(runner.ask(R"({"action":"target","selection":true})"), nullptr, false);
        json request = {{"action", "deliver"}, {"target", trip.target}, {"text", "there"}};
        // Merges at the top level only: a member given here is added, or replaces the one of the
        // same name.
        request.update(members);
        // The same request goes to the same process each time, so a second delivery meets whatever
        // the first did to the captured target.
        for (int i = 0; i < deliveries; ++i)
            trip.answers.push_back(json::parse(runner.ask(request.dump()), nullptr, false));
        // The final state is read only after the process has ended. This is an EXPECT because a
        // fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(runner.finish(), 0);
    }
    trip.state = json::parse(finalStateFile.contents(), nullptr, false);
    return trip;
}

json error(const std::string& message) { return {{"error", message}}; }
const json pasteSent = {{"status", "paste_sent"}};
// One clipboard item with three types: the text itself and the two markers that go with it. The
// outer array is the list of items, so a second item would fail the comparison.
const json delivered = json::array({json::array({"public.utf8-plain-text", "org.nspasteboard.TransientType",
                                                 "org.nspasteboard.ConcealedType"})});

TEST(DeliverRoundTrip, TextReplacesTheSelectionAndTheUsersClipboardComesBack) {
    RoundTrip trip = captureAndDeliver(editorScenario());
    // Fatal, because without "world" captured none of the later expectations would mean anything.
    ASSERT_EQ(trip.target.value("selection", ""), "world");
    EXPECT_EQ(trip.answers, std::vector<json>{pasteSent});

    const json& state = trip.state;
    // "hello " is 6 units and "there" 5, so the caret ends at 11 with nothing selected.
    EXPECT_EQ(state["fields"]["document"], (json{{"text", "hello there"}, {"selection", {11, 0}}}));
    // The size is asserted first because indexing a constant JSON array past its end is undefined.
    ASSERT_EQ(state["pastes"].size(), 1u);
    EXPECT_EQ(state["pastes"][0]["field"], "document");
    EXPECT_EQ(state["pastes"][0]["text"], "there");
    EXPECT_EQ(state["pastes"][0]["clipboard_types"], delivered);
    // Byte for byte, 0.35 s after the keystroke: the delivery cleared the
    // clipboard once for its text and once to put the user's items back.
    EXPECT_EQ(state["clipboard"]["items"], usersItems);
    // 12 plus the two clears gives 14; putting content in after a clear does not raise the count.
    EXPECT_EQ(state["clipboard"]["change_count"], 14);
    ASSERT_EQ(state["posted_events"].size(), 2u);
    // Event 1 is the key-up, the second of the pair. The tolerance covers only floating-point
    // rounding.
    EXPECT_NEAR(state["clock"]["uptime"].get<double>() - state["posted_events"][1]["time"].get<double>(), 0.35, 1e-6);
    // A delivery uses up the captured target, so its element handles must not outlive it.
    EXPECT_EQ(state["live_handles"], 0);
}

TEST(DeliverRoundTrip, AnotherApplicationWritingDuringTheWaitKeepsItsContent) {
    json scenario = editorScenario();
    // The write at 0.2 s falls inside the 0.35 s wait: after the field took the text, before the
    // clipboard would be restored. The restore has to notice that the clipboard is no longer the
    // bridge's and leave it alone.
    scenario["happenings"] = {{{"at", 0.2}, {"kind", "clipboard_write"}, {"text", "from the mail client"}}};
    RoundTrip trip = captureAndDeliver(scenario);
    EXPECT_EQ(trip.answers, std::vector<json>{pasteSent});
    EXPECT_EQ(trip.state["fields"]["document"]["text"], "hello there");
    EXPECT_EQ(trip.state["clipboard"]["items"],
              json::array({{{"types", {{{"type", "public.utf8-plain-text"}, {"text", "from the mail client"}}}}}}));
}

TEST(DeliverRoundTrip, TheSameTokenTwice) {
    RoundTrip trip = captureAndDeliver(editorScenario(), json::object(), 2);
    // The first delivery consumes the token, so the second finds no target, although the field and
    // the application in front are still there.
    EXPECT_EQ(trip.answers,
              (std::vector<json>{pasteSent, error("原目标已失效，请复制结果 / Original target expired")}));
    EXPECT_EQ(trip.state["pastes"].size(), 1u);
}

// Refusals: nothing is pasted and the clipboard is never touched.
struct Refusal {
    const char* name;
    json happenings;  // before the delivery (request 2)
    json members;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class DeliverRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DeliverRefusal, PastesNothingAndLeavesTheClipboard) {
    json scenario = editorScenario();
    scenario["happenings"] = GetParam().happenings;
    RoundTrip trip = captureAndDeliver(scenario, GetParam().members);
    EXPECT_EQ(trip.answers, std::vector<json>{error(GetParam().message)});
    EXPECT_EQ(trip.state["pastes"], json::array());
    EXPECT_EQ(trip.state["posted_events"], json::array());
    EXPECT_EQ(trip.state["clipboard"]["items"], usersItems);
    // The items alone could not tell an untouched clipboard from one cleared and restored; the
    // count can, since a restored one would stand at 14.
    EXPECT_EQ(trip.state["clipboard"]["change_count"], 12);
}

// Sets the happening between capture and delivery: request 1 is the capture, request 2 the first
// delivery. The parameter is a copy, so the caller's object is unchanged.
json before2(json members) {
    members["before_request"] = 2;
    return members;
}

// SelectedTextChanged keeps the range at 6, 5 and changes only the letters, so comparing ranges
// alone would let it pass. The last two cases put the host in front and ask for the return to the
// target, so the refusal has to come from the restoration; without "return_to_target" they would
// end like AnotherApplicationInFront.
INSTANTIATE_TEST_SUITE_P(
    Changes, DeliverRefusal,
    ::testing::Values(
        Refusal{"CaretMoved",
                {before2({{"kind", "field_change"}, {"element", "document"}, {"selection", {0, 0}}})},
                json::object(), "目标或光标已变化，结果已保留，请复制 / Target changed; copy the result"},
        Refusal{"SelectedTextChanged",
                {before2({{"kind", "field_change"}, {"element", "document"}, {"text", "hello WORLD"},
                          {"selection", {6, 5}}})},
                json::object(), "目标或光标已变化，结果已保留，请复制 / Target changed; copy the result"},
        Refusal{"AnotherFieldFocused", {before2({{"kind", "focus"}, {"element", "search"}})}, json::object(),
                "输入控件已变化，请复制结果 / Input field changed"},
        Refusal{"AnotherApplicationInFront", {before2({{"kind", "activate"}, {"pid", 601}})}, json::object(),
                "当前应用已变化，结果已保留 / Active application changed"},
        Refusal{"ClosedWindow",
                {before2({{"kind", "close_window"}, {"window", "editor window"}}),
                 before2({{"kind", "activate"}, {"pid", 601}})},
                {{"return_to_target", true}}, "原窗口已关闭，结果已保留 / Original window unavailable"},
        Refusal{"RestoredFieldEdited",
                {before2({{"kind", "activate"}, {"pid", 601}}),
                 before2({{"kind", "field_change"}, {"element", "document"}, {"text", "hello world!"}})},
                {{"return_to_target", true}}, "原输入内容或光标已变化，结果已保留 / Original input or caret changed"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(DeliverRoundTrip, MinimizedWindowIsBroughtBack) {
    json scenario = editorScenario();
    // The happenings run in this order, so at the delivery the window is minimized and the host is
    // in front; the restoration has to undo both.
    scenario["happenings"] = {before2({{"kind", "minimize"}, {"window", "editor window"}}),
                              before2({{"kind", "activate"}, {"pid", 601}})};
    RoundTrip trip = captureAndDeliver(scenario, {{"return_to_target", true}});
    EXPECT_EQ(trip.answers, std::vector<json>{pasteSent});
    // The text alone would not show how it arrived: these three check that the editor is in front
    // again, its window focused and no longer minimized.
    EXPECT_EQ(trip.state["frontmost"], 501);
    EXPECT_EQ(trip.state["applications"][0]["focused_window"], "editor window");
    EXPECT_EQ(trip.state["applications"][0]["windows"][0]["minimized"], false);
    EXPECT_EQ(trip.state["fields"]["document"]["text"], "hello there");
    EXPECT_EQ(trip.state["clipboard"]["items"], usersItems);
}

// The paste key follows the layout: the key that types "v" while Command is held.
struct Layout {
    const char* name;
    json keyboard;
    std::optional<int> keyCode;  // nothing: no key types "v"
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class DeliverLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(DeliverLayout, PastesWithTheKeyThatTypesV) {
    json scenario = editorScenario();
    scenario["keyboard"] = GetParam().keyboard;
    RoundTrip trip = captureAndDeliver(scenario);
    // Without a paste key the delivery must stop before it touches the clipboard, hence the count
    // still at 12 and no events. The return keeps this case from the expectations of a successful
    // paste.
    if (!GetParam().keyCode) {
        EXPECT_EQ(trip.answers, std::vector<json>{error(
                                    "无法确认当前键盘布局的粘贴键，请复制结果 / Paste key unavailable for this keyboard layout")});
        EXPECT_EQ(trip.state["posted_events"], json::array());
        EXPECT_EQ(trip.state["clipboard"]["items"], usersItems);
        EXPECT_EQ(trip.state["clipboard"]["change_count"], 12);
        return;
    }
    EXPECT_EQ(trip.answers, std::vector<json>{pasteSent});
    ASSERT_EQ(trip.state["posted_events"].size(), 2u);
    // Key-down and key-up must carry the same key and exactly this one flag, Command; an
    // additional modifier would make another shortcut and fail the comparison.
    for (const json& event : trip.state["posted_events"]) {
        EXPECT_EQ(event["key_code"], *GetParam().keyCode);
        EXPECT_EQ(event["flags"], 0x100000);
    }
    EXPECT_EQ(trip.state["fields"]["document"]["text"], "hello there");
}

// The us layout types "v" with key 9 and dvorak with key 47, while dvorak-qwerty-command goes back
// to 9 as soon as Command is held. When the current layout has no "v", the ASCII-capable one is
// asked, which gives 9 again through us; only when that fails too is the delivery refused.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DeliverLayout,
    ::testing::Values(
        Layout{"Us", {{"layouts", {"us"}}}, 9},
        Layout{"Dvorak", {{"layouts", {"dvorak"}}}, 47},
        Layout{"DvorakQwertyWithCommand", {{"layouts", {"dvorak-qwerty-command"}}}, 9},
        // Key 9 types "v" alone but "x" with Command; key 40 types "v" with Command.
        Layout{"CommandMappingDiffers",
               {{"layouts",
                 {{{"name", "command differs"},
                   {"keys",
                    {{"9", {{"plain", "v"}, {"command", "x"}}}, {"40", {{"plain", "k"}, {"command", "v"}}}}}}}}},
               40},
        Layout{"NoVInTheCurrentLayoutButInTheAsciiCapableOne",
               {{"layouts", {"without-v", "us"}}, {"current", "without-v"}, {"ascii_capable", "us"}}, 9},
        Layout{"NoVAnywhere", {{"layouts", {"without-v"}}}, std::nullopt}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A composer whose host expects exactly one click since the capture.
TEST(DeliverRoundTrip, ComposerWithOneAllowedClick) {
    // One click too few is refused just like one too many: the count must equal the allowance of
    // 1, not merely stay within it.
    for (int clicks : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(clicks) + " clicks");
        json scenario = chatScenario();
        // Made an array up front so that the run with 0 clicks has an empty list rather than a
        // null member.
        scenario["happenings"] = json::array();
        for (int i = 0; i < clicks; ++i) scenario["happenings"].push_back(before2({{"kind", "click"}}));
        RoundTrip trip = captureAndDeliver(scenario, {{"allowed_mouse_events", 1}});
        // Fatal, since the click allowance is tested here for a composer; a target captured in
        // another mode would be checked by other rules.
        ASSERT_EQ(trip.target.value("target_mode", ""), "composer");
        if (clicks == 1) {
            EXPECT_EQ(trip.answers, std::vector<json>{pasteSent});
            // The paste lands at the caret behind the draft and adds no space, so "see you" and
            // "there" run together.
            EXPECT_EQ(trip.state["fields"]["composer"]["text"], "see youthere");
            EXPECT_EQ(trip.state["pastes"][0]["clipboard_types"], delivered);
        } else {
            EXPECT_EQ(trip.answers,
                      std::vector<json>{error("窗口或会话操作已变化，请复制结果 / Conversation context changed; copy the result")});
            EXPECT_EQ(trip.state["fields"]["composer"]["text"], "see you");
        }
    }
}

}  // namespace
}  // namespace bridge::scenariotest
