// Target capture on the simulated desktop: which element and mode are chosen,
// what the description holds, what is registered and in which order, and the
// wait for an Electron application's tree on the simulated clock.
#include "capture/Target.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accessibility/Electron.h"
#include "support/ClipboardItems.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using platform::Attribute;

// Number 501 is also spelled out in the expected call strings such as "set app:501
// AXManualAccessibility true", so the two must change together. The second process matters only
// where another application comes to the front during a wait.
constexpr platform::ProcessId appPid = 501;
constexpr platform::ProcessId otherPid = 601;

// One application in front, with a window (number 3) that may hold a group,
// a message composer (a wide text area in its lower half) and a single-line
// field in its upper half, and a Copy item that copies `copyText`.
struct World {
    // Minus one marks a node that was not built. The composer keeps it when addApplication is
    // called with withComposer false, so such a world must not be asked to focus the composer.
    sim::NodeId window = -1;
    sim::NodeId group = -1;
    sim::NodeId composer = -1;
    sim::NodeId field = -1;
    sim::NodeId copyItem = -1;
};

// These four members are expected in every description of a running application, whatever the
// outcome. The name is fixed because addApplication gives its application the same "App"; an
// application without a bundle identifier is described with an empty string.
Json base(std::string bundle, std::string mode) {
    return {{"pid", appPid}, {"bundle", bundle}, {"name", "App"}, {"target_mode", mode}};
}

// The description is taken by value, so shared constants such as searchMembers stay untouched. A
// key present in both takes the value from members. Calls nest: the inner one adds selection keys
// to the element's members, the outer one adds the result to the base.
Json with(Json description, const Json& members) {
    description.update(members);
    return description;
}

// Members are public because the arrange functions in the case tables are plain lambdas that
// receive the fixture by reference. The usual order is addApplication, then focus or copies, then
// capture, and only then token and record.
class Capture : public DesktopTest {
public:
    // The registered elements are kept outside the fixture and would carry over from one test to
    // the next. Tests count them exactly, so the store is emptied on both sides of each test.
    void SetUp() override {
        DesktopTest::SetUp();
        capturedElements().clear();
    }
    void TearDown() override { capturedElements().clear(); }

    // Builds the whole world and brings the application to the front, but gives no element the
    // focus; a case chooses that itself. Passing no bundle leaves the identifier absent, which
    // differs from an empty one.
    World addApplication(std::optional<std::string> bundle, bool withComposer = true) {
        sim::Application app;
        app.pid = appPid;
        app.bundleIdentifier = std::move(bundle);
        app.localizedName = "App";
        sim::addApplication(app);
        World built;
        built.window = sim::addWindow(appPid, "window", {{0, 0}, {1000, 800}}, 3);
        // The group has neither a text value nor a selected range, so it serves as a focus that
        // cannot be edited. Descriptions of it therefore carry no offset or length.
        built.group = sim::addNode(appPid, "group", built.window);
        sim::setValue(built.group, Attribute::role, std::string("AXGroup"));
        if (withComposer)
            built.composer = sim::addTextField(appPid, built.window, "composer", "AXTextArea", "draft", {5, 0},
                                               {{100, 600}, {800, 100}});
        // The range {0, 4} over "find me" selects "find", which is where the expected selection,
        // offset 0 and length 4 come from. Its frame spans 20 to 50 in a window 800 high, so a
        // search for a composer must not settle on it.
        built.field = sim::addTextField(appPid, built.window, "search", "AXTextField", "find me", {0, 4},
                                        {{100, 20}, {300, 30}});
        sim::setValue(built.field, Attribute::identifier, std::string("search"));
        addMenuBar(appPid, menu("bar", {menu("Edit", {commandItem("Copy")})}));
        // The lookup by label works only once the menu bar has been added.
        built.copyItem = labelled("Copy");
        // The press succeeds and copies with no delay. What it copies is the application's
        // copyText, which stays unset until a test calls copies, so by default a successful press
        // delivers no text.
        sim::desktop().nodes[built.copyItem].actions[platform::Action::press] =
            sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0};
        sim::setFrontmost(appPid);
        // The fixture keeps its own copy because focus and the arrange functions read the window
        // and element ids from there. Calling focus before this point would pass the unset window
        // id.
        world = built;
        return built;
    }

    // Passing nullopt leaves the application without a focused element while its window is still
    // named.
    void focus(std::optional<sim::NodeId> element) { sim::focus(appPid, world.window, element); }
    void copies(std::optional<std::string> text) { sim::application(appPid)->copyText = std::move(text); }

    // Runs the capture and moves the token out of the description into the fixture, so that the
    // remaining members can be compared as a whole with a fixed expectation. The token is reset
    // first; otherwise one from an earlier call would make a capture that registered nothing look
    // registered.
    Json capture(bool selection, TargetFlags flags, Options options = {}) {
        Json description = target(selection, flags, options);
        token.reset();
        if (description.contains("captureToken")) {
            token = description["captureToken"].get<std::string>();
            description.erase("captureToken");
        }
        return description;
    }

    // Needs a token from the latest capture, so assert that it is there first. A token that is not
    // in the store makes at() throw instead of adding an empty record.
    const CapturedTarget& record() const { return capturedElements().at(*token); }

    World world;
    std::optional<std::string> token;
};

