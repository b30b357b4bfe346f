/*
 * Builds simulated menu bars for an editor, runs copyMenu on its application element and checks
 * which item comes back, if any. The search is breadth-first from the menu bar itself and answers
 * the first enabled item whose command character is c or C with no other modifier. One table
 * covers the shapes of menus, and the later fixtures share one search helper and check the
 * recorded calls, the 0.1 s timeout per element, the budget of 240 elements and the deadline of
 * half a second. Time is the simulated uptime, which moves by the latency given to elements, so
 * elapsed times can be compared almost exactly.
 */
#include "clipboard/CopyMenu.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClipboardItems.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

// A read that fails with an error code and carries no value, as opposed to a value of the wrong
// type.
const sim::Attribute unsupported{platform::axAttributeUnsupported, std::nullopt};

// The expected element is looked up by its label, so within one bar the label in found must belong
// to one element only. An empty found means the search must answer nothing.
struct MenuCase {
    std::string name;
    MenuElement bar;
    std::optional<std::string> found;  // the label of the item answered
};

// GoogleTest finds this by overload and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

// Takes the item by value and returns the changed copy, so calls can be nested inside the table
// below.
MenuElement withModifiers(MenuElement item, sim::Attribute modifiers) {
    item.modifiers = std::move(modifiers);
    return item;
}

MenuElement withEnabled(MenuElement item, sim::Attribute enabled) {
    item.enabled = std::move(enabled);
    return item;
}

MenuElement withChildren(MenuElement item, std::vector<MenuElement> children) {
    item.children = std::move(children);
    return item;
}

// Unreadable attributes are not treated alike. Modifiers that fail to read or have another type
// still pass as Command alone, while enabled must be a readable boolean true, so even the integer
// 1 is rejected. A rejected item's children are still searched. Depth comes before order: in
// ShallowerItemWins, Deep lies three levels below the bar and Shallow two, so Shallow wins
// although File is listed first.
const std::vector<MenuCase> menuCases = {
    {"PlainCommandC", menu("bar", {menu("Edit", {commandItem("Cut", "x"), commandItem("Copy")})}), "Copy"},
    {"UpperCaseCharacter", menu("bar", {menu("Edit", {commandItem("Copy", "C")})}), "Copy"},
    {"OtherModifiersAreSkippedAndTheirChildrenSearched",
     menu("bar", {menu("Edit", {withChildren(withModifiers(commandItem("Copy Style"), value(std::int64_t{2})),
                                             {commandItem("Copy")})})}),
     "Copy"},
    {"UnreadableModifiersCountAsCommandAlone",
     menu("bar", {menu("Edit", {withModifiers(commandItem("Copy"), unsupported)})}), "Copy"},
    {"ModifiersOfAnotherTypeCountAsCommandAlone",
     menu("bar", {menu("Edit", {withModifiers(commandItem("Copy"), value(std::string("0")))})}), "Copy"},
    {"DisabledItemIsSkipped", menu("bar", {menu("Edit", {commandItem("Copy", "c", false)})}), std::nullopt},
    {"EnabledMustBeTheBooleanTrue",
     menu("bar", {menu("Edit", {withEnabled(commandItem("Copy"), value(std::int64_t{1}))})}), std::nullopt},
    {"UnreadableEnabledIsNoMatch", menu("bar", {menu("Edit", {withEnabled(commandItem("Copy"), unsupported)})}),
     std::nullopt},
    {"CharacterMustBeExactlyC", menu("bar", {menu("Edit", {commandItem("Copy", "cc"), commandItem("C2", " c")})}),
     std::nullopt},
    {"CharacterOfAnotherTypeIsNoMatch",
     menu("bar", {menu("Edit", {MenuElement{"Copy", value(std::int64_t{'c'}), value(std::int64_t{0}), value(true)}})}),
     std::nullopt},
    {"ShallowerItemWins",
     menu("bar", {menu("File", {menu("Sub", {commandItem("Deep")})}), menu("Edit", {commandItem("Shallow")})}),
     "Shallow"},
    {"FirstInItsParentsOrderWinsAtEqualDepth",
     menu("bar", {menu("File", {commandItem("First")}), menu("Edit", {commandItem("Second")})}), "First"},
    {"TheMenuBarItselfIsExamined", commandItem("bar"), "bar"},
    {"NoItemAtAll", menu("bar", {menu("Edit", {})}), std::nullopt},
};

