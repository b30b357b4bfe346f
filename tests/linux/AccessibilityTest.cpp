// The accessibility service over AT-SPI, read through the element model on
// the fixture applications, each fixture's own report being the truth.
#include <csignal>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessibility/Editable.h"
#include "accessibility/ElementAccess.h"
#include "accessibility/FieldSnapshot.h"
#include "accessibility/SelectedText.h"
#include "clipboard/CopyMenu.h"
#include "support/X11Clients.h"
#include "platform/Accessibility.h"
#include "platform/Applications.h"
#include "platform/RunLoop.h"
#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::testing {
namespace {

// libatspi translates its messages: the code comes from the error's domain
// and code, whatever the message says.
TEST(AccessibilityErrors, AreDecidedByDomainAndCodeNotByMessage) {
    const GQuark atspiDomain = g_quark_from_static_string("atspi_error");
    const struct {
        GQuark domain;
        gint code;
        const char* message;
        platform::AXError expected;
    } cases[] = {
        {atspiDomain, 0, "L'application n'existe plus", platform::axInvalidUIElement},
        {atspiDomain, 0, "The application no longer exists", platform::axInvalidUIElement},
        {atspiDomain, 1, "Method \"GetRole\" with signature \"\" on interface \"x\" does not exist",
         platform::axCannotComplete},
        {atspiDomain, 1, "UnknownObject", platform::axCannotComplete},
        {atspiDomain, 1, "timeout from dbind", platform::axCannotComplete},
        {g_quark_from_static_string("g-io-error-quark"), 0, "no longer exists", platform::axCannotComplete},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::atspi::codeOf("atspi_accessible_get_role", g_error_new_literal(c.domain, c.code, c.message)), c.expected) << c.message;
}

TEST(AccessibilityErrors, AStateSetOfDefunctAloneIsAFailedRead) {
    const struct {
        std::vector<AtspiStateType> states;
        bool failed;
    } cases[] = {{{ATSPI_STATE_DEFUNCT}, true},
                 {{}, false},
                 {{ATSPI_STATE_DEFUNCT, ATSPI_STATE_FOCUSED}, false},
                 {{ATSPI_STATE_FOCUSED}, false}};
    for (const auto& c : cases) {
        GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        for (AtspiStateType state : c.states) g_array_append_val(states, state);
        AtspiStateSet* set = atspi_state_set_new(states);
        g_array_free(states, TRUE);
        EXPECT_EQ(platform::atspi::onlyDefunct(set), c.failed) << c.states.size();
        g_object_unref(set);
    }
}

using platform::Attribute;
using platform::Element;

// The application in front and its focused element, as capture finds them.
struct Front {
    platform::ProcessId pid = 0;
    Element application;
    std::optional<Element> focused;
};

Front front() {
    Front found;
    const auto running = frontmost();
    if (!running) return found;
    found.pid = running->pid;
    found.application = platform::applicationElement(running->pid);
    platform::setMessagingTimeout(found.application, 0.3f);
    found.focused = focusedElement(found.application, running->pid);
    return found;
}

class EditorReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { editor = std::make_unique<FixtureApp>("fixture-editor"); }
    static void TearDownTestSuite() { editor.reset(); }
    void SetUp() override {
        ASSERT_TRUE(editor->ready());
        ASSERT_TRUE(inFront(*editor));
        // Through the entry: GTK drops a field's focused state when a menu
        // item is pressed through accessibility, until the focus moves.
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "entry"}}), (nlohmann::json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "text"}}), (nlohmann::json{{"ok", true}}));
        ASSERT_TRUE(focusShown(*editor));
    }
    static std::unique_ptr<FixtureApp> editor;
};
std::unique_ptr<FixtureApp> EditorReads::editor;

TEST_F(EditorReads, TheRegistryAnswersSoTheBridgeIsTrusted) { EXPECT_TRUE(platform::isProcessTrusted()); }

