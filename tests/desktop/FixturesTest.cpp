// The fixture applications: each shows its window under its application id,
// answers on its command channel and appears on the accessibility bus with the
// shape the bridge's tests count on.
#include <gtest/gtest.h>

#include "Probes.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bridge::testing {
namespace {

using nlohmann::json;

// Runs the fixture applications as real processes and looks at them from outside, through X window
// properties, the accessibility bus and the clipboard, and from inside through the state they
// report on their command channel. One parameterized suite puts the rows of a table through the
// same checks, and the tests after it try single behaviours such as copying, typing and late page
// building. A test asserts ready() before it asks for anything else. What another process changes
// in its own time is polled with eventually(), while an answer on the channel is compared at once.
// The clipboard, the input focus and the accessibility flag belong to the desktop, not to one
// application.
struct FixtureCase {
    const char* executable;
    const char* applicationId;
    const char* title;
    std::set<std::string> fields;
    // Held as json so that a name and null can both be compared directly with the state's "focus".
    json focus;  // the named widget focused at start, or null
};

// The field sets are compared whole, so a fixture that gains a field fails here just as one that
// loses a field does. The last part of the application id also becomes the test's name and has to
// stay unique.
const FixtureCase fixtureCases[] = {
    {"fixture-editor", "app.lyrlyr.fixtureeditor", "Fixture Editor", {"text", "entry"}, "text"},
    {"fixture-composer", "app.lyrlyr.fixturecomposer", "Fixture Composer", {"composer"}, "messages"},
    {"fixture-ambiguous", "app.lyrlyr.fixtureambiguous", "Fixture Ambiguous", {"composer", "composer2"}, "messages"},
    {"fixture-opaque", "app.lyrlyr.fixtureopaque", "Fixture Opaque", {"canvas"}, "canvas"},
    {"fixture-sketch", "app.lyrlyr.fixturesketch", "Fixture Sketch", {"sketch"}, "sketch"},
    // Its page is built only once accessibility is switched on.
    {"browser/fixture-browser", "app.lyrlyr.fixturebrowser", "Fixture Browser", {}, nullptr},
};

class EachFixture : public ::testing::TestWithParam<FixtureCase> {};

// A state without "fields" gives the empty set, the same as one with an empty object.
std::set<std::string> fieldNames(const json& state) {
    std::set<std::string> names;
    // The object is copied into a local because items() refers to it during the loop; a temporary
    // would be gone by then.
    const json fields = state.value("fields", json::object());
    for (const auto& [name, field] : fields.items()) names.insert(name);
    return names;
}

TEST_P(EachFixture, ShowsItsWindowUnderItsIdAnswersAndAppearsOnTheAccessibilityBus) {
    const FixtureCase& fixture = GetParam();
    FixtureApp app(fixture.executable);
    ASSERT_TRUE(app.ready());
    // The reported pid must be the one the test holds, since the window property and the bus are
    // both matched against app.pid() below.
    EXPECT_EQ(app.readyLine()["pid"], app.pid());
    EXPECT_EQ(app.readyLine()["application_id"], fixture.applicationId);

    XConnection x;
    ASSERT_NE(x.display, nullptr);
    const Window window = app.window();
    // The window manager updates _NET_CLIENT_LIST in its own time, so the list is polled rather
    // than read once.
    ASSERT_TRUE(eventually([&] {
        const auto clients = x.clientList();
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    })) << "the window manager does not list the window";
    // An unset property, or one of another type, reads as an empty list, which fails the
    // comparison with this single number.
    EXPECT_EQ(x.numbers(window, "_NET_WM_PID", XA_CARDINAL), std::vector<unsigned long>{unsigned(app.pid())});
    // An unset property is an empty optional, which is unequal to any string, so it fails here
    // without being dereferenced.
    EXPECT_EQ(x.text(window, "_GTK_APPLICATION_ID"), fixture.applicationId);
    EXPECT_EQ(x.instanceName(window), fixture.applicationId);
    EXPECT_EQ(x.text(window, "_NET_WM_NAME"), fixture.title);

    const json state = app.state();
    EXPECT_EQ(fieldNames(state), fixture.fields) << state;
    EXPECT_EQ(state["focus"], fixture.focus) << state;

    const json tree = accessibleTree(app.pid());
    // Both a null tree and output that could not be parsed are no objects. Stopping here keeps the
    // member reads below valid.
    ASSERT_TRUE(tree.is_object()) << "not on the accessibility bus";
    EXPECT_EQ(tree["name"], fixture.applicationId);
    const auto frames = nodesWithRole(tree, "frame");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["name"], fixture.title);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EachFixture, ::testing::ValuesIn(fixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.applicationId;
                             // "app.lyrlyr.fixtureeditor" gives "fixtureeditor". The executable
                             // would not do as a name, because GoogleTest does not accept "-" or
                             // "/" there.
                             return name.substr(name.rfind('.') + 1);
                         });

