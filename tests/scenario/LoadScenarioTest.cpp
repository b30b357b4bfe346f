// The scenario loader: a scenario text in, the simulated desktop it describes out.
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/simulated/Desktop.h"
#include "scenario/Scenario.h"
#include "support/PostedKeys.h"
#include "support/SimulatedDesktop.h"

namespace bridge::sim {
namespace {

using test::labelled;

// Turns the label into a node id and uses that as the index into the desktop's nodes. Both lookups
// use at, so an attribute the node lacks throws instead of being created. The reference points
// into the desktop, so use it before the next load.
const Attribute& attributeOf(const std::string& label, platform::Attribute name) {
    return desktop().nodes.at(static_cast<std::size_t>(labelled(label))).attributes.at(name);
}

// Fetches an attribute's value as the type the caller names. It returns a value, so it cannot use
// the fatal assertions, which need a void function; it records a failure and hands back a default
// Held instead. An attribute without a value records two failures, one from each check.
template <typename Held>
Held valueOf(const std::string& label, platform::Attribute name) {
    const Attribute& attribute = attributeOf(label, name);
    EXPECT_TRUE(attribute.value.has_value()) << label << " " << platform::attributeName(name);
    if (!attribute.value || !std::holds_alternative<Held>(*attribute.value)) {
        ADD_FAILURE() << label << " " << platform::attributeName(name) << " holds another type";
        return Held{};
    }
    return std::get<Held>(*attribute.value);
}

// Stops at a refused scenario and prints the loader's message, but returns only from this helper.
// The calling test goes on with the desktop it finds, so later failures may merely follow from
// this one.
void load(const std::string& text) {
    auto problem = loadScenarioText(text);
    ASSERT_FALSE(problem.has_value()) << *problem;
}

std::string clipboardPlainText() {
    return clipboardText().value_or("<none>");
}

// Reads the whole file through its stream buffer. If the file cannot be opened the result is an
// empty text, and the failure appears when that text is loaded.
std::string exampleText(const std::string& name) {
    std::ifstream file(std::string(SOURCE_ROOT) + "/examples/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One application with a window holding a text field, the frame every test
// below builds on.
std::string withEditor(const std::string& windowChildren, const std::string& rest = "") {
    // windowChildren is pasted inside the window's "children" array, so several elements need
    // commas between them. rest follows the closed "applications" array and must bring its own
    // leading comma, as in R"(, "happenings": [...])". The final brace closes the scenario, so
    // rest must not close it.
    return R"({"applications": [{"pid": 501, "bundle": "com.example.editor", "windows": [
        {"label": "window", "frame": [0, 0, 800, 600], "number": 7, "children": [)" +
           windowChildren + R"(]}]}])" + rest + "}";
}

// One application whose window (or menu bar) tops a chain of elements
// `levels` deep, counting the top as level 1.
std::string chainScenario(std::size_t levels, std::string_view top = "windows") {
    // Opens the elements from e2 to the last level, then closes as many, which nests them without
    // recursion. With levels at 3 this gives top, then e2, then e3 with an empty "children"; with
    // levels at 1 the chain is empty and top stands alone.
    std::string chain;
    for (std::size_t level = 2; level <= levels; ++level)
        chain += R"({"label": "e)" + std::to_string(level) + R"(", "children": [)";
    for (std::size_t level = 2; level <= levels; ++level) chain += "]}";
    std::string element = R"({"label": "top", "frame": [0, 0, 9, 9], "children": [)" + chain + "]}";
    // "windows" takes a list and "menu_bar" a single element, so only the window form gets
    // brackets.
    if (top == "windows") element = "[" + element + "]";
    return R"({"applications": [{"pid": 1, ")" + std::string(top) + R"(": )" + element + "}]}";
}

TEST(LoadScenario, BuildsTheExampleEditor) {
    load(exampleText("editor.json"));

    Desktop& world = desktop();
    ASSERT_EQ(world.applications.size(), 1u);
    const Application& editor = world.applications[0];
    EXPECT_EQ(editor.pid, 501);
    EXPECT_EQ(editor.bundleIdentifier, "com.example.editor");
    EXPECT_EQ(editor.localizedName, "Editor");
    EXPECT_EQ(world.frontmost, 501);
    EXPECT_EQ(world.accessibilityFocused, 501);
    // Windows, focused elements and menu bars are held as node ids, so they are compared with the
    // id that the label stands for.
    EXPECT_EQ(editor.focusedWindow, labelled("editor window"));
    EXPECT_EQ(editor.focusedElement, labelled("document"));
    EXPECT_EQ(editor.menuBar, labelled("menu bar"));

    EXPECT_EQ(fieldText(labelled("document")), "hello world");
    // A Range is a start and a length: 6 and 5 pick the units 6 to 10 of "hello world", which is
    // the "world" expected as the selected text on the next line.
    EXPECT_EQ(fieldSelection(labelled("document")), (Range{6, 5}));
    EXPECT_EQ(valueOf<std::string>("document", platform::Attribute::selectedText), "world");
    EXPECT_EQ(valueOf<std::string>("document", platform::Attribute::role), "AXTextArea");
    EXPECT_EQ(valueOf<std::int64_t>("editor window", platform::Attribute::windowNumber), 7);
    EXPECT_EQ(valueOf<Size>("editor window", platform::Attribute::size), (Size{800, 600}));

    EXPECT_EQ(valueOf<std::string>("Copy", platform::Attribute::menuItemCmdChar), "c");
    // In the accessibility API a modifier value of 0 means the Command key alone, so together with
    // the character "c" this is the usual Copy shortcut.
    EXPECT_EQ(valueOf<std::int64_t>("Copy", platform::Attribute::menuItemCmdModifiers), 0);
    EXPECT_TRUE(valueOf<bool>("Copy", platform::Attribute::enabled));
    // The menu item's press action carries the copy effect, which the test that presses this item
    // through the platform relies on.
    EXPECT_EQ(world.nodes[labelled("Copy")].actions.at(platform::Action::press).effect, ActionEffect::copy);

    EXPECT_EQ(clipboardPlainText(), "what the user copied earlier");
    EXPECT_EQ(world.changeCount, 1);
}

TEST(LoadScenario, StartsFromAnEmptyDesktopEveryTime) {
    // Fills the desktop first, so that anything the second load failed to clear would still be
    // there to be found.
    load(withEditor(R"({"label": "field", "text": "one"})"));
    load(R"({"trusted": false})");
    EXPECT_TRUE(desktop().applications.empty());
    EXPECT_FALSE(desktop().frontmost.has_value());
    // Shows that the second scenario was really read, and that the desktop is not empty merely
    // because nothing was loaded.
    EXPECT_FALSE(desktop().trusted);
}

// What each written form of an attribute reads as.
struct AttributeCase {
    // A piece of JSON, inserted as it stands after "AXValue": in the scenario, so a text needs its
    // own quotes: R"("AXTextArea")".
    std::string written;
    platform::AXError code;
    // No value here means that the attribute must exist with its code but hold nothing, as for
    // null, which reads as success without a value.
    std::optional<Value> value;
};

// Googletest finds this function by its name and argument type, and names a failing case by the
// JSON it was written as.
void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.written; }

class AttributeForms : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeForms, ReadAsWritten) {
    load(withEditor(R"({"label": "probe", "attributes": {"AXValue": )" + GetParam().written + "}}"));
    const Attribute& attribute = attributeOf("probe", platform::Attribute::value);
    EXPECT_EQ(attribute.code, GetParam().code);
    // Presence is settled before the contents: with both sides known to agree, the return below
    // covers the cases without a value, and the later dereferences are sound.
    ASSERT_EQ(attribute.value.has_value(), GetParam().value.has_value());
    if (!attribute.value) return;
    // Compares which type the variants hold. This tells an integer 2 from a real 2.0, and it must
    // be fatal, because std::get below throws when the types differ.
    ASSERT_EQ(attribute.value->index(), GetParam().value->index());
    // Visiting the expected value gives its static type, Held, with which the loaded value is then
    // taken out. Types listed by name are compared through one member, and the others with their
    // own equality.
    std::visit(
        [&](const auto& expected) {
            using Held = std::decay_t<decltype(expected)>;
            const Held& actual = std::get<Held>(*attribute.value);
            if constexpr (std::is_same_v<Held, AttributedString>) {
                EXPECT_EQ(actual.string, expected.string);
            } else if constexpr (std::is_same_v<Held, OtherValue>) {
                EXPECT_EQ(actual.description, expected.description);
            } else if constexpr (std::is_same_v<Held, MarkerValue>) {
                EXPECT_EQ(actual.id, expected.id);
            } else if constexpr (std::is_same_v<Held, NodeRef> || std::is_same_v<Held, NodeList>) {
                // Node ids are checked in ElementReferencesMayPointForward.
            } else {
                EXPECT_EQ(actual, expected);
            }
        },
        *GetParam().value);
}

// A bare JSON value takes its type from how it is written: 12 is an integer and 1.5 a real. The
// object forms name the type, so {"real": 2} becomes 2.0. A code may be a name or a number, -25204
// being axCannotComplete, and a failing code can still come with a value, as the "failure" case
// shows. The empty NodeRef and NodeList check the type alone, since node ids depend on the desktop
// loaded.
INSTANTIATE_TEST_SUITE_P(
    LoadScenario, AttributeForms,
    ::testing::Values(AttributeCase{R"("AXTextArea")", platform::axSuccess, Value{std::string("AXTextArea")}},
                      AttributeCase{"false", platform::axSuccess, Value{false}},
                      AttributeCase{"12", platform::axSuccess, Value{std::int64_t{12}}},
                      AttributeCase{"1.5", platform::axSuccess, Value{1.5}},
                      AttributeCase{"null", platform::axSuccess, std::nullopt},
                      AttributeCase{R"({"code": "no_value"})", platform::axNoValue, std::nullopt},
                      AttributeCase{R"({"code": -25204})", platform::axCannotComplete, std::nullopt},
                      AttributeCase{R"({"code": "failure", "text": "handed back anyway"})", platform::axFailure,
                                    Value{std::string("handed back anyway")}},
                      AttributeCase{R"({"integer": 5})", platform::axSuccess, Value{std::int64_t{5}}},
                      AttributeCase{R"({"real": 2})", platform::axSuccess, Value{2.0}},
                      AttributeCase{R"({"boolean": true})", platform::axSuccess, Value{true}},
                      AttributeCase{R"({"point": [1, 2.5]})", platform::axSuccess, Value{Point{1, 2.5}}},
                      AttributeCase{R"({"size": [30, 40]})", platform::axSuccess, Value{Size{30, 40}}},
                      AttributeCase{R"({"range": [3, 0]})", platform::axSuccess, Value{Range{3, 0}}},
                      AttributeCase{R"({"marker": 9})", platform::axSuccess, Value{MarkerValue{9}}},
                      AttributeCase{R"({"attributed": "abc"})", platform::axSuccess, Value{AttributedString{"abc"}}},
                      AttributeCase{R"({"other": "a date"})", platform::axSuccess, Value{OtherValue{"a date"}}},
                      AttributeCase{R"({"element": "window"})", platform::axSuccess, Value{NodeRef{}}},
                      AttributeCase{R"({"elements": ["window"]})", platform::axSuccess, Value{NodeList{}}}));

TEST(LoadScenario, ElementReferencesMayPointForward) {
    // "first" refers to a window of the second application, which comes after it in the text, so
    // references can be resolved only once the elements they name are known. It also lists itself,
    // which is allowed.
    load(R"({"applications": [
        {"pid": 1, "windows": [{"label": "first", "frame": [0, 0, 10, 10],
            "attributes": {"AXFocusedUIElement": {"element": "later"},
                           "AXChildren": {"elements": ["later", "first"]}}}]},
        {"pid": 2, "windows": [{"label": "later", "frame": [0, 0, 10, 10]}]}]})");
    EXPECT_EQ(valueOf<NodeRef>("first", platform::Attribute::focusedUIElement).node, labelled("later"));
    // The list keeps the order in which the labels were written, with "later" ahead of "first".
    EXPECT_EQ(valueOf<NodeList>("first", platform::Attribute::children).nodes,
              (std::vector<NodeId>{labelled("later"), labelled("first")}));
}

TEST(LoadScenario, TextFieldWithoutSelectionHasTheCaretAtTheEnd) {
    // The three characters take nine bytes in UTF-8 but three UTF-16 units. The caret at 3 shows
    // that positions count units, not bytes of the scenario text.
    load(withEditor(R"({"label": "field", "text": "日本語"})"));
    EXPECT_EQ(fieldSelection(labelled("field")), (Range{3, 0}));
    // The scenario gives no role, so this is the one that a "text" entry brings by itself.
    EXPECT_EQ(valueOf<std::string>("field", platform::Attribute::role), "AXTextField");
    // No frame given: the field has no position, so it has no rectangle.
    EXPECT_EQ(desktop().nodes[labelled("field")].attributes.count(platform::Attribute::position), 0u);
}

TEST(LoadScenario, ExplicitAttributesWinOverShorthands) {
    // Two shorthands compete with written attributes here: "copy_item" with AXEnabled, and "role"
    // with AXRole. In both cases the entry under "attributes" must be the one that remains.
    load(withEditor(R"({"label": "Copy", "copy_item": true, "role": "AXMenuItem",
                        "attributes": {"AXEnabled": false, "AXRole": {"code": "cannot_complete"}}})"));
    EXPECT_FALSE(valueOf<bool>("Copy", platform::Attribute::enabled));
    // The code is looked at directly, without valueOf, because this entry was written as a bare
    // code with no value.
    EXPECT_EQ(attributeOf("Copy", platform::Attribute::role).code, platform::axCannotComplete);
}

TEST(LoadScenario, SettableAndActionsTakeCodesEffectsAndDelays) {
    // The code that a call returns and the effect it has are given separately, so a scenario can
    // describe a call whose answer and outcome do not match.
    load(withEditor(R"({"label": "button", "latency": 0.4,
        "settable": {"AXFocused": {"code": "failure", "effect": "none"}},
        "actions": {"AXPress": {"effect": "copy", "delay": 0.1}}})"));
    const Node& button = desktop().nodes[labelled("button")];
    // Latency belongs to the element as a whole, while the delay checked below belongs to a single
    // action of it.
    EXPECT_DOUBLE_EQ(button.latency, 0.4);
    EXPECT_EQ(button.settable.at(platform::Attribute::focused).code, platform::axFailure);
    EXPECT_EQ(button.settable.at(platform::Attribute::focused).effect, SetEffect::none);
    EXPECT_EQ(button.actions.at(platform::Action::press).effect, ActionEffect::copy);
    EXPECT_DOUBLE_EQ(button.actions.at(platform::Action::press).delay, 0.1);
}

TEST(LoadScenario, ElectronExampleShowsItsTreeAfterManualAccessibility) {
    load(exampleText("electron.json"));
    // Electron applications carry this framework inside their bundle, so its presence is what
    // tells them apart from others on disk.
    EXPECT_TRUE(platform::fileExists("/Applications/Notes.app/Contents/Frameworks/Electron Framework.framework"));
    platform::Element notes = platform::applicationElement(610);
    // Before the attribute is set, the focused element reads as "no value" rather than as some
    // other error; the same code must persist until the tree appears.
    EXPECT_EQ(platform::copyAttributeValue(notes, platform::Attribute::focusedUIElement).code, platform::axNoValue);
    // Success comes back at once, although the tree is not there yet. A caller cannot take the
    // returned code as a sign that elements can be read.
    EXPECT_EQ(platform::setAttributeValue(notes, platform::Attribute::manualAccessibility, true), platform::axSuccess);
    // The two steps bracket the moment the tree appears: nothing at 0.19 seconds, everything at
    // 0.21. A change to the delay in the example needs both steps adjusted.
    advance(0.19);
    EXPECT_EQ(platform::copyAttributeValue(notes, platform::Attribute::focusedUIElement).code, platform::axNoValue);
    advance(0.02);
    platform::AttributeRead focused = platform::copyAttributeValue(notes, platform::Attribute::focusedUIElement);
    ASSERT_EQ(focused.code, platform::axSuccess);
    ASSERT_TRUE(focused.value && std::holds_alternative<platform::Element>(*focused.value));
    EXPECT_EQ(fieldText(labelled("note")), "draft notes");
}

TEST(LoadScenario, EditorExampleCopiesThroughItsMenuAndPastesWithCommandV) {
    load(exampleText("editor.json"));
    platform::Element editor = platform::applicationElement(501);
    // Walks from the application to its menu bar, then to the first menu and its first item,
    // through platform calls alone. Labels are left out on purpose of the path, so the test
    // depends on the order of the example's menus.
    platform::AttributeRead bar = platform::copyAttributeValue(editor, platform::Attribute::menuBar);
    ASSERT_TRUE(bar.value && std::holds_alternative<platform::Element>(*bar.value));
    platform::AttributeRead menus =
        platform::copyAttributeValue(std::get<platform::Element>(*bar.value), platform::Attribute::children);
    auto edit = std::get<platform::ElementList>(*menus.value).at(0);
    auto copy =
        std::get<platform::ElementList>(*platform::copyAttributeValue(edit, platform::Attribute::children).value).at(0);
    EXPECT_EQ(platform::performAction(copy, platform::Action::press), platform::axSuccess);
    // The press copies the selected part of the document, not its whole text "hello world".
    EXPECT_EQ(clipboardPlainText(), "world");

    // Replaces the copied "world" with another text; pasting "world" over the selected "world"
    // would leave the field unchanged and prove nothing.
    otherApplicationWritesClipboard("there");
    test::postKey(9, platform::flagCommand);
    advance(0.01);
    EXPECT_EQ(fieldText(labelled("document")), "hello there");
    // The paste replaces the five selected units from 6 on and leaves the caret behind the new
    // text: 6 + 5 = 11, with nothing selected.
    EXPECT_EQ(fieldSelection(labelled("document")), (Range{11, 0}));
}

// Content without plain text, as an image editor's Copy puts there.
TEST(LoadScenario, CopyItemsReplaceTheClipboard) {
    // The clipboard starts with plain text and a count of 3, so the test can see both that the old
    // content goes and how far the count moves.
    load(R"({"applications": [{"pid": 501,
        "copy_items": [{"types": [{"type": "public.png", "hex": "89504e47"}]}, {"types": [{"type": "promised"}]}],
        "menu_bar": {"label": "bar", "children": [{"label": "Copy", "copy_item": true}]}}],
        "clipboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": "before"}]}], "change_count": 3}})");
    EXPECT_EQ(platform::performAction(handleTo(labelled("Copy")), platform::Action::press), platform::axSuccess);
    ASSERT_EQ(desktop().clipboard.size(), 2u);
    EXPECT_EQ(desktop().clipboard[0].types.at(0).type, "public.png");
    EXPECT_EQ(desktop().clipboard[0].types.at(0).data, (Bytes{0x89, 0x50, 0x4e, 0x47}));
    // A type written without any data is listed but has none, which differs from data of zero
    // bytes.
    EXPECT_EQ(desktop().clipboard[1].types.at(0).data, std::nullopt);
    // Two items arrive, yet the count goes from 3 to 4: the copy counts as one change, however
    // many items it brings.
    EXPECT_EQ(desktop().changeCount, 4);
    EXPECT_EQ(clipboardText(), std::nullopt);
}