// A request keeps what it has read while it only reads; once it has waited
// (as every wait that polls for a change does) it reads afresh, and the next
// request reads everything anew.
TEST_F(EditorReads, ARequestReadsAfreshOnceItHasWaitedAndTheNextOneAnew) {
    const auto setText = [&](const char* text) {
        return editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", text}}) == nlohmann::json{{"ok", true}};
    };
    ASSERT_TRUE(setText("before"));
    std::optional<Element> field;
    {
        platform::RequestScope request;
        field = front().focused;
        ASSERT_TRUE(field);
        EXPECT_EQ(textAttribute(*field, Attribute::value), "before");
        ASSERT_TRUE(setText("after"));
        platform::runLoopFor(0.01);
        EXPECT_EQ(textAttribute(*field, Attribute::value), "after");
        EXPECT_EQ(textAttribute(*field, Attribute::selectedText), "");
        ASSERT_TRUE(setText("again"));
    }
    platform::RequestScope next;
    EXPECT_EQ(textAttribute(*field, Attribute::value), "again");
}

TEST_F(EditorReads, TheFocusedTextViewIsAnEditableTextAreaInTheFrontWindow) {
    const Front found = front();
    ASSERT_EQ(found.pid, editor->pid());
    ASSERT_TRUE(found.focused);
    const Element& field = *found.focused;
    EXPECT_EQ(textAttribute(field, Attribute::role), std::string(platform::roleTextArea));
    EXPECT_EQ(textAttribute(field, Attribute::subrole), std::nullopt);
    EXPECT_EQ(booleanAttribute(field, Attribute::enabled), true);
    EXPECT_EQ(booleanAttribute(field, Attribute::focused), true);
    EXPECT_TRUE(isEditable(field));
    EXPECT_EQ(platform::elementPid(field), editor->pid());

    // Its window is the frame the search ran in, the application's focused
    // window, and names the fixture's X window.
    const auto window = elementAttribute(field, Attribute::window);
    const auto focusedWindow = elementAttribute(found.application, Attribute::focusedWindow);
    ASSERT_TRUE(window && focusedWindow);
    EXPECT_TRUE(platform::sameElement(*window, *focusedWindow));
    EXPECT_EQ(textAttribute(*window, Attribute::role), std::string(platform::roleWindow));
    EXPECT_EQ(integerAttribute(*window, Attribute::windowNumber), static_cast<std::int64_t>(editor->window()));
    EXPECT_EQ(booleanAttribute(*window, Attribute::main), true);
    EXPECT_EQ(booleanAttribute(*window, Attribute::minimized), false);
    const auto windows = elementListAttribute(found.application, Attribute::windows);
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_TRUE(platform::sameElement(windows->front(), *window));

    // The field lies inside its window, in screen coordinates.
    const auto fieldRect = elementRect(field);
    const auto windowRect = elementRect(*window);
    ASSERT_TRUE(fieldRect && windowRect);
    EXPECT_GE(fieldRect->origin.x, windowRect->origin.x);
    EXPECT_GE(fieldRect->origin.y, windowRect->origin.y);
    EXPECT_LE(maxX(*fieldRect), maxX(*windowRect));
    EXPECT_LE(maxY(*fieldRect), maxY(*windowRect));

    // Text markers are no notion of AT-SPI's.
    EXPECT_EQ(platform::copyAttributeValue(field, Attribute::selectedTextMarkerRange).code,
              platform::axAttributeUnsupported);
}

// The fixture counts characters (code points); the contract counts UTF-16 units.
struct TextCase {
    const char* text;
    int start;   // characters
    int length;  // characters
    const char* selected;
    platform::Range range;  // UTF-16 units
};

class EditorText : public EditorReads, public ::testing::WithParamInterface<TextCase> {};

TEST_P(EditorText, ValueSelectionAndRangeAsTheFieldHoldsThem) {
    const TextCase& given = GetParam();
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", given.text}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", given.start}, {"length", given.length}}),
              (nlohmann::json{{"ok", true}}));
    const Front found = front();
    ASSERT_TRUE(found.focused);
    EXPECT_EQ(textAttribute(*found.focused, Attribute::value), std::string(given.text));
    EXPECT_EQ(textAttribute(*found.focused, Attribute::selectedText), std::string(given.selected));
    EXPECT_EQ(rangeAttribute(*found.focused, Attribute::selectedTextRange), given.range);
    EXPECT_EQ(selectedText(*found.focused),
              given.length ? std::optional<std::string>(given.selected) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorText,
    ::testing::Values(TextCase{"plain words", 6, 5, "words", {6, 5}},
                      TextCase{"caret only", 3, 0, "", {3, 0}},
                      TextCase{"", 0, 0, "", {0, 0}},
                      TextCase{"héllo wörld", 6, 5, "wörld", {6, 5}},           // two bytes, one unit
                      TextCase{"a😀b😀c", 2, 3, "b😀c", {3, 4}},                  // a pair before and inside
                      TextCase{"中文 / text", 0, 2, "中文", {0, 2}},
                      TextCase{"line one\nline two\n", 9, 9, "line two\n", {9, 9}}));