TEST(Fixture, ChannelRefusesWhatItCannotDoAndGoesOn) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    EXPECT_EQ(editor.ask({{"do", "fly"}}), json({{"error", "unknown command"}}));
    // From here to the negative start only the presence of an error counts, not its wording: an
    // unknown field, a number as text, an item that is no object, a selection starting at -1.
    EXPECT_TRUE(editor.ask({{"do", "select"}, {"field", "nowhere"}, {"start", 0}, {"length", 1}}).contains("error"));
    EXPECT_TRUE(editor.ask({{"do", "set_text"}, {"text", 5}}).contains("error"));
    EXPECT_TRUE(editor.ask({{"do", "offer"}, {"items", json::array({1})}}).contains("error"));
    EXPECT_TRUE(editor.ask({{"do", "select"}, {"start", -1}, {"length", 2}}).contains("error"));
    // A valid command after five refused ones shows that the channel still answers and that
    // commands still take effect.
    EXPECT_EQ(editor.ask({{"do", "set_text"}, {"text", "still here"}}), json({{"ok", true}}));
    EXPECT_EQ(editor.state()["text"], "still here");
}

TEST(Fixture, EditorReportsTextAndSelectionInCharactersAndCopiesForOtherApplications) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"text", "naïve café ☕ day"}}), json({{"ok", true}}));
    // Counted in characters, "naïve " is 6 long and "café ☕" is 6. In UTF-8 bytes the same
    // selection would start at 7 and be 9 long, so a mix-up of units shows.
    ASSERT_EQ(editor.ask({{"do", "select"}, {"start", 6}, {"length", 6}}), json({{"ok", true}}));
    json state = editor.state();
    EXPECT_EQ(state["text"], "naïve café ☕ day");
    EXPECT_EQ(state["selection"], json::array({6, 6}));
    EXPECT_EQ(state["fields"]["entry"]["text"], "");

    ASSERT_EQ(editor.ask({{"do", "copy"}}), json({{"ok", true}}));
    EXPECT_EQ(xclipOutput("UTF8_STRING"), "café ☕");
    const json targets = editor.ask({{"do", "targets"}})["targets"];
    for (const char* target : {"UTF8_STRING", "GTK_TEXT_BUFFER_CONTENTS", "SAVE_TARGETS"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end()) << target << " in " << targets;

    // The entry is a field of its own.
    ASSERT_EQ(editor.ask({{"do", "focus"}, {"field", "entry"}}), json({{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "entry"}, {"text", "one line"}}), json({{"ok", true}}));
    state = editor.state();
    EXPECT_EQ(state["focus"], "entry");
    // The top-level "text" and "selection" follow the focus, while "fields" keeps reporting both
    // widgets.
    EXPECT_EQ(state["text"], "one line");
    // "one line" has 8 characters: the caret stands behind the last one and nothing is selected.
    EXPECT_EQ(state["selection"], json::array({8, 0}));
    EXPECT_EQ(state["fields"]["text"]["text"], "naïve café ☕ day");
}

TEST(Fixture, EditorsCopyItemShowsControlCOnTheAccessibilityBus) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    const json tree = accessibleTree(editor.pid());
    std::optional<json> copy;
    for (const json& item : nodesWithRole(tree, "menu item"))
        if (item["name"] == "Copy") copy = item;
    ASSERT_TRUE(copy) << tree;
    // GTK writes "mnemonic;menu path;accelerator", Control as <Primary>.
    const std::string binding = copy->value("key_binding", "");
    // Without any ";" rfind gives npos, and npos + 1 wraps to 0, so the whole string is compared
    // and a missing binding fails.
    EXPECT_EQ(binding.substr(binding.rfind(';') + 1), "<Primary>c") << binding;
}

TEST(Fixture, OffersExactBytesOnTheClipboardAndNoticesAnotherOwner) {
    FixtureApp composer("fixture-composer");
    ASSERT_TRUE(composer.ready());
    // The length is given because the bytes contain NULs; without it the string would end after
    // the first 8 of its 16 bytes.
    const std::string image("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    ASSERT_EQ(composer.ask({{"do", "offer"},
                            {"items", json::array({{{"target", "UTF8_STRING"}, {"data", "b2ZmZXJlZA=="}},
                                                   {{"target", "image/png"}, {"data", "iVBORw0KGgoAAAANSUhEUg=="}}})}}),
              json({{"ok", true}}));
    EXPECT_EQ(xclipOutput("UTF8_STRING"), "offered");
    EXPECT_EQ(xclipOutput("image/png"), image);
    EXPECT_TRUE(composer.state()["owns_clipboard"]);

    XclipOwner other("from another client");
    // The composer learns that it lost the clipboard from an X event, which may arrive after the
    // new owner is up.
    ASSERT_TRUE(eventually([&] { return composer.state()["owns_clipboard"] == false; }));
    EXPECT_EQ(composer.ask({{"do", "clipboard"}}), json({{"clipboard", "from another client"}}));
}