// The two sets of flags differ only in capture; the others keep their defaults. Cases that switch
// off allowCopy or discover write out their own flags.
const TargetFlags describeOnly{.capture = false};
const TargetFlags captureAll{.capture = true};

// The bundle identifier decides which rules apply. In the table below, the first gets "focused" or
// "unavailable", the second can also get "composer", the third falls back to "window_paste" when
// no composer is found, and the fourth does so only when verifySelection is set.
const std::string editorBundle = "com.example.editor";
const std::string chatBundle = "app.lyrlyr.fixturecomposer";
const std::string weChat = "com.tencent.xinWeChat";
const std::string opaque = "app.lyrlyr.fixtureopaque";

// The rules for choosing the target, one world each.
struct ChoiceCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string name;
    // Runs inside the test body, after SetUp. The table itself is built before main, when there is
    // no prepared desktop to put a world on.
    std::function<void(Capture&)> arrange;
    bool selection;
    TargetFlags flags;
    Options options;
    Json expected;                   // the description without its token
    std::optional<std::string> target;  // the label of the registered element
};

// GoogleTest finds this overload by argument type and prints the name in failures; without it the
// struct would be shown as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

// The offset 5 and length 0 are the caret behind the five letters of "draft". The identifier is
// empty because addApplication sets one only on the search field.
const Json composerMembers = {{"role", "AXTextArea"}, {"identifier", ""}, {"window", 3}, {"offset", 5}, {"length", 0}};
const Json searchMembers = {
    {"role", "AXTextField"}, {"identifier", "search"}, {"window", 3}, {"offset", 0}, {"length", 4}};
// A window has no selected range, so offset and length are absent rather than zero. The same holds
// for the group.
const Json windowMembers = {{"role", "AXWindow"}, {"identifier", ""}, {"window", 3}};
const Json groupMembers = {{"role", "AXGroup"}, {"identifier", ""}, {"window", 3}};