TEST_F(EditorReads, AFieldSnapshotSeesACaretMoveAndMatchesWhenPutBack) {
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "snapshot me"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 0}, {"length", 8}}), (nlohmann::json{{"ok", true}}));
    const Front found = front();
    ASSERT_TRUE(found.focused);
    const auto snapshot = FieldSnapshot::read(*found.focused);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->matches(*found.focused));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 2}, {"length", 0}}), (nlohmann::json{{"ok", true}}));
    EXPECT_FALSE(snapshot->matches(*found.focused));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 0}, {"length", 8}}), (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(snapshot->matches(*found.focused));
}

// Focusing goes through the toolkit: an entry that takes the focus selects
// all of its text, and the text view it left drops its selection.
TEST_F(EditorReads, FocusingTheEntrySelectsAllOfItAndTheTextViewLosesItsSelection) {
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "entry"}, {"text", "one line"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "several words"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 0}, {"length", 7}}), (nlohmann::json{{"ok", true}}));
    const Front found = front();
    ASSERT_TRUE(found.focused);
    auto children = [](const Element& element) {
        return elementListAttribute(element, Attribute::children).value_or(platform::ElementList{});
    };
    // The entry: the window's single-line text field, found by a walk.
    std::optional<Element> entry;
    std::vector<Element> queue{*elementAttribute(*found.focused, Attribute::window)};
    while (!queue.empty() && !entry) {
        Element next = queue.back();
        queue.pop_back();
        if (textAttribute(next, Attribute::role) == std::string(platform::roleTextField)) entry = next;
        for (Element& child : children(next)) queue.push_back(child);
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(platform::setAttributeValue(*entry, Attribute::focused, true), platform::axSuccess);
    ASSERT_TRUE(eventually([&] { return editor->ask({{"do", "state"}})["focus"] == "entry"; }));
    const nlohmann::json state = editor->ask({{"do", "state"}});
    EXPECT_EQ(state["fields"]["entry"]["selection"], (nlohmann::json{0, 8}));
    EXPECT_EQ(state["fields"]["text"]["selection"][1], 0);

    const Front now = front();
    ASSERT_TRUE(now.focused);
    EXPECT_TRUE(platform::sameElement(*now.focused, *entry));
    EXPECT_EQ(rangeAttribute(*entry, Attribute::selectedTextRange), (platform::Range{0, 8}));
}

TEST_F(EditorReads, TheCopyItemIsFoundByItsKeyBindingAndPressedCopiesTheSelection) {
    ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "copy this part"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 5}, {"length", 4}}), (nlohmann::json{{"ok", true}}));
    const Front found = front();
    const auto item = copyMenu(found.application);
    ASSERT_TRUE(item);
    EXPECT_EQ(textAttribute(*item, Attribute::role), std::string(platform::roleMenuItem));
    EXPECT_EQ(textAttribute(*item, Attribute::menuItemCmdChar), "C");
    EXPECT_EQ(integerAttribute(*item, Attribute::menuItemCmdModifiers), 0);
    EXPECT_EQ(platform::performAction(*item, platform::Action::press), platform::axSuccess);
    EXPECT_TRUE(eventually([&] { return askServing(*editor, {{"do", "clipboard"}})["clipboard"] == "this"; }));

    // GTK then reports no focused state anywhere in the window, though the
    // text view keeps the keyboard focus: it stays the focused element, until
    // the focus moves on.
    ASSERT_TRUE(found.focused);
    ASSERT_TRUE(eventually([&] { return booleanAttribute(*found.focused, Attribute::focused) == false; }))
        << "GTK reports the focus after a menu press now";
    const Front pressed = front();
    ASSERT_TRUE(pressed.focused);
    EXPECT_TRUE(platform::sameElement(*pressed.focused, *found.focused));
    ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "entry"}}), (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(eventually([&] {
        const Front moved = front();
        return moved.focused && textAttribute(*moved.focused, Attribute::role) == std::string(platform::roleTextField);
    }));
}