TEST(LoadScenario, TreesAsDeepAsTheLimitLoad) {
    // The limit counts the window as level 1, so a chain of exactly elementDepthLimit levels must
    // load; the malformed cases below try one level more.
    load(chainScenario(elementDepthLimit));
    // The deepest element lies elementDepthLimit - 1 levels below the window.
    std::size_t above = 0;
    // Climbs from the deepest element through the parents and counts the steps to the window. With
    // a limit of 1000 it starts at e1000, passes e2 and stops at the window after 999 steps, which
    // shows that no link in the chain was lost.
    for (std::optional<NodeId> node = labelled("e" + std::to_string(elementDepthLimit));
         node && !desktop().nodes[*node].isWindow; node = desktop().nodes[*node].parent)
        ++above;
    EXPECT_EQ(above, elementDepthLimit - 1);
}

TEST(LoadScenario, LargestChangeCountStartsAgainAtZero) {
    // Both ways the clipboard is cleared: by the bridge, and by another
    // application's copy.
    for (void (*clear)() : {+[] { platform::clipboardClear(); }, +[] { otherApplicationWritesClipboard("x"); }}) {
        // This is the largest 64-bit signed integer, and adding one to it would overflow. Loading
        // again for each way of clearing puts the count back there, so both are tested from the
        // same edge: first to 0, then to 1.
        load(R"({"clipboard": {"change_count": 9223372036854775807}})");
        clear();
        EXPECT_EQ(desktop().changeCount, 0);
        clear();
        EXPECT_EQ(desktop().changeCount, 1);
    }
}