// Objects in one source file are initialised from top to bottom, so this table must stay below the
// flags, bundle identifiers and member sets that it copies.
const std::vector<ChoiceCase> choiceCases = {
    {"FocusedFieldIsDescribedWithoutRegistering",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(c.world.field); }, false, describeOnly, {},
     with(base(editorBundle, "focused"), searchMembers), std::nullopt},
    {"SelectedTextThroughAccessibility",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(c.world.field); }, true, captureAll, {},
     with(base(editorBundle, "focused"),
                   with(searchMembers, {{"selection", "find"}, {"selection_source", "accessibility"}})),
     "search"},
    {"SelectedTextThroughTheCopyCommand",
     [](Capture& c) {
         c.addApplication(editorBundle);
         c.focus(c.world.field);
         sim::setValue(c.world.field, Attribute::selectedText, std::string());
         c.copies("find");
     },
     true, captureAll, {},
     with(base(editorBundle, "focused"),
                   with(searchMembers, {{"selection", "find"}, {"selection_source", "copy"}})),
     "search"},
    {"UnreadableSelectionOfNonZeroLengthIsAnError",
     [](Capture& c) {
         c.addApplication(editorBundle);
         c.focus(c.world.field);
         // The copies call is missing here on purpose: the press succeeds but delivers nothing.
         // With a range of length 4 the answer must be selection_error, not a silent absence of a
         // selection.
         sim::setValue(c.world.field, Attribute::selectedText, std::string());
     },
     true, captureAll, {}, with(base(editorBundle, "focused"), with(searchMembers, {{"selection_error", true}})),
     "search"},
    {"EmptyCopiedTextOverANonZeroRangeIsAnError",
     [](Capture& c) {
         c.addApplication(editorBundle);
         c.focus(c.world.field);
         sim::setValue(c.world.field, Attribute::selectedText, std::string());
         // An empty copy cannot be right for a range of length 4, so it counts as an error.
         // Without any focus there is no range to contradict it, and a later case expects only the
         // plain failure.
         c.copies("");
     },
     true, captureAll, {}, with(base(editorBundle, "focused"), with(searchMembers, {{"selection_error", true}})),
     "search"},
    {"WithoutCopyAllowedTheMenuIsNotTried",
     [](Capture& c) {
         c.addApplication(editorBundle);
         c.focus(c.world.field);
         sim::setValue(c.world.field, Attribute::selectedText, std::string());
         c.copies("find");
     },
     true, TargetFlags{.capture = true, .allowCopy = false}, {},
     with(base(editorBundle, "focused"), with(searchMembers, {{"selection_error", true}})), "search"},
    {"NonEditableFocusOfAnOrdinaryApplicationIsTheTarget",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(c.world.group); }, false, captureAll, {},
     with(base(editorBundle, "focused"), groupMembers), "group"},
    {"OrdinaryApplicationWithoutFocusHasNoTarget",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(std::nullopt); }, true, captureAll, {},
     with(base(editorBundle, "unavailable"), {{"capture_reason", "focused_element_unavailable"}}),
     std::nullopt},
    {"CopiedTextWithoutAnyFocusIsReportedBesideTheFailure",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(std::nullopt); c.copies("abc"); }, true, captureAll, {},
     with(base(editorBundle, "unavailable"),
          {{"capture_reason", "focused_element_unavailable"}, {"selection", "abc"}, {"selection_source", "copy"}}),
     std::nullopt},
    {"EmptyCopiedTextWithoutAnyFocusIsThePlainFailure",
     [](Capture& c) { c.addApplication(editorBundle); c.focus(std::nullopt); c.copies(""); }, true, captureAll, {},
     with(base(editorBundle, "unavailable"), {{"capture_reason", "focused_element_unavailable"}}),
     std::nullopt},
    {"TooLongCopiedTextWithoutAnyFocusIsAnError",
     [](Capture& c) {
         c.addApplication(editorBundle);
         c.focus(std::nullopt);
         // Each x is one byte, so the text exceeds the limit by exactly one. The error is reported
         // beside the capture reason, and no shortened text is given.
         c.copies(std::string(selectionByteLimit + 1, 'x'));
     },
     true, captureAll, {},
     with(base(editorBundle, "unavailable"),
          {{"capture_reason", "focused_element_unavailable"}, {"selection_error", true}}),
     std::nullopt},
    {"ComposerApplicationsEditableFocusIsTheComposerWithoutSelectionKeys",
     [](Capture& c) { c.addApplication(chatBundle); c.focus(c.world.composer); }, true, captureAll, {},
     with(base(chatBundle, "composer"), composerMembers), "composer"},
    {"ComposerApplicationsSelectedTextMakesItFocused",
     [](Capture& c) { c.addApplication(chatBundle); c.focus(c.world.field); }, true, captureAll, {},
     with(base(chatBundle, "focused"),
                   with(searchMembers, {{"selection", "find"}, {"selection_source", "accessibility"}})),
     "search"},
    {"NonEditableFocusInAChatLeadsToTheComposerSearch",
     [](Capture& c) { c.addApplication(chatBundle); c.focus(c.world.group); }, false, captureAll, {},
     with(base(chatBundle, "composer"), composerMembers), "composer"},
    {"NonEditableFocusInAChatWithoutAComposerHasNoTarget",
     [](Capture& c) { c.addApplication(chatBundle, false); c.focus(c.world.group); }, false, captureAll, {},
     with(base(chatBundle, "unavailable"), {{"capture_reason", "focused_element_unavailable"}}),
     std::nullopt},
    {"WithoutDiscoveryANonEditableChatFocusHasNoTarget",
     [](Capture& c) { c.addApplication(chatBundle); c.focus(c.world.group); }, false,
     TargetFlags{.capture = true, .discover = false}, {},
     with(base(chatBundle, "unavailable"), {{"capture_reason", "focused_element_unavailable"}}),
     std::nullopt},
    {"ChatWithoutFocusFindsItsComposer",
     [](Capture& c) { c.addApplication(weChat); c.focus(std::nullopt); }, true, captureAll, {},
     with(base(weChat, "composer"), composerMembers), "composer"},
    {"WindowPasteChatWithoutComposerPastesIntoTheWindow",
     [](Capture& c) { c.addApplication(weChat, false); c.focus(std::nullopt); }, true, captureAll, {},
     with(base(weChat, "window_paste"), windowMembers), "window"},
    {"OtherChatWithoutComposerOrFocusHasNoTarget",
     [](Capture& c) { c.addApplication(chatBundle, false); c.focus(std::nullopt); }, false, captureAll, {},
     with(base(chatBundle, "unavailable"), {{"capture_reason", "focused_element_unavailable"}}),
     std::nullopt},
    {"WithoutDiscoveryAChatWithoutFocusPastesIntoTheWindow",
     [](Capture& c) { c.addApplication(weChat); c.focus(std::nullopt); }, false,
     TargetFlags{.capture = true, .discover = false}, {},
     with(base(weChat, "window_paste"), windowMembers), "window"},
    {"OpaqueFixtureFocusIsUsedNormally",
     [](Capture& c) { c.addApplication(opaque); c.focus(c.world.composer); }, true, captureAll, {},
     with(base(opaque, "composer"), composerMembers), "composer"},
    {"OpaqueFixtureUnderVerificationPastesIntoTheWindow",
     [](Capture& c) { c.addApplication(opaque); c.focus(c.world.composer); }, true, captureAll,
     Options{.verifySelection = true}, with(base(opaque, "window_paste"), windowMembers),
     "window"},
    {"ApplicationWithoutBundleIdentifierIsNoChat",
     [](Capture& c) { c.addApplication(std::nullopt, false); c.focus(std::nullopt); }, false, captureAll, {},
     with(base("", "unavailable"), {{"capture_reason", "focused_element_unavailable"}}), std::nullopt},
};