TEST_F(EditorReads, WhatLinuxLacksAnswersUnsupported) {
    const Front found = front();
    ASSERT_TRUE(found.focused);
    EXPECT_EQ(platform::setAttributeValue(found.application, Attribute::enhancedUserInterface, true),
              platform::axAttributeUnsupported);
    EXPECT_EQ(platform::copyParameterizedAttributeValue(*found.focused,
                                                        platform::ParameterizedAttribute::attributedStringForTextMarkerRange,
                                                        platform::AttributeValue{std::string()})
                  .code,
              platform::axAttributeUnsupported);
    // No element of a text view has a focused element of its own.
    EXPECT_EQ(platform::copyAttributeValue(*found.focused, Attribute::focusedUIElement).code,
              platform::axAttributeUnsupported);
}

// An application that stops answering costs its element's timeout, and the
// read answers that it could not complete; a hung application's first call
// does not wait libatspi's own 15 s.
TEST_F(EditorReads, AHungApplicationAnswersCannotCompleteAfterTheTimeout) {
    const Front found = front();
    ASSERT_TRUE(found.focused);
    platform::setMessagingTimeout(*found.focused, 0.2f);
    ::kill(editor->pid(), SIGSTOP);
    const auto read = platform::copyAttributeValue(*found.focused, Attribute::value);
    ::kill(editor->pid(), SIGCONT);
    EXPECT_EQ(read.code, platform::axCannotComplete);
    EXPECT_FALSE(read.value);
    // Once it answers again, so do the reads.
    EXPECT_TRUE(eventually([&] { return textAttribute(*found.focused, Attribute::value).has_value(); }));
}

// The composer search on real chat windows: one composer is found, two are
// refused, a composer that draws its own text is no text area at all.
struct ComposerCase {
    const char* fixture;
    const char* composer;  // the fixture's name of the field found, or nullptr for none
};

class Composers : public ::testing::TestWithParam<ComposerCase> {};

TEST_P(Composers, TheSearchFindsExactlyOneComposer) {
    FixtureApp app(GetParam().fixture);
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(inFront(app));
    const Front found = front();
    const auto window = elementAttribute(found.application, Attribute::focusedWindow);
    ASSERT_TRUE(window);
    const auto composer = findComposer(*window);
    if (!GetParam().composer) {
        EXPECT_FALSE(composer);
        return;
    }
    ASSERT_TRUE(composer);
    // The one found is the fixture's composer: focusing it says so.
    EXPECT_EQ(platform::setAttributeValue(*composer, Attribute::focused, true), platform::axSuccess);
    EXPECT_TRUE(eventually([&] { return app.ask({{"do", "state"}})["focus"] == GetParam().composer; }));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Composers,
                         ::testing::Values(ComposerCase{"fixture-composer", "composer"},
                                           ComposerCase{"fixture-ambiguous", nullptr},
                                           ComposerCase{"fixture-opaque", nullptr}));

// A tree that is built only once accessibility is switched on, as Chromium
// and Electron do: the desktop's switch brings it.
TEST(Enablement, TheDesktopsSwitchBringsATreeThatWaitsForIt) {
    FixtureApp browser("browser/fixture-browser", {"--delay-ms=100"});
    ASSERT_TRUE(browser.ready());
    ASSERT_TRUE(inFront(browser));
    const Element application = platform::applicationElement(browser.pid());
    EXPECT_EQ(platform::setAttributeValue(application, Attribute::manualAccessibility, true), platform::axSuccess);
    std::optional<Element> input;
    EXPECT_TRUE(eventually([&] {
        input = focusedElement(application, browser.pid());
        return input && isEditable(*input);
    }));
}

}  // namespace
}  // namespace bridge::testing