TEST(LoadScenario, FocusFollowsTheFirstApplicationUnlessGiven) {
    // Holds the key and its list without the outer braces, so that both loads share the
    // applications and differ only in what follows them.
    const std::string apps = R"("applications": [{"pid": 1}, {"pid": 2}])";
    load("{" + apps + "}");
    EXPECT_EQ(desktop().frontmost, 1);
    EXPECT_EQ(desktop().accessibilityFocused, 1);
    // A null is not the same as leaving the key out: left out, the focus falls to the first
    // application; written as null, no application has it.
    load("{" + apps + R"(, "frontmost": 2, "accessibility_focused": null})");
    EXPECT_EQ(desktop().frontmost, 2);
    EXPECT_FALSE(desktop().accessibilityFocused.has_value());
}

TEST(LoadScenario, ClipboardDataTakesEveryForm) {
    // Four ways to write a type's data: as text, as hexadecimal, as base64, or not at all. The
    // hexadecimal digits mix upper and lower case, since both are accepted.
    load(R"({"clipboard": {"change_count": 4, "items": [
        {"types": [{"type": "public.utf8-plain-text", "text": "hi"}, {"type": "bytes", "hex": "00fF"}]},
        {"types": [{"type": "encoded", "base64": "aGk/"}, {"type": "promised"}]}]}})");
    const auto& items = desktop().clipboard;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].types[0].data, (Bytes{'h', 'i'}));
    EXPECT_EQ(items[0].types[1].data, (Bytes{0x00, 0xFF}));
    // Four base64 digits give three bytes. The "?" makes the last digit a "/", so the digits
    // beyond letters and numbers are tried as well.
    EXPECT_EQ(items[1].types[0].data, (Bytes{'h', 'i', '?'}));
    EXPECT_FALSE(items[1].types[1].data.has_value());
    // The count is taken as written; loading two items does not add to it.
    EXPECT_EQ(desktop().changeCount, 4);
}