// Text areas shaped like a composer: editable, multi-line, across the lower half
// of the window and wider than a quarter of it.
std::size_t composerShapedAreas(const json& tree) {
    const auto frames = nodesWithRole(tree, "frame");
    // With no single frame there is nothing to measure against. A null tree ends here too, as it
    // has no nodes.
    if (frames.size() != 1) return 0;
    const json& frame = frames[0]["extents"];
    const double top = frame[1], width = frame[2], height = frame[3];
    std::size_t count = 0;
    for (const json& node : nodesWithRole(tree, "text")) {
        if (!hasState(node, "editable") || !hasState(node, "multi-line") || !node.contains("extents")) continue;
        const json& box = node["extents"];
        const double middle = box[1].get<double>() + box[3].get<double>() / 2;
        // For a frame at top 100, 800 wide and 600 high, the area's middle must lie below 400 and
        // its width exceed 200. An area at 500 with height 80 has its middle at 540 and passes the
        // first test.
        if (middle > top + height / 2 && box[2].get<double>() > width / 4) ++count;
    }
    return count;
}

TEST(Fixture, ChatWindowsShowOneTwoOrNoComposerShapedTextArea) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"fixture-composer", 1}, {"fixture-ambiguous", 2}, {"fixture-opaque", 0}};
    for (const auto& [executable, composers] : cases) {
        FixtureApp app(executable);
        ASSERT_TRUE(app.ready()) << executable;
        EXPECT_EQ(composerShapedAreas(accessibleTree(app.pid())), composers) << executable;
    }
}

// Presses the keys in the given order and releases them in reverse, so for Control and V the
// modifier is down for the whole stroke. The closing flush is needed because Xlib buffers requests
// and nothing else here would send them.
void pressKeys(Display* display, std::initializer_list<KeySym> chord) {
    std::vector<KeyCode> codes;
    for (KeySym symbol : chord) codes.push_back(XKeysymToKeycode(display, symbol));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XFlush(display);
}

TEST(Fixture, OpaqueComposerTakesKeysAndPastesButShowsNoTextOnTheBus) {
    FixtureApp opaque("fixture-opaque");
    ASSERT_TRUE(opaque.ready());
    // Simulated keys go to whichever window has the focus, so the fixture must be in front before
    // the first one.
    ASSERT_TRUE(opaque.bringToFront());
    XConnection x;
    pressKeys(x.display, {XK_h});
    pressKeys(x.display, {XK_i});
    {
        // On X11 the owner serves the clipboard's data on request, so it has to live until the
        // paste has been seen in the fixture's state.
        XclipOwner clipboard(" there");
        ASSERT_TRUE(eventually([] { return xclipOutput("UTF8_STRING") == " there"; }));
        pressKeys(x.display, {XK_Control_L, XK_v});
        EXPECT_TRUE(eventually([&] { return opaque.state()["text"] == "hi there"; })) << opaque.state();
    }
    EXPECT_EQ(opaque.state()["focus"], "canvas");

    const json tree = accessibleTree(opaque.pid());
    ASSERT_TRUE(tree.is_object());
    for (const json& node : tree["nodes"]) {
        EXPECT_FALSE(hasState(node, "editable")) << node;
        EXPECT_EQ(node.value("text", "").find("hi"), std::string::npos) << node;
    }
}

// Leaves the desktop's accessibility flag off, as it was, whatever the test did.
struct AccessibilityFlagReset {
    // Runs also when a failed ASSERT returns early from the test.
    ~AccessibilityFlagReset() { setAccessibilityEnabled(false); }
};

TEST(Fixture, BrowserBuildsItsPageOnlyOnceAccessibilityIsSwitchedOn) {
    AccessibilityFlagReset reset;
    ASSERT_TRUE(setAccessibilityEnabled(false));
    FixtureApp browser("browser/fixture-browser", {"--delay-ms=50"});
    ASSERT_TRUE(browser.ready());
    const json before = accessibleTree(browser.pid());
    // Without this check a missing tree would also count as one without text nodes.
    ASSERT_TRUE(before.is_object());
    EXPECT_TRUE(nodesWithRole(before, "text").empty()) << before;
    EXPECT_EQ(browser.state()["focus"], nullptr);

    ASSERT_TRUE(setAccessibilityEnabled(true));
    // The focus on "input" is the sign that the page has been built, so the tree is read only
    // after it.
    ASSERT_TRUE(eventually([&] { return browser.state()["focus"] == "input"; })) << browser.state();
    const json after = accessibleTree(browser.pid());
    std::size_t multiLine = 0;
    for (const json& text : nodesWithRole(after, "text"))
        if (hasState(text, "editable") && hasState(text, "multi-line")) ++multiLine;
    EXPECT_EQ(multiLine, 1u) << after;

    // Switched off again, the page stays, as a browser's does.
    ASSERT_TRUE(setAccessibilityEnabled(false));
    EXPECT_EQ(fieldNames(browser.state()), (std::set<std::string>{"input", "address"}));
}

}  // namespace
}  // namespace bridge::testing