class CopyMenuShapes : public DesktopTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(CopyMenuShapes, AnswersTheFirstEnabledCommandCItem) {
    Editor editor = addEditor();
    addMenuBar(editor.pid, GetParam().bar);

    auto item = copyMenu(platform::applicationElement(editor.pid));

    // Returns early because the lookup by label below dereferences found.
    if (!GetParam().found) {
        EXPECT_FALSE(item);
        return;
    }
    ASSERT_TRUE(item);
    EXPECT_TRUE(platform::sameElement(*item, sim::handleTo(labelled(*GetParam().found))));
}

INSTANTIATE_TEST_SUITE_P(Menus, CopyMenuShapes, ::testing::ValuesIn(menuCases),
                         [](const auto& info) { return info.param.name; });

// The base SetUp has to run before the editor is added to its desktop. Derived parameterized
// fixtures inherit both the editor and search().
class CopyMenu : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        editor = addEditor();
    }
    std::optional<platform::Element> search() { return copyMenu(platform::applicationElement(editor.pid)); }
    Editor editor;
};

TEST_F(CopyMenu, WithoutAMenuBarNothingElseIsRead) {
    // The bar can be missing in two ways: the read fails, or it succeeds without a value.
    // Comparing the whole call list shows that neither case leads to a further read or even a
    // timeout being set.
    for (sim::Attribute menuBar : {sim::Attribute{platform::axCannotComplete, std::nullopt},
                                   sim::Attribute{platform::axSuccess, std::nullopt}}) {
        sim::setAttribute(sim::application(editor.pid)->root, platform::Attribute::menuBar, menuBar);
        markCalls();
        EXPECT_FALSE(search());
        EXPECT_EQ(calls(), (std::vector<std::string>{"application " + std::to_string(editor.pid),
                                                     "read app:" + std::to_string(editor.pid) + " AXMenuBar"}));
    }
}

// Each examined element gets its own short timeout before it is read, and
// the later attributes are read only for an element that passed the earlier.
TEST_F(CopyMenu, ReadsEachElementUnderItsOwnTimeoutInTestOrder) {
    // Option Copy passes the character test but fails on its modifiers, so its AXEnabled is never
    // read and its children are. Copy passes every test and ends the search, so its children are
    // not read.
    addMenuBar(editor.pid, menu("bar", {withModifiers(commandItem("Option Copy"), value(std::int64_t{2})),
                                        commandItem("Copy")}));
    markCalls();
    ASSERT_TRUE(search());
    const std::vector<std::string> expected = {
        "read bar AXMenuItemCmdChar",         "read bar AXChildren",
        "timeout Option Copy 0.1",            "read Option Copy AXMenuItemCmdChar",
        "read Option Copy AXMenuItemCmdModifiers", "read Option Copy AXChildren",
        "timeout Copy 0.1",                   "read Copy AXMenuItemCmdChar",
        "read Copy AXMenuItemCmdModifiers",   "read Copy AXEnabled",
    };
    std::vector<std::string> reads;
    for (const auto& call : calls())
        if (call.rfind("read ", 0) == 0 || call.rfind("timeout ", 0) == 0) reads.push_back(call);
    // Must stop the test when it fails, since the lines below index the first two entries and
    // build a range starting at the third.
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0], "read app:" + std::to_string(editor.pid) + " AXMenuBar");
    EXPECT_EQ(reads[1], "timeout bar 0.1");
    EXPECT_EQ(std::vector<std::string>(reads.begin() + 2, reads.end()), expected);
}