class CaptureChoice : public Capture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CaptureChoice, DescribesTheChosenTargetAndRegistersIt) {
    const ChoiceCase& c = GetParam();
    c.arrange(*this);

    EXPECT_EQ(capture(c.selection, c.flags, c.options), c.expected);

    // Nothing may be registered in two situations: no target was found, or the flags ask for a
    // description only. The early return also keeps record() from being reached without a token.
    if (!c.target || !c.flags.capture) {
        EXPECT_FALSE(token);
        EXPECT_TRUE(capturedElements().empty());
        return;
    }
    ASSERT_TRUE(token);
    EXPECT_EQ(capturedElements().size(), 1u);
    // The registered handle and the one made here are separate, so they are compared by the
    // element they refer to. The expected element is looked up by its label in the world that
    // arrange built.
    EXPECT_TRUE(platform::sameElement(record().element, sim::handleTo(labelled(*c.target))));
    ASSERT_TRUE(record().window);
    EXPECT_TRUE(platform::sameElement(*record().window, sim::handleTo(world.window)));
    // The mode is stored in the record and also written into the description; the two must agree.
    EXPECT_EQ(targetModeName(record().mode), c.expected["target_mode"].get<std::string>());
    EXPECT_EQ(record().bundle, sim::application(appPid)->bundleIdentifier);
    // A text input has a snapshot; a window or a group has none.
    const bool textInput = *c.target == "composer" || *c.target == "search";
    EXPECT_EQ(record().snapshot.has_value(), textInput);
}

INSTANTIATE_TEST_SUITE_P(Rules, CaptureChoice, ::testing::ValuesIn(choiceCases),
                         [](const auto& info) { return info.param.name; });

// No application is added, so even the process id and the target mode are absent, unlike a failure
// with an application in front.
TEST_F(Capture, NothingInFrontIsTheEmptyDescription) {
    EXPECT_EQ(capture(true, captureAll), Json::object());
}

TEST_F(Capture, WithoutPermissionOnlyTheApplicationIsDescribed) {
    addApplication(editorBundle);
    focus(world.field);
    // The focus is set up properly beforehand, so the lost permission alone accounts for the
    // failure. The process id, bundle and name are still expected, as they do not depend on the
    // element.
    sim::desktop().trusted = false;
    EXPECT_EQ(capture(true, captureAll),
              with(base(editorBundle, "unavailable"), {{"capture_reason", "accessibility_unavailable"}}));
    EXPECT_TRUE(capturedElements().empty());
}

