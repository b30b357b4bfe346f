/*
 * Checks how selectedText finds the text selected in a field: the plain AXSelectedText attribute
 * comes first, and the attributed string behind the selected marker range is used when the plain
 * one is empty or not text. The fixture adds a simulated editor, and each test changes the
 * attributes of its field before asking. Some tests also look at the log of accessibility calls,
 * because a right answer can hide a needless read.
 */
#include "accessibility/SelectedText.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

class SelectedText : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        editor = addEditor("com.example.browser", "abc def", {4, 3});
        field = handleTo(editor.field);
    }
    // A web view: an empty "AXSelectedText" and a marker route to the text.
    void answerThroughMarkers(sim::Attribute attributed) {
        // Present but empty, so the plain read succeeds without giving text. A test that wants a
        // plain text must set it after this call, which would otherwise overwrite it.
        sim::setValue(editor.field, platform::Attribute::selectedText, std::string());
        sim::setValue(editor.field, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{3});
        sim::desktop().nodes[editor.field].attributedStringForMarker = std::move(attributed);
    }
    // Carries the success code, so a case that expects nothing from it tests the value and not the
    // error path.
    static sim::Attribute attributedText(std::string text) {
        return {platform::axSuccess, sim::Value{platform::AttributedString{std::move(text)}}};
    }

    Editor editor;
    platform::Element field;
};

TEST_F(SelectedText, PlainSelectedTextWinsAndMarkersAreNotAsked) {
    // The two routes hold different texts, so the answer shows which one was used.
    answerThroughMarkers(attributedText("other"));
    sim::setValue(editor.field, platform::Attribute::selectedText, std::string("def"));
    markCalls();
    EXPECT_EQ(selectedText(field), "def");
    EXPECT_THAT(calls(), ::testing::ElementsAre("read field AXSelectedText"));
}

TEST_F(SelectedText, EmptySelectedTextFallsBackToTheMarkerRange) {
    answerThroughMarkers(attributedText("abc"));
    EXPECT_EQ(selectedText(field), "abc");
    EXPECT_TRUE(called("readParam field AXAttributedStringForTextMarkerRange"));

    // A selected text of the wrong type is no answer either.
    sim::setValue(editor.field, platform::Attribute::selectedText, std::int64_t{3});
    EXPECT_EQ(selectedText(field), "abc");
}

TEST_F(SelectedText, WhiteSpaceIsAnsweredUnchanged) {
    sim::setValue(editor.field, platform::Attribute::selectedText, std::string(" \n\t "));
    EXPECT_EQ(selectedText(field), " \n\t ");
    answerThroughMarkers(attributedText("\n\n"));
    EXPECT_EQ(selectedText(field), "\n\n");
}

TEST_F(SelectedText, NothingWhenNeitherRouteGivesText) {
    struct Case {
        const char* name;
        // Runs only after SetUp in the loop below. The lambdas reach editor through this, so they
        // change the field just added, not the one that existed when the table was built.
        std::function<void()> change;
    };
    const Case cases[] = {
        {"empty attributed string", [&] { answerThroughMarkers(attributedText("")); }},
        {"marker answer is not an attributed string",
         [&] { answerThroughMarkers({platform::axSuccess, sim::Value{std::string("abc")}}); }},
        {"marker answer fails", [&] { answerThroughMarkers(failing()); }},
        {"marker answer without value", [&] { answerThroughMarkers({platform::axSuccess, std::nullopt}); }},
        {"no marker range",
         [&] {
             sim::setValue(editor.field, platform::Attribute::selectedText, std::string());
             sim::setAttribute(editor.field, platform::Attribute::selectedTextMarkerRange, failing());
         }},
    };
    for (const auto& noText : cases) {
        SetUp();
        noText.change();
        // Tests for the absence of a value: an empty string handed back as a result would fail
        // here, which matters for the first row.
        EXPECT_FALSE(selectedText(field)) << noText.name;
    }
}

TEST_F(SelectedText, NoMarkerRangeMeansNoParameterizedRead) {
    sim::setValue(editor.field, platform::Attribute::selectedText, std::string());
    // The node is ready to answer "abc", so a parameterized read made without a range would show
    // up as a value.
    sim::desktop().nodes[editor.field].attributedStringForMarker = attributedText("abc");
    markCalls();
    EXPECT_FALSE(selectedText(field));
    EXPECT_FALSE(called("readParam field AXAttributedStringForTextMarkerRange"));
}

}  // namespace
}  // namespace bridge::test