TEST_F(CopyMenu, AnItemSlowerThanItsTimeoutIsNoMatch) {
    MenuElement slow = commandItem("Copy");
    // Twice the 0.1 s timeout, so each read of this item gives up.
    slow.latency = 0.2;
    addMenuBar(editor.pid, menu("bar", {slow}));
    const double start = sim::desktop().uptime;
    EXPECT_FALSE(search());
    // Its command character and its children each gave up after 0.1 s.
    EXPECT_NEAR(sim::desktop().uptime - start, 0.2, 1e-9);
}

// The item comes after `before` other elements in breadth-first order.
struct BudgetCase {
    std::string name;
    // Counts the menu bar too, as it is the first element examined.
    int before;
    bool found;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class CopyMenuElementBudget : public CopyMenu, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(CopyMenuElementBudget, ExaminesAtMost240Elements) {
    MenuElement bar = menu("bar", {});
    // Starts at 1 because the bar is already one of the elements before the item. With before at
    // 239, the bar and 238 fillers precede Copy, which is then the 240th. The fillers are siblings
    // of Copy, so breadth-first order is simply their order here.
    for (int i = 1; i < GetParam().before; ++i) bar.children.push_back(MenuElement{"filler " + std::to_string(i)});
    bar.children.push_back(commandItem("Copy"));
    addMenuBar(editor.pid, bar);
    EXPECT_EQ(search().has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Budget, CopyMenuElementBudget,
                         ::testing::Values(BudgetCase{"ItemIsThe240th", 239, true},
                                           BudgetCase{"ItemIsThe241st", 240, false}),
                         [](const auto& info) { return info.param.name; });

// Every element costs two reads of 0.01 s (its command character and its
// children), so the element starting at n * 0.02 s is examined only while
// that is before 0.5 s. Setting the wall clock back must not stretch it.
struct DeadlineCase {
    std::string name;
    int before;
    bool wallClockSetBack;
    bool found;
};

void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }

class CopyMenuDeadline : public CopyMenu, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(CopyMenuDeadline, StartsNoElementAfterHalfASecondOfUptime) {
    MenuElement bar = menu("bar", {});
    // The bar must cost the same 0.02 s as a filler, or the start times worked out above would
    // shift.
    bar.latency = 0.01;
    for (int i = 1; i < GetParam().before; ++i) {
        MenuElement filler{"filler " + std::to_string(i)};
        filler.latency = 0.01;
        bar.children.push_back(filler);
    }
    bar.children.push_back(commandItem("Copy"));
    addMenuBar(editor.pid, bar);
    // Moves only the wall clock, an hour back, while the search is running. A deadline kept on
    // that clock would recede by an hour and the search would reach the item in the case with 25
    // elements before it.
    if (GetParam().wallClockSetBack) sim::schedule(0.1, "clock set back", [] { sim::desktop().dateOffset -= 3600; });
    const double start = sim::desktop().uptime;

    EXPECT_EQ(search().has_value(), GetParam().found);
    if (!GetParam().found) {
        // The bar and 24 fillers at 0.02 s each make 0.5 s, so the search used its whole time and
        // did not stop early.
        EXPECT_NEAR(sim::desktop().uptime - start, 0.5, 1e-9);
    }
}

// With 24 elements before it the item starts at 0.48 s and is found; with 25 it would start at
// exactly 0.5 s, which is already too late. The last case shows that the clock change does not end
// a search early either.
INSTANTIATE_TEST_SUITE_P(Deadline, CopyMenuDeadline,
                         ::testing::Values(DeadlineCase{"ItemStartsAt0_48", 24, false, true},
                                           DeadlineCase{"ItemWouldStartAt0_5", 25, false, false},
                                           DeadlineCase{"WallClockSetBackDuringTheSearch", 25, true, false},
                                           DeadlineCase{"WallClockSetBackBeforeAnEarlyItem", 24, true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bridge::test
