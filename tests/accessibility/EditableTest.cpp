#include "accessibility/Editable.h"

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using ::testing::ElementsAre;
using platform::Element;

struct EditableCase {
    // Becomes part of the generated test's name, so it has to be unique within the table and made
    // of characters allowed in an identifier.
    const char* name;
    sim::Attribute role;
    std::optional<sim::Attribute> subrole;  // nothing: not reported
    std::optional<sim::Attribute> enabled;
    bool editable;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages; without it the struct would appear as raw bytes.
void PrintTo(const EditableCase& value, std::ostream* out) {
    *out << value.name;
}


// A read that succeeds with this text; failing() stands for one that returns an error.
sim::Attribute text(std::string value) {
    return {platform::axSuccess, sim::Value{std::move(value)}};
}
sim::Attribute boolean(bool value) {
    return {platform::axSuccess, sim::Value{value}};
}

class IsEditable : public DesktopTest, public ::testing::WithParamInterface<EditableCase> {};

TEST_P(IsEditable, FollowsRoleSubroleAndEnabled) {
    const EditableCase& editableCase = GetParam();
    Editor editor = addEditor();
    sim::setAttribute(editor.field, platform::Attribute::role, editableCase.role);
    // An empty optional leaves the attribute as addEditor set it up; it does not write a failure.
    // A case that needs a failing read says so with failing().
    if (editableCase.subrole) sim::setAttribute(editor.field, platform::Attribute::subrole, *editableCase.subrole);
    if (editableCase.enabled) sim::setAttribute(editor.field, platform::Attribute::enabled, *editableCase.enabled);

    EXPECT_EQ(isEditable(handleTo(editor.field)), editableCase.editable);
}

// Only a readable false in the enabled attribute rules a text role out: a missing, failing or
// empty answer leaves the field editable, and so does the text "false", which is not a boolean.
// The secure subrole wins over a text role that is enabled, yet a subrole that cannot be read is
// not held against the field. The role itself gets no such leniency: unreadable, numeric or
// differently cased, it means not editable.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsEditable,
    ::testing::Values(
        EditableCase{"TextAreaWithoutEnabled", text("AXTextArea"), std::nullopt, std::nullopt, true},
        EditableCase{"TextFieldEnabled", text("AXTextField"), std::nullopt, boolean(true), true},
        EditableCase{"ComboBox", text("AXComboBox"), text("AXStandardWindow"), std::nullopt, true},
        EditableCase{"TextFieldDisabled", text("AXTextField"), std::nullopt, boolean(false), false},
        EditableCase{"EnabledUnreadable", text("AXTextField"), std::nullopt, failing(), true},
        EditableCase{"EnabledWithoutValue", text("AXTextField"), std::nullopt,
                     sim::Attribute{platform::axSuccess, std::nullopt}, true},
        EditableCase{"EnabledNotABoolean", text("AXTextField"), std::nullopt, text("false"), true},
        EditableCase{"SecureTextArea", text("AXTextArea"), text("AXSecureTextField"), boolean(true), false},
        EditableCase{"SecureSubroleUnreadable", text("AXTextField"), failing(), std::nullopt, true},
        EditableCase{"Button", text("AXButton"), std::nullopt, boolean(true), false},
        EditableCase{"RoleUnreadable", failing(), std::nullopt, boolean(true), false},
        EditableCase{"RoleNotText", sim::Attribute{platform::axSuccess, sim::Value{std::int64_t{1}}},
                     std::nullopt, boolean(true), false},
        EditableCase{"RoleComparedExactly", text("axtextarea"), std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

class Editable : public DesktopTest {};

// The role AXButton already settles the answer, yet the subrole is read as well. The enabled
// attribute is then left alone, which saves a round trip to the other process.
TEST_F(Editable, ReadsRoleAndSubroleBeforeAnyTest) {
    Editor editor = addEditor();
    sim::setValue(editor.field, platform::Attribute::role, std::string("AXButton"));
    Element field = handleTo(editor.field);
    markCalls();

    EXPECT_FALSE(isEditable(field));
    EXPECT_THAT(calls(), ElementsAre("read field AXRole", "read field AXSubrole"));
}

// A window of 1000 by 800 at the origin whose text area at (100, 600), 800 by
// 100, is the one composer.
class FindComposer : public DesktopTest {
protected:
    // Overriding replaces the base set-up, so it has to be called here, before the editor is
    // added.
    void SetUp() override {
        DesktopTest::SetUp();
        editor = addEditor("com.example.chat");
    }
    Element window() const { return handleTo(editor.window); }
    // The latency is in simulated seconds and is charged for every attribute read, so one visit to
    // a group costs it twice, for the role and for the children. Tests rely on groups being
    // visited in the order they were added.
    sim::NodeId addGroup(sim::NodeId parent, std::string label, double latency = 0) {
        sim::NodeId group = sim::addNode(editor.pid, std::move(label), parent);
        sim::setValue(group, platform::Attribute::role, std::string("AXGroup"));
        sim::desktop().nodes[group].latency = latency;
        return group;
    }
    // Uses the same rectangle as the editor's own field, so it fits too: its middle is at 650,
    // below the window's midline of 400, and its width of 800 exceeds a quarter of 1000. Unless
    // detachField has run, the window then holds two candidates.
    sim::NodeId addComposer(sim::NodeId parent, std::string label) {
        return sim::addTextField(editor.pid, parent, std::move(label), "AXTextArea", "", {0, 0},
                                 {{100, 600}, {800, 100}});
    }
    // Moves the editor's own field out of the window's tree.
    void detachField() {
        // Only the window's list of children changes; the node itself stays on the desktop. The
        // field must still be in the list, because erasing the end iterator is undefined, so a
        // test can do this once.
        auto& children = sim::desktop().nodes[editor.window].children;
        children.erase(std::find(children.begin(), children.end(), editor.field));
    }

    Editor editor;
};

TEST_F(FindComposer, FindsTheOneWideTextAreaInTheLowerHalf) {
    sim::NodeId outer = addGroup(editor.window, "outer");
    sim::NodeId inner = addGroup(outer, "inner");
    detachField();
    sim::NodeId composer = addComposer(inner, "composer");
    Element searched = window();
    // Sampled once the window's handle exists, so the one extra handle expected below is the
    // returned composer. The handles gathered while passing through both groups must be gone by
    // then.
    const auto held = liveHandles();

    auto found = findComposer(searched);

    ASSERT_TRUE(found);
    EXPECT_TRUE(platform::sameElement(*found, handleTo(composer)));
    EXPECT_EQ(liveHandles(), held + 1);
}

TEST_F(FindComposer, TestsACandidateInOrderUnderAShortTimeout) {
    Element searched = window();
    markCalls();

    ASSERT_TRUE(findComposer(searched));

    auto first = std::find(calls().begin(), calls().end(), "timeout field 0.08");
    ASSERT_NE(first, calls().end());
    // The timeout comes before the first read, so even that read is bounded. The walk reads the
    // role once for itself, and the editable test reads it again with subrole and enabled; the
    // rectangle comes last. Children are read even after the text area has fitted, because the
    // walk must go on to learn whether there is a second one.
    EXPECT_THAT(std::vector<std::string>(first, calls().end()),
                ElementsAre("timeout field 0.08", "read field AXRole", "read field AXRole", "read field AXSubrole",
                            "read field AXEnabled", "read field AXPosition", "read field AXSize",
                            "read field AXChildren"));
    EXPECT_TRUE(called("timeout window 0.08"));
}

TEST_F(FindComposer, TwoFittingTextAreasAreAmbiguous) {
    addComposer(editor.window, "second");
    Element searched = window();
    const auto held = liveHandles();

    EXPECT_FALSE(findComposer(searched));
    // Neither candidate may stay retained once the search has turned ambiguous.
    EXPECT_EQ(liveHandles(), held);
}

// A text area that only touches the window's bottom edge still counts, so
// with the editor's own field there are two and no guess is made.
TEST_F(FindComposer, TextAreaTouchingTheWindowsEdgeMakesItAmbiguous) {
    // Its top edge at 800 is the window's bottom edge, its middle is at 830 and its width is 1000,
    // so it passes the half and width tests and only the touching rule is in question.
    sim::addTextField(editor.pid, editor.window, "below", "AXTextArea", "", {0, 0}, {{0, 800}, {1000, 60}});
    EXPECT_FALSE(findComposer(window()));
}

TEST_F(FindComposer, WindowWithoutRectangleIsNotSearched) {
    sim::setAttribute(editor.window, platform::Attribute::size, failing());
    Element searched = window();
    markCalls();

    EXPECT_FALSE(findComposer(searched));
    // Without the window's rectangle there is nothing to measure candidates against, so the search
    // ends before any timeout is set or any child is read.
    EXPECT_THAT(calls(), ElementsAre("read window AXPosition", "read window AXSize"));
}

struct ShapeCase {
    const char* name;
    // Applied to the editor's own field, which fits as it stands, so a refusal comes from the one
    // property the case alters.
    std::function<void(sim::NodeId field)> change;
    bool composer;
};
void PrintTo(const ShapeCase& value, std::ostream* out) {
    *out << value.name;
}


class ComposerShape : public FindComposer, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ComposerShape, DecidesWhetherTheTextAreaIsTheComposer) {
    GetParam().change(editor.field);
    EXPECT_EQ(findComposer(window()).has_value(), GetParam().composer);
}

// Origin and size are separate attributes, so a case has to write both to control the whole
// rectangle.
void frame(sim::NodeId field, platform::Rect rect) {
    sim::setValue(field, platform::Attribute::position, rect.origin);
    sim::setValue(field, platform::Attribute::size, rect.size);
}

// With this window the midline is y = 400 and a quarter of the width is 250, and both limits are
// strict. Text fields and combo boxes are refused here although isEditable accepts them: a
// composer has to be a text area.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerShape,
    ::testing::Values(
        ShapeCase{"JustBelowTheMidline",
                  [](sim::NodeId f) {
                      // The middle is 351 + 50 = 401, one past the midline. It is the middle that
                      // counts, since the top edge is still in the upper half.
                      frame(f, {{100, 351}, {800, 100}});
                  },
                  true},
        ShapeCase{"JustWiderThanAQuarter",
                  [](sim::NodeId f) {
                      frame(f, {{100, 600}, {251, 100}});
                  },
                  true},
        ShapeCase{"PartlyOutsideTheWindow",
                  [](sim::NodeId f) {
                      // Only 100 of its 800 units lie inside the window, less than a quarter, yet
                      // it passes: the full width is compared, not the visible part.
                      frame(f, {{900, 700}, {800, 200}});
                  },
                  true},
        ShapeCase{"OnTheMidline",
                  [](sim::NodeId f) {
                      // The middle is exactly 350 + 50 = 400, which does not count as the lower
                      // half.
                      frame(f, {{100, 350}, {800, 100}});
                  },
                  false},
        ShapeCase{"UpperHalf",
                  [](sim::NodeId f) {
                      frame(f, {{100, 100}, {800, 100}});
                  },
                  false},
        ShapeCase{"AQuarterWide",
                  [](sim::NodeId f) {
                      frame(f, {{100, 600}, {250, 100}});
                  },
                  false},
        ShapeCase{"TouchingTheRightEdge",
                  [](sim::NodeId f) {
                      frame(f, {{1000, 600}, {800, 100}});
                  },
                  true},
        ShapeCase{"TouchingTheBottomEdge",
                  [](sim::NodeId f) {
                      frame(f, {{100, 800}, {800, 100}});
                  },
                  true},
        ShapeCase{"OutsideTheWindow",
                  [](sim::NodeId f) {
                      // One unit past the right edge at 1000, where the case starting at exactly
                      // 1000 still passes.
                      frame(f, {{1001, 600}, {800, 100}});
                  },
                  false},
        ShapeCase{"NoRectangle", [](sim::NodeId f) { sim::setAttribute(f, platform::Attribute::position, failing()); },
                  false},
        ShapeCase{"TextField",
                  [](sim::NodeId f) { sim::setValue(f, platform::Attribute::role, std::string("AXTextField")); },
                  false},
        ShapeCase{"ComboBox",
                  [](sim::NodeId f) { sim::setValue(f, platform::Attribute::role, std::string("AXComboBox")); }, false},
        ShapeCase{"Disabled", [](sim::NodeId f) { sim::setValue(f, platform::Attribute::enabled, false); }, false},
        ShapeCase{
            "Secure",
            [](sim::NodeId f) { sim::setValue(f, platform::Attribute::subrole, std::string("AXSecureTextField")); },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FindComposer, WalkOfExactlyTheNodeBudgetAnswers) {
    // The window, the composer and 498 groups: 500 visits empty the queue.
    for (int i = 0; i < composerNodeBudget - 2; ++i) addGroup(editor.window, "group" + std::to_string(i));
    // The queue runs dry on the last permitted visit, so the walk is complete and its one
    // candidate is known to be unique.
    EXPECT_TRUE(findComposer(window()));
}

TEST_F(FindComposer, WalkCutShortByTheNodeBudgetAnswersNothing) {
    // One element more than the budget; the composer is visited second.
    for (int i = 0; i < composerNodeBudget - 1; ++i) addGroup(editor.window, "group" + std::to_string(i));
    Element searched = window();
    const auto held = liveHandles();
    markCalls();

    // The composer was found on the second visit, but elements left in the queue might include
    // another one, so the candidate is withheld and released.
    EXPECT_FALSE(findComposer(searched));
    // The window is visit 1, the composer visit 2 and group i visit i + 3. That makes group497
    // visit 500, the last one allowed, and group498 would be visit 501.
    EXPECT_TRUE(called("read group497 AXChildren"));
    EXPECT_FALSE(called("timeout group498 0.08"));
    EXPECT_EQ(liveHandles(), held);
}

TEST_F(FindComposer, NoVisitStartsAfterTheDeadline) {
    // Twenty slow groups before the composer: each visit reads "AXRole" and
    // "AXChildren" at 0.03 s each, so visits start at 0, 0.06, ... 0.66 s and
    // the thirteenth group would start at 0.72 s.
    detachField();
    for (int i = 1; i <= 20; ++i) addGroup(editor.window, "group" + std::to_string(i), 0.03);
    addComposer(editor.window, "composer");
    Element searched = window();
    const auto held = liveHandles();
    markCalls();

    EXPECT_FALSE(findComposer(searched));
    // The clock is looked at before a visit, not within one: group12 starts at 11 × 0.06 = 0.66 s
    // and still gets its children read.
    EXPECT_TRUE(called("read group12 AXChildren"));
    EXPECT_FALSE(called("timeout group13 0.08"));
    EXPECT_EQ(liveHandles(), held);
}

TEST_F(FindComposer, WallClockSetBackDoesNotStretchTheDeadline) {
    detachField();
    for (int i = 1; i <= 20; ++i) addGroup(editor.window, "group" + std::to_string(i), 0.03);
    addComposer(editor.window, "composer");
    sim::schedule(0.1, "clock set back", [] { sim::desktop().dateOffset -= 3600; });
    Element searched = window();
    markCalls();

    EXPECT_FALSE(findComposer(searched));
    EXPECT_FALSE(called("timeout group13 0.08"));
}

TEST_F(FindComposer, SlowButTimelyWalkAnswers) {
    detachField();
    // Twenty groups with two reads of 0.01 s take 0.4 s, so the composer's visit starts well
    // before the deadline.
    for (int i = 1; i <= 20; ++i) addGroup(editor.window, "group" + std::to_string(i), 0.01);
    addComposer(editor.window, "composer");
    EXPECT_TRUE(findComposer(window()));
}

TEST_F(FindComposer, UnresponsiveElementGivesUpAfterTheMessagingTimeout) {
    // The composer answers after 0.5 s: under 0.08 s its reads fail.
    sim::desktop().nodes[editor.field].latency = 0.5;
    Element searched = window();
    // This is the simulated clock, which moves with the reads instead of real time, so the elapsed
    // time can be checked closely and the test itself does not wait.
    const double before = sim::desktop().uptime;

    EXPECT_FALSE(findComposer(searched));
    // Its "AXRole" and "AXChildren" reads each gave up after 0.08 s.
    EXPECT_NEAR(sim::desktop().uptime - before, 0.16, 1e-6);
}

}  // namespace
}  // namespace bridge::test