TEST(LoadScenario, KeyboardLayoutsByNameAndByKeys) {
    // A layout is either the name of a built-in one or an object with its own keys. Within it, a
    // key code maps to a plain text, or to an object that sets the plain and the Command character
    // apart.
    load(R"({"keyboard": {"layouts": ["dvorak", {"name": "custom", "keys": {"9": "v", "40": {"plain": "k", "command": "V"}}}],
                          "current": "custom", "ascii_capable": "dvorak"}})");
    const Desktop& world = desktop();
    ASSERT_EQ(world.layouts.size(), 2u);
    // Layouts are chosen by name in the scenario but held as positions in the list: "custom"
    // stands second, so it is 1, and "dvorak" is 0.
    EXPECT_EQ(world.currentLayout, 1);
    EXPECT_EQ(world.currentAsciiLayout, 0);
    EXPECT_EQ(world.layouts[1].keys.at(9).plain, u"v");
    EXPECT_EQ(world.layouts[1].keys.at(40).command, u"V");
    // The built-in layout is fetched by its own function and compared on key 9, to show that the
    // name led to the right one.
    EXPECT_EQ(world.layouts[0].keys.at(9).plain, dvorakLayout().keys.at(9).plain);
}

TEST(LoadScenario, HappeningsFireOnTheClock) {
    load(withEditor(R"({"label": "field", "text": "abc"})", R"(, "happenings": [
        {"at": 0.5, "kind": "click", "button": "right"},
        {"at": 1, "kind": "field_change", "element": "field", "text": "abcdef", "selection": [1, 2]}])"));
    // The steps stop on either side of each happening. The click at 0.5 is absent at 0.4 and there
    // at 0.6; the field change at 1 is absent at 0.6 and done at 1.1.
    advance(0.4);
    EXPECT_EQ(desktop().counters[platform::EventType::rightMouseDown], 0u);
    advance(0.2);
    EXPECT_EQ(desktop().counters[platform::EventType::rightMouseDown], 1u);
    EXPECT_EQ(fieldText(labelled("field")), "abc");
    advance(0.5);
    EXPECT_EQ(fieldText(labelled("field")), "abcdef");
    EXPECT_EQ(fieldSelection(labelled("field")), (Range{1, 2}));
    // The selected text follows the new selection: one unit in, two units long, in "abcdef" gives
    // "bc".
    EXPECT_EQ(valueOf<std::string>("field", platform::Attribute::selectedText), "bc");
}