TEST_F(Capture, UnreadableMembersAreEmptyOrLeftOut) {
    addApplication(editorBundle);
    focus(world.group);
    // Each of the next four lines spoils one member in its own way. A failing role and an
    // identifier of the wrong type both become empty strings, a window number that is text becomes
    // 0, and a range of the wrong type leaves out offset and length together.
    sim::setAttribute(world.group, Attribute::role, failing());
    sim::setValue(world.group, Attribute::identifier, std::int64_t{4});
    sim::setValue(world.window, Attribute::windowNumber, std::string("three"));
    sim::setValue(world.group, Attribute::selectedTextRange, std::string("not a range"));
    EXPECT_EQ(capture(false, describeOnly),
              with(base(editorBundle, "focused"), {{"role", ""}, {"identifier", ""}, {"window", 0}}));

    // Now the window itself cannot be read, and the "window" member disappears. A value of 0 means
    // that there is a window whose number is unreadable.
    sim::setAttribute(sim::application(appPid)->root, Attribute::focusedWindow, failing());
    EXPECT_EQ(capture(false, describeOnly), with(base(editorBundle, "focused"), {{"role", ""}, {"identifier", ""}}));
}

TEST_F(Capture, SelectionOfExactlyTheLimitIsAnsweredOneByteMoreIsNot) {
    addApplication(editorBundle);
    focus(world.field);
    // Three-byte characters end exactly at the limit; one more leading
    // letter pushes the last of them across it.
    std::string euros;
    // Gives 6666 * 3 = 19998 bytes; the two letters of "ab" bring it to 20000. The assertion below
    // stops the test if the limit changes, as count and prefix would then have to be chosen anew.
    for (int i = 0; i < 6666; ++i) euros += "\xE2\x82\xAC";
    const std::string atLimit = "ab" + euros;
    ASSERT_EQ(atLimit.size(), selectionByteLimit);
    sim::setValue(world.field, Attribute::selectedText, atLimit);
    EXPECT_EQ(capture(true, captureAll)["selection"], atLimit);

    // One letter more makes 20001 bytes, with the limit falling inside the last character. The
    // whole selection is refused instead of being cut, so no broken character can be returned.
    sim::setValue(world.field, Attribute::selectedText, "abc" + euros);
    Json tooLong = capture(true, captureAll);
    EXPECT_EQ(tooLong["selection_error"], true);
    EXPECT_FALSE(tooLong.contains("selection"));
    EXPECT_FALSE(tooLong.contains("selection_source"));
}

// Registration reads the input counters, then the field's snapshot; the
// description is read after it.
TEST_F(Capture, RegistersCountersThenSnapshotThenDescribes) {
    addApplication(editorBundle);
    focus(world.field);
    // The three mouse counters are added in 32 bits: 4294967295 + 2 + 1 is 4294967298, which wraps
    // to 2. Key presses are kept apart, in their own count.
    sim::desktop().counters[platform::EventType::leftMouseDown] = 4294967295u;
    sim::desktop().counters[platform::EventType::rightMouseDown] = 2;
    sim::desktop().counters[platform::EventType::otherMouseDown] = 1;
    sim::desktop().counters[platform::EventType::keyDown] = 9;
    markCalls();

    // No selection is requested, so reading the selected text plays no part in the expected order.
    capture(false, captureAll);

    EXPECT_EQ(record().mouseCount, 2u);  // wrapped
    EXPECT_EQ(record().keyCount, 9u);
    // The first four entries are the counters, the next three the snapshot, and the rest the
    // description, which is why role and range occur twice. With the counters read first, a click
    // that arrives during the snapshot is not yet in the stored count and can be noticed later.
    EXPECT_TRUE(calledInOrder(calls(), {"counter 1", "counter 3", "counter 25", "counter 10",
                                                     "read search AXRole", "read search AXValue",
                                                     "read search AXSelectedTextRange", "read search AXRole",
                                                     "read search AXIdentifier", "read window AXWindowNumber",
                                                     "read search AXSelectedTextRange"}))
        << ::testing::PrintToString(calls());
}

