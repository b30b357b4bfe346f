// What the final state reports of a run: pastes with the clipboard's types,
// windows closed, minimized and restored, the panels' answers and the
// pointer's travel; and what a scenario's Copy puts on the clipboard.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/simulated/Desktop.h"
#include "scenario/Scenario.h"
#include "support/PostedKeys.h"
#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

// A file that cannot be opened gives an empty text here, not an error, so a wrong name shows up
// later, when load refuses the text.
std::string exampleText(const std::string& name) {
    std::ifstream file(std::string(SOURCE_ROOT) + "/examples/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fatal assertion returns from load, not from the test that called it. After a refused
// scenario the test runs on, so the first failure reported is the one to read.
void load(const std::string& text) {
    auto problem = loadScenarioText(text);
    ASSERT_FALSE(problem.has_value()) << *problem;
}

using test::labelled;

// The key takes effect in simulated time, so the clock has to move before a paste can be looked
// for. The 0.01 seconds are ample: the test below finds its paste stamped 1000.001.
void postCommandV() {
    test::postKey(9, platform::flagCommand);
    advance(0.01);
}

TEST(FinalState, PastesShowTheTextAndTheClipboardTypesOfThatMoment) {
    load(exampleText("editor.json"));
    platform::clipboardClear();
    platform::clipboardSetString("there", platform::plainTextType);
    // Empty data still adds its type to the clipboard, which is how a marker type without content
    // can be listed with the paste.
    platform::clipboardSetData({}, "org.nspasteboard.TransientType");
    postCommandV();
    // A paste that reaches no field is not one.
    focus(501, std::nullopt, std::nullopt);
    postCommandV();

    Json pastes = finalState()["pastes"];
    ASSERT_EQ(pastes.size(), 1u) << pastes.dump();
    EXPECT_EQ(pastes[0]["field"], "document");
    EXPECT_EQ(pastes[0]["text"], "there");
    // The outer array holds the clipboard's items, the inner one the types of an item. Both writes
    // followed a single clear and share one item, hence one inner list of two types.
    EXPECT_EQ(pastes[0]["clipboard_types"],
              Json::array({Json::array({"public.utf8-plain-text", "org.nspasteboard.TransientType"})}));
    EXPECT_DOUBLE_EQ(pastes[0]["time"].get<double>(), 1000.001);
}

TEST(FinalState, WindowsMinimizedRestoredAndClosed) {
    load(exampleText("windows.json"));
    // Takes a new final state at each call and returns the whole entry of the first application,
    // so an expectation sees the desktop as the latest request left it.
    auto windows = [] { return finalState()["applications"][0]; };
    // Taken while the window is still open, because the last part of the test reads through this
    // handle after the window has closed.
    platform::Element notesText = handleTo(labelled("notes text"));

    { platform::RequestScope first; }
    EXPECT_EQ(windows()["windows"], Json::parse(R"([{"label": "letter", "minimized": false},
                                                     {"label": "notes", "minimized": false}])"));
    { platform::RequestScope second; }
    EXPECT_EQ(windows()["windows"][0], Json::parse(R"({"label": "letter", "minimized": true})"));
    EXPECT_EQ(windows()["focused_window"], nullptr) << "minimizing the focused window leaves no focus";
    EXPECT_EQ(windows()["focused_element"], nullptr);

    // Focus goes to the other window first, so that the restored one has to take it over rather
    // than fill an empty place.
    focus(501, labelled("notes"), labelled("notes text"));
    { platform::RequestScope third; }
    EXPECT_EQ(windows()["windows"][0]["minimized"], false);
    EXPECT_EQ(windows()["focused_window"], "letter") << "a restored window comes to the front of its application";

    // The window about to close must hold the focus, or "letter" would be focused afterwards
    // without the closing having moved anything.
    focus(501, labelled("notes"), labelled("notes text"));
    { platform::RequestScope fourth; }
    EXPECT_EQ(windows()["windows"], Json::parse(R"([{"label": "letter", "minimized": false}])"));
    EXPECT_EQ(windows()["focused_window"], "letter") << "the next open window takes the closed one's place";
    EXPECT_EQ(windows()["focused_element"], nullptr);
    EXPECT_EQ(platform::copyAttributeValue(notesText, platform::Attribute::value).code, platform::axInvalidUIElement)
        << "a closed window's elements are gone";
    // The platform's own window list has to shrink along with the final state, since callers read
    // the former.
    auto listed = platform::copyAttributeValue(platform::applicationElement(501), platform::Attribute::windows);
    ASSERT_TRUE(listed.value && std::holds_alternative<platform::ElementList>(*listed.value));
    EXPECT_EQ(std::get<platform::ElementList>(*listed.value).size(), 1u);
}

TEST(FinalState, PanelsShowTheirAnswers) {
    load(exampleText("panels.json"));
    platform::PanelConfiguration save{platform::PanelKind::save, "Export", {platform::ContentType::json},
                                      "Lyr-dictionary.json", std::nullopt, std::nullopt};
    // The returned answers are dropped here because the final state keeps both the panels shown
    // and what they answered.
    for (int shown = 0; shown < 3; ++shown) platform::runPanelModal(save);
    ASSERT_EQ(finalState()["panels_shown"].size(), 3u);
    EXPECT_EQ(finalState()["panels_shown"][0]["name_field_value"], "Lyr-dictionary.json");
    // panels.json answers the first panel with a path and cancels the second;
    // the list has run out by the third.
    EXPECT_EQ(finalState()["panel_answers"], Json::parse(R"([{"response": "ok", "path": "/Users/me/Lyr-dictionary.json"},
                                                           {"response": "cancel", "path": null},
                                                           {"response": "cancel", "path": null}])"));
}

TEST(FinalState, PointerBeforeAndAfter) {
    load(R"({"input": {"pointer": [5, 6]}})");
    auto source = platform::createEventSource(platform::EventSourceState::combinedSession);
    auto moved = platform::createMouseEvent(source, platform::EventType::mouseMoved, {100, 200}, 0);
    ASSERT_TRUE(moved.has_value());
    platform::postEvent(platform::EventTap::hid, *moved);
    advance(0.01);
    // The starting point is kept apart from the current one: the move to (100, 200) leaves [5, 6]
    // in place.
    EXPECT_EQ(finalState()["pointer_at_start"], Json::parse("[5.0, 6.0]"));
    EXPECT_EQ(finalState()["pointer"], Json::parse("[100.0, 200.0]"));
    EXPECT_EQ(finalState()["posted_events"][0]["location"], Json::parse("[100.0, 200.0]"));
}

TEST(FinalState, CopyItemsPutContentWithoutPlainText) {
    load(R"({"applications": [{"pid": 5, "name": "Sketch",
        "copy_items": [{"types": [{"type": "public.png", "base64": "iVBORw0K"}]}],
        "menu_bar": {"label": "menu bar", "children": [{"label": "Copy", "copy_item": true}]}}]})");
    EXPECT_EQ(platform::performAction(handleTo(labelled("Copy")), platform::Action::press), platform::axSuccess);
    // The bytes go in as base64 and are reported as hexadecimal: eight base64 digits carry six
    // bytes, printed as twelve digits.
    EXPECT_EQ(finalState()["clipboard"]["items"],
              Json::parse(R"([{"types": [{"type": "public.png", "hex": "89504e470d0a"}]}])"));
    EXPECT_FALSE(clipboardText().has_value());
}

}  // namespace
}  // namespace bridge::sim