TEST(LoadScenario, HappeningsFireBeforeTheirRequest) {
    // The typed keys need a focused field to land in, so the scenario names both the window and
    // the element.
    load(R"({"applications": [{"pid": 1, "windows": [{"label": "window", "frame": [0, 0, 9, 9],
                                 "children": [{"label": "field", "text": "abc"}]}],
                                 "focused_window": "window", "focused_element": "field"}],
             "happenings": [
                 {"before_request": 2, "kind": "clipboard_write", "text": "from another application"},
                 {"before_request": 2, "kind": "type", "text": "xy"}]})");
    { platform::RequestScope first; }
    // Both happenings wait for request 2, so the first request must leave the clipboard untouched.
    // The clock is not advanced in this test; the requests alone set them off.
    EXPECT_EQ(clipboardPlainText(), "<none>");
    { platform::RequestScope second; }
    EXPECT_EQ(clipboardPlainText(), "from another application");
    // The field has no selection given, so its caret stands at the end, and the typed text is
    // added after "abc".
    EXPECT_EQ(fieldText(labelled("field")), "abcxy");
    // One key press is counted for each typed character, "x" and "y".
    EXPECT_EQ(desktop().counters[platform::EventType::keyDown], 2u);
}

TEST(LoadScenario, FocusHappeningsMoveWithinTheApplication) {
    load(R"({"applications": [{"pid": 1,
        "windows": [{"label": "one", "frame": [0, 0, 9, 9], "children": [{"label": "a", "text": ""}]},
                    {"label": "two", "frame": [0, 0, 9, 9], "children": [{"label": "b", "text": ""}]}],
        "focused_window": "one", "focused_element": "a"}, {"pid": 2}],
      "happenings": [{"at": 1, "kind": "focus", "element": "b"},
                     {"at": 2, "kind": "focus", "window": "one"},
                     {"at": 3, "kind": "activate", "pid": 2},
                     {"at": 4, "kind": "quit", "pid": 1}]})");
    // The pointer stays in use across the steps below, which change the application but do not
    // load another scenario.
    Application* app = application(1);
    // Each step lands exactly on the time of a happening, so one that is due at the present moment
    // has to fire and not wait for the next step.
    advance(1);
    // Only the element was named in the happening; its window comes to the focus along with it.
    EXPECT_EQ(app->focusedWindow, labelled("two"));
    EXPECT_EQ(app->focusedElement, labelled("b"));
    advance(1);
    EXPECT_EQ(app->focusedWindow, labelled("one"));
    // Naming a window without an element clears the focused element, as the old one lies in the
    // other window.
    EXPECT_FALSE(app->focusedElement.has_value());
    advance(1);
    EXPECT_EQ(desktop().frontmost, 2);
    advance(1);
    // An application that has quit can still be looked up; it is marked rather than removed.
    EXPECT_TRUE(application(1)->quit);
}