TEST_F(Capture, FifthCaptureLeavesOnlyItsOwnToken) {
    addApplication(editorBundle);
    focus(world.field);
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) {
        capture(true, captureAll);
        ASSERT_TRUE(token);
        tokens.push_back(*token);
    }
    // Only the state after the fifth capture is checked; how many records exist between captures
    // is left open here.
    EXPECT_EQ(capturedElements().size(), 1u);
    EXPECT_EQ(capturedElements().count(tokens.back()), 1u);
    // This also catches handles left behind by the four earlier records or by the captures' own
    // lookups, which the size of the store would not show.
    EXPECT_EQ(liveHandles(), 2);  // the fifth record's field and window
}

// A chat application that shows no editable focus until asked for its
// accessibility tree; asked whatever the flags.
TEST_F(Capture, ChatWithoutEditableFocusIsAskedForItsTreeFirst) {
    addApplication(chatBundle);
    focus(world.composer);
    auto& root = sim::desktop().nodes[sim::application(appPid)->root];
    // With the tree hidden, the composer's focus set above does not show until a switch reveals
    // it.
    sim::application(appPid)->treeHidden = true;
    // Only the second switch takes effect in this world, and with no delay, so the composer is
    // found without any waiting. The expected calls show that the first switch is tried before it
    // and that the focus is read after both.
    root.settable[Attribute::enhancedUserInterface] = sim::Settable{platform::axSuccess, sim::SetEffect::revealTree, 0};
    markCalls();

    EXPECT_EQ(capture(false, describeOnly), with(base(chatBundle, "composer"), composerMembers));
    EXPECT_TRUE(calledInOrder(calls(), {"set app:501 AXManualAccessibility true",
                                                     "set app:501 AXEnhancedUserInterface true",
                                                     "read app:501 AXFocusedUIElement"}));
}

// An Electron editor whose tree appears 0.2 s after "AXManualAccessibility"
// is set; what happens meanwhile decides the capture.
struct ElectronCase {
    std::string name;
    std::function<void(Capture&)> arrange;
    TargetFlags flags;
    std::optional<std::string> reason;  // nothing: the field is captured
    // Tells whether setting the attribute is attempted, not whether it succeeds: it is true even
    // for the case in which the application refuses.
    bool treeAsked;
};

void PrintTo(const ElectronCase& c, std::ostream* out) { *out << c.name; }

class CaptureElectron : public Capture, public ::testing::WithParamInterface<ElectronCase> {
public:
    // Prepares the complete Electron world, so the arrange functions only add what happens during
    // the wait or take a condition away.
    void SetUp() override {
        Capture::SetUp();
        addApplication(editorBundle);
        focus(world.field);
        sim::Application& app = *sim::application(appPid);
        app.bundleLocation = "/Applications/Editor.app";
        app.treeHidden = true;
        // The application is recognised by a path that exists inside its bundle. The bundle
        // location must therefore be set first, and the first of the possible marker paths is
        // enough.
        sim::desktop().existingPaths.insert(electronMarkerLocations(*app.bundleLocation).front());
        // The delay of 0.2 s is the window into which the cases place their events, at 0.05 and
        // 0.1 s.
        root().settable[Attribute::manualAccessibility] =
            sim::Settable{platform::axSuccess, sim::SetEffect::revealTree, 0.2};
        sim::Application other;
        other.pid = otherPid;
        // It must exist before a case can bring it to the front; adding it leaves the editor in
        // front.
        sim::addApplication(other);
    }
    // The helpers from here on are static because the arrange functions receive a Capture, not
    // this class, and most of them capture nothing.
    static sim::Node& root() { return sim::desktop().nodes[sim::application(appPid)->root]; }
    // Seconds count from the moment of scheduling, which is just before the capture starts. The
    // event comes due while the capture lets the simulated clock advance.
    static void at(double seconds, std::function<void()> happening) {
        sim::schedule(seconds, "happening", std::move(happening));
    }
    // The window the application reports, set apart from the hidden tree.
    static void reportsWindow(sim::NodeId window) {
        sim::setValue(sim::application(appPid)->root, Attribute::focusedWindow, sim::NodeRef{window});
    }
};

// A click, another application or another window ends the capture as an interaction; a key press
// does not. A front application or window that cannot be read for a moment is no change either,
// provided the original one is back before the end.
const std::vector<ElectronCase> electronCases = {
    {"TreeAppearsWithinTheWait", [](Capture&) {}, captureAll, std::nullopt, true},
    {"UserClicksDuringTheWait", [](Capture&) { CaptureElectron::at(0.1, [] { sim::userClicks(); }); }, captureAll,
     "interaction_changed_during_initialization", true},
    {"KeyPressesAreNoInteraction", [](Capture&) { CaptureElectron::at(0.1, [] { sim::userPressesKey(); }); },
     captureAll, std::nullopt, true},
    {"AnotherApplicationComesToTheFront",
     [](Capture&) { CaptureElectron::at(0.1, [] { sim::setFrontmost(otherPid); }); }, captureAll,
     "interaction_changed_during_initialization", true},
    {"NoApplicationInFrontForAMoment",
     [](Capture&) {
         // Nothing is in front from 0.05 to 0.1 s, and the editor is back well before the tree
         // appears at 0.2 s. The next case leaves out the return and must fail.
         CaptureElectron::at(0.05, [] { sim::setFrontmost(std::nullopt); });
         CaptureElectron::at(0.1, [] { sim::setFrontmost(appPid); });
     },
     captureAll, std::nullopt, true},
    {"NoApplicationInFrontAtTheEnd",
     [](Capture&) { CaptureElectron::at(0.05, [] { sim::setFrontmost(std::nullopt); }); }, captureAll,
     "interaction_changed_during_initialization", true},
    {"AnotherWindowComesToTheFront",
     [](Capture& c) {
         // The first window is reported before the wait begins, so that there is a starting window
         // with which the second can be compared.
         CaptureElectron::reportsWindow(c.world.window);
         const sim::NodeId second = sim::addWindow(appPid, "second window", {{0, 0}, {500, 400}}, 4);
         // The id is captured by value because the event runs after this function has returned.
         CaptureElectron::at(0.1, [second] { CaptureElectron::reportsWindow(second); });
     },
     captureAll, "interaction_changed_during_initialization", true},
    {"WindowUnreadableForAMoment",
     [](Capture& c) {
         CaptureElectron::reportsWindow(c.world.window);
         // Copied to a local so that the later event holds the id itself and no reference to the
         // fixture.
         const sim::NodeId window = c.world.window;
         CaptureElectron::at(0.05, [] {
             sim::setAttribute(sim::application(appPid)->root, Attribute::focusedWindow, failing());
         });
         CaptureElectron::at(0.1, [window] { CaptureElectron::reportsWindow(window); });
     },
     captureAll, std::nullopt, true},
    {"SetRefusedMeansNoWait",
     [](Capture&) { CaptureElectron::root().settable[Attribute::manualAccessibility].code = platform::axFailure; },
     captureAll, "focused_element_unavailable", true},
    {"DescribingOnlyDoesNotWait", [](Capture&) {}, describeOnly, "focused_element_unavailable", false},
    {"NotAnElectronApplication", [](Capture&) { sim::desktop().existingPaths.clear(); }, captureAll,
     "focused_element_unavailable", false},
};

TEST_P(CaptureElectron, WaitsForTheTreeUnlessTheUserActs) {
    const ElectronCase& c = GetParam();
    c.arrange(*this);
    markCalls();
    // Taken after arrange, so the measured time covers only the capture. It is simulated time and
    // does not depend on the speed of the machine.
    const double start = sim::desktop().uptime;

    Json description = capture(true, c.flags);

    // Compared in both directions: an application that is not Electron, or a call that only
    // describes, must not have the attribute set at all.
    EXPECT_EQ(called("set app:501 AXManualAccessibility true"), c.treeAsked);
    // Only "AXManualAccessibility": the other switch may upset Electron's windows.
    EXPECT_FALSE(called("set app:501 AXEnhancedUserInterface true"));
    if (c.reason) {
        // A selection was requested, but nothing is ever copied in these worlds, so the reason is
        // the only member expected beside the base.
        EXPECT_EQ(description, with(base(editorBundle, "unavailable"), {{"capture_reason", *c.reason}}));
        EXPECT_FALSE(token);
        return;
    }
    EXPECT_EQ(description["target_mode"], "focused");
    EXPECT_EQ(description["role"], "AXTextField");
    EXPECT_TRUE(token);
    // Attempts about every 0.015 s: one of the first after 0.2 s finds the field.
    EXPECT_GE(sim::desktop().uptime - start, 0.2);
    // The bound leaves room for two attempts after the tree appears: 0.2 + 2 * 0.015 = 0.23.
    EXPECT_LT(sim::desktop().uptime - start, 0.23);
}

INSTANTIATE_TEST_SUITE_P(Happenings, CaptureElectron, ::testing::ValuesIn(electronCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bridge::test