// A malformed scenario is refused with a message naming the place and the fault.
struct MalformedCase {
    std::string scenario;
    // The complete message, compared character by character, so a reworded message in the loader
    // needs its case changed here too.
    std::string message;
};

// Shows a failing case by its expected message, which is shorter and more telling than the
// scenario, above all for the generated trees.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.message; }

class MalformedScenarios : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScenarios, AreRefusedWithTheirMessage) {
    // Calls the loader itself, as the load helper would report the expected refusal as a failure.
    auto problem = loadScenarioText(GetParam().scenario);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, GetParam().message);
    EXPECT_EQ(problem->find_first_of("\n\r"), std::string::npos) << "one line";
}

// A message starts with the path to the fault, counting list entries from 0, so
// applications[1].windows[0] is the first window of the second application. Faults at the top
// level have no path, and neither have keys given twice. A case should hold one fault, or the
// message depends on which is found first. Of the numeric limits, "selection": [2, 2] on "abc"
// fails because 2 + 2 = 4 passes the 3 units. The escaped names hold real line breaks once the
// JSON is read, and must be escaped again in the message.
INSTANTIATE_TEST_SUITE_P(
    LoadScenario, MalformedScenarios,
    ::testing::Values(
        MalformedCase{"[]", "the scenario must be a JSON object"},
        MalformedCase{R"({"applicaitons": []})", R"(unknown key "applicaitons")"},
        MalformedCase{R"({"trusted": "yes"})", R"("trusted" must be true or false)"},
        MalformedCase{R"({"comment": 3})", R"("comment" must be a text)"},
        MalformedCase{R"({"applications": [{"pid": 1}, {"pid": 2, "windows": [{"label": "w", "frame": [0, 0, 1]}]}]})",
                      R"(applications[1].windows[0]: "frame" must be an array of four numbers)"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w"}]}]})",
                      R"(applications[0].windows[0]: "frame" is missing)"},
        MalformedCase{R"({"applications": [{"bundle": "x"}]})", R"(applications[0]: "pid" is missing)"},
        MalformedCase{R"({"applications": [{"pid": 1, "copy_text": "a", "copy_items": []}]})",
                      R"(applications[0]: give "copy_text" or "copy_items", not both)"},
        MalformedCase{R"({"applications": [{"pid": 1, "copy_items": [{"types": [{"type": 5}]}]}]})",
                      R"(applications[0].copy_items[0].types[0]: "type" must be a text)"},
        MalformedCase{R"({"applications": [{"pid": "501"}]})",
                      R"(applications[0]: "pid" must be a process id (an integer from 1 to 2147483647))"},
        MalformedCase{R"({"applications": [{"pid": 1}, {"pid": 1}]})",
                      "applications[1]: the pid 1 is already used by another application"},
        MalformedCase{R"({"applications": [{"pid": 1, "menu_bar": {"label": "m", "childern": []}}]})",
                      R"(applications[0].menu_bar: unknown key "childern")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "x", "frame": [0, 0, 1, 1]},
                                                                   {"label": "x", "frame": [0, 0, 1, 1]}]}]})",
                      R"(applications[0].windows[1]: the label "x" is already used at applications[0].windows[0])"},
        MalformedCase{R"({"applications": [{"pid": 1, "focused_element": "nowhere"}]})",
                      R"(applications[0]: "focused_element" names no element: "nowhere")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "attributes": {"AXFocusedUIElement": {"element": "ghost"}}}]}]})",
                      R"(applications[0].windows[0].attributes.AXFocusedUIElement: no element is labelled "ghost")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "attributes": {"AXTitleUIElement": "Name"}}]}]})",
                      R"(applications[0].windows[0].attributes: unknown attribute "AXTitleUIElement")"},
        MalformedCase{R"({"applications": [{"pid": 1, "settable": {"AXRole": {}, "AXFocusedd": {}}}]})",
                      R"(applications[0].settable: unknown attribute "AXFocusedd")"},
        MalformedCase{R"({"applications": [{"pid": 1, "actions": {"AXShowMenu": {"effect": "none"}}}]})",
                      R"(applications[0].actions: unknown action "AXShowMenu")"},
        MalformedCase{R"({"system_wide": {"attributes": {"axRole": "AXSystemWide"}}})",
                      R"(system_wide.attributes: unknown attribute "axRole")"},
        MalformedCase{R"({"happenings": [{"at": 1, "kind": "attribute", "element": "w", "name": "AXTitle",
                          "value": "x"}],
                          "applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1]}]}]})",
                      R"(happenings[0]: unknown attribute "AXTitle")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "attributes": {"AXRole": {"text": "a", "integer": 1}}}]}]})",
                      R"(applications[0].windows[0].attributes.AXRole: give at most one value besides "code")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "children": [{"label": "f", "text": "abc", "selection": [2, 2]}]}]}]})",
                      R"(applications[0].windows[0].children[0]: "selection" lies outside the text, which has 3 UTF-16 units)"},
        MalformedCase{R"({"applications": [{"pid": 1, "electron": true}]})",
                      R"(applications[0]: "electron" needs a "bundle_location")"},
        MalformedCase{R"({"frontmost": 999})", R"("frontmost" names no application: 999)"},
        MalformedCase{R"({"clipboard": {"items": [{"types": [{"type": "t", "hex": "abc"}]}]}})",
                      R"(clipboard.items[0].types[0]: "hex" must be hexadecimal digits, two for each byte)"},
        MalformedCase{R"({"keyboard": {"layouts": ["qwertz"]}})",
                      R"(keyboard.layouts[0]: no built-in layout is named "qwertz" (there are "us", "dvorak", "dvorak-qwerty-command", "without-v"))"},
        MalformedCase{R"({"keyboard": {"current": "dvorak"}})",
                      R"(keyboard: "current" names no layout in "layouts": "dvorak")"},
        MalformedCase{R"({"panels": [{"response": "yes"}]})", R"(panels[0]: "response" must be "ok" or "cancel")"},
        MalformedCase{R"({"happenings": [{"kind": "click"}]})",
                      R"(happenings[0]: give either "at" (seconds after the start) or "before_request" (a request number))"},
        MalformedCase{R"({"happenings": [{"at": 1, "kind": "click", "text": "a"}]})",
                      R"(happenings[0]: unknown key "text" for a "click" happening)"},
        MalformedCase{R"({"happenings": [{"at": -1, "kind": "key_press"}]})",
                      R"(happenings[0]: "at" must be a number of seconds, not negative)"},
        MalformedCase{R"({"happenings": [{"before_request": 1, "kind": "focus", "element": "ghost"}]})",
                      R"(happenings[0]: "element" names no element: "ghost")"},
        MalformedCase{R"({"happenings": [{"before_request": 1, "kind": "quit", "pid": 5}]})",
                      R"(happenings[0]: "pid" names no application: 5)"},
        MalformedCase{R"({"trusted": true, "trusted": false})", R"(the key "trusted" is given twice in one object)"},
        MalformedCase{R"({"input": {"pointer": [0, 0]}, "clipboard": {"items": [], "readable": true, "items": []}})",
                      R"(the key "items" is given twice in one object)"},
        // Names copied into a message keep their line breaks and quotes escaped.
        MalformedCase{R"({"trusted": true, "a\nb": 1})", R"(unknown key "a\nb")"},
        MalformedCase{R"({"x\"\r\u0001": 1})", R"(unknown key "x\"\r\u0001")"},
        MalformedCase{R"({"clipboard": {"items": [], "it\nems": []}})",
                      R"(clipboard: unknown key "it\nems")"},
        MalformedCase{R"({"a\nb": 1, "a\nb": 2})", R"(the key "a\nb" is given twice in one object)"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "x\ny", "frame": [0, 0, 1, 1]},
                                                                   {"label": "x\ny", "frame": [0, 0, 1, 1]}]}]})",
                      R"(applications[0].windows[1]: the label "x\ny" is already used at applications[0].windows[0])"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "attributes": {"AX\nRole": [1]}}]}]})",
                      R"(applications[0].windows[0].attributes: unknown attribute "AX\nRole")"},
        MalformedCase{R"({"applications": [{"pid": 1, "windows": [{"label": "w", "frame": [0, 0, 1, 1],
                          "settable": {"AX\nMain": {"effect": "fly"}}}]}]})",
                      R"(applications[0].windows[0].settable: unknown attribute "AX\nMain")"},
        MalformedCase{R"({"keyboard": {"layouts": ["dvo\nrak"]}})",
                      R"(keyboard.layouts[0]: no built-in layout is named "dvo\nrak" (there are "us", "dvorak", "dvorak-qwerty-command", "without-v"))"},
        MalformedCase{R"({"keyboard": {"layouts": [{"name": "n", "keys": {"9": {"plain": "v", "dead\n": true}}}]}})",
                      R"(keyboard.layouts[0].keys.9: unknown key "dead\n")"},
        MalformedCase{R"({"keyboard": {"current": "new\nlayout"}})",
                      R"(keyboard: "current" names no layout in "layouts": "new\nlayout")"},
        MalformedCase{R"({"applications": [{"pid": 1, "focused_window": "main\r\nwindow"}]})",
                      R"(applications[0]: "focused_window" names no element: "main\r\nwindow")"},
        // A tree deeper than the limit is refused at its top, however deep it goes.
        MalformedCase{chainScenario(elementDepthLimit + 1),
                      "applications[0].windows[0]: the element tree is deeper than 1000 levels"},
        MalformedCase{chainScenario(elementDepthLimit + 1, "menu_bar"),
                      "applications[0].menu_bar: the element tree is deeper than 1000 levels"},
        MalformedCase{chainScenario(30000), "applications[0].windows[0]: the element tree is deeper than 1000 levels"}));

TEST(LoadScenario, NonJsonIsRefusedWithItsPosition) {
    auto problem = loadScenarioText("{\"trusted\": true,\n}");
    ASSERT_TRUE(problem.has_value());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the message is the JSON parser's own wording and is left open.
    EXPECT_EQ(problem->rfind("not valid JSON: parse error at line 2, column 1", 0), 0u) << *problem;
}

}  // namespace
}  // namespace bridge::sim
