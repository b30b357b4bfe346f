// Deliveries under random happenings: clicks, key presses, typing, caret
// moves, application and window switches and clipboard writes by others, at
// random moments while the bridge works (each accessibility call takes a
// random time, so they fall between its steps). Whatever happens:
// - a paste lands only when the answer says so, and carries the delivered
//   text with its markers;
// - it lands in the captured field, which at the keystroke is as every check
//   of the delivery requires it. The last checks read one thing after
//   another, so a change that comes after its own check was read and before
//   the keystroke goes unseen: a happening between the delivery's clipboard
//   write and its keystroke excuses the facts it can change, and only those;
// - the clipboard ends as its last owner left it: the user's when nobody but
//   a bridge wrote (another bridge pasting elsewhere, which puts its saved
//   items back as this one does), the last other writer's otherwise (never
//   restored over it);
// - a target that stops before the keystroke never fetches the text, and the
//   answer says so exactly when no paste landed.
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "delivery/Deliver.h"
#include "delivery/DeliveryWorld.h"

namespace bridge::test {
namespace {

enum class Happening {
    click,
    keyPress,
    typing,
    caretMove,
    applicationSwitch,
    applicationBack,
    windowSwitch,
    windowBack,
    otherFieldFocused,
    clipboardWrite,
    anotherBridgePastes,
    targetStops,
};
constexpr int happeningKinds = 12;

const char* nameOf(Happening happening) {
    switch (happening) {
        case Happening::click: return "click";
        case Happening::keyPress: return "key press";
        case Happening::typing: return "typing";
        case Happening::caretMove: return "caret move";
        case Happening::applicationSwitch: return "application switch";
        case Happening::applicationBack: return "application back";
        case Happening::windowSwitch: return "window switch";
        case Happening::windowBack: return "window back";
        case Happening::otherFieldFocused: return "other field focused";
        case Happening::clipboardWrite: return "clipboard write";
        case Happening::anotherBridgePastes: return "another bridge pastes";
        case Happening::targetStops: return "target stops";
    }
    return "?";
}

struct Timed {
    double at;  // seconds after the delivery request starts
    Happening happening;
};

// One delivery and what happens around it.
struct Schedule {
    Kind kind = Kind::focused;
    bool returnToTarget = false;
    bool awayAtStart = false;        // the user is in the host when the request comes
    std::uint32_t pressesBefore = 0;  // clicks between capture and request
    std::uint32_t allowedMouse = 0;
    double latency = 0;  // of every call on the application's elements
    std::vector<Timed> happenings;

    std::string describe() const {
        std::ostringstream out;
        out << (kind == Kind::focused ? "focused" : kind == Kind::composer ? "composer" : "window paste")
            << (returnToTarget ? ", return_to_target" : "") << (awayAtStart ? ", away at start" : "") << ", "
            << pressesBefore << " clicks before, " << allowedMouse << " allowed, latency " << latency << ":";
        for (const Timed& timed : happenings) out << " " << nameOf(timed.happening) << "@" << timed.at;
        return out.str();
    }
};

Schedule randomSchedule(std::mt19937& random) {
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Schedule schedule;
    schedule.kind = static_cast<Kind>(uniform(0, 2));
    schedule.returnToTarget = uniform(0, 1) == 1;
    schedule.awayAtStart = schedule.returnToTarget && uniform(0, 1) == 1;
    schedule.pressesBefore = static_cast<std::uint32_t>(uniform(0, 2));
    // Mostly the allowance the host expects; sometimes not.
    schedule.allowedMouse = uniform(0, 9) < 7 ? schedule.pressesBefore : static_cast<std::uint32_t>(uniform(0, 2));
    const double latencies[] = {0, 0.002, 0.01, 0.04};
    schedule.latency = latencies[uniform(0, 3)];
    const int count = uniform(0, 4);
    std::uniform_real_distribution<double> moment(0, 1.2);
    for (int i = 0; i < count; ++i) {
        // Times on a millisecond grid, so that a schedule prints exactly.
        const double at = static_cast<double>(static_cast<int>(moment(random) * 1000)) / 1000;
        schedule.happenings.push_back({at, static_cast<Happening>(uniform(0, happeningKinds - 1))});
    }
    return schedule;
}

// What a run observed from outside the bridge.
struct Observed {
    Json answer;
    bool ownWrite = false;                     // the delivery has written the clipboard
    double ownWriteAt = 0;
    double keystrokeAt = 0;
    std::vector<std::pair<Happening, double>> fired;  // each happening and when
    std::optional<std::string> lastWriter;     // the content the last other writer left
    bool sawKeystroke = false;                 // the state at the keystroke was taken
    std::optional<platform::ProcessId> frontmostAtKeystroke;
    std::optional<sim::NodeId> focusedElementAtKeystroke;
    std::optional<sim::NodeId> focusedWindowAtKeystroke;
    std::string fieldTextAtKeystroke;
    std::optional<platform::Range> fieldRangeAtKeystroke;
    std::uint32_t mouseAtKeystroke = 0;
    std::uint32_t keysAtKeystroke = 0;
};

class DeliveryProperty : public DesktopTest {
protected:
    void SetUp() override {
        capturedElements().clear();
        DesktopTest::SetUp();
    }
    void TearDown() override {
        capturedElements().clear();
        DesktopTest::TearDown();
    }
};

void act(const World& world, Happening happening, int index, Observed& observed) {
    observed.fired.emplace_back(happening, sim::desktop().uptime);
    switch (happening) {
        case Happening::click: sim::userClicks(); break;
        case Happening::keyPress: sim::userPressesKey(); break;
        case Happening::typing: sim::userTypes(u"x"); break;
        case Happening::caretMove:
            if (world.kind != Kind::windowPaste) {
                sim::setValue(world.element, platform::Attribute::selectedTextRange, platform::Range{index % 3, 0});
                sim::setValue(world.element, platform::Attribute::selectedText, std::string());
            }
            break;
        case Happening::applicationSwitch: sim::setFrontmost(world.host); break;
        case Happening::applicationBack: sim::setFrontmost(world.app); break;
        case Happening::windowSwitch: sim::focus(world.app, world.otherWindow, std::nullopt); break;
        case Happening::windowBack:
            sim::focus(world.app, world.window,
                       world.kind == Kind::windowPaste ? std::nullopt : std::optional(world.element));
            break;
        case Happening::otherFieldFocused:
            if (world.kind != Kind::windowPaste) sim::focus(world.app, world.window, world.otherField);
            break;
        case Happening::clipboardWrite: {
            const std::string text = "writer " + std::to_string(index);
            sim::otherApplicationWritesClipboard(text);
            observed.lastWriter = text;
            break;
        }
        case Happening::anotherBridgePastes: sim::anotherBridgePastes("another bridge's " + std::to_string(index)); break;
        case Happening::targetStops: sim::application(world.app)->stopped = true; break;
    }
}

std::string rangeText(const std::optional<platform::Range>& range) {
    if (!range) return "none";
    return std::to_string(range->location) + "," + std::to_string(range->length);
}

// A field's text and selection, as a restored delivery requires them unchanged.
std::string fieldState(const World& world) {
    if (world.kind == Kind::windowPaste) return "";
    return sim::fieldText(world.element) + "|" + rangeText(sim::fieldSelection(world.element));
}

// The outcome of one schedule: every property it broke, and whether the
// paste was sent with every fact at the keystroke held to the strict check.
struct Outcome {
    std::vector<std::string> broken;
    bool sent = false;
    bool strict = false;
    bool notFetched = false;
};

// Runs one schedule and checks it.
Outcome runSchedule(const Schedule& schedule) {
    sim::resetDesktop();
    capturedElements().clear();
    sim::desktop().recordCalls = false;
    // Posted events arrive at the next turn of the clock, before anything the
    // user does later: the paste lands in the state of the keystroke.
    sim::desktop().eventDeliveryDelay = 0;
    const World world = buildWorld(schedule.kind);
    for (sim::NodeId node : {sim::application(world.app)->root, world.window, world.element})
        sim::desktop().nodes[node].latency = schedule.latency;

    const Json description = run({{"action", "target"}, {"selection", true}}, Options{});
    const std::string captured = fieldState(world);
    const std::uint32_t mouseAtCapture = mouseCount();
    const std::uint32_t keysAtCapture = keyCount();
    for (std::uint32_t i = 0; i < schedule.pressesBefore; ++i) sim::userClicks();
    if (schedule.awayAtStart) userSwitchesAway(world);

    Observed observed;
    for (std::size_t i = 0; i < schedule.happenings.size(); ++i) {
        const Timed timed = schedule.happenings[i];
        sim::schedule(timed.at, nameOf(timed.happening),
                      [&, timed, i] { act(world, timed.happening, static_cast<int>(i), observed); });
    }
    sim::beforeNextCall("clipboard write 1", [&] {
        observed.ownWrite = true;
        observed.ownWriteAt = sim::desktop().uptime;
    });
    sim::beforeNextCall("eventSource", [&] {
        const sim::Application& app = *sim::application(world.app);
        observed.sawKeystroke = true;
        observed.keystrokeAt = sim::desktop().uptime;
        observed.frontmostAtKeystroke = sim::desktop().frontmost;
        observed.focusedElementAtKeystroke = app.focusedElement;
        observed.focusedWindowAtKeystroke = app.focusedWindow;
        observed.fieldTextAtKeystroke = sim::fieldText(world.element);
        observed.fieldRangeAtKeystroke = sim::fieldSelection(world.element);
        observed.mouseAtKeystroke = mouseCount();
        observed.keysAtKeystroke = keyCount();
    });

    Json request = {{"action", "deliver"},
                    {"target", description},
                    {"text", "there"},
                    {"return_to_target", schedule.returnToTarget},
                    {"allowed_mouse_events", schedule.allowedMouse}};
    observed.answer = run(request, Options{});
    sim::advance(2);  // whatever is still scheduled happens
    sim::desktop().beforeCall.clear();  // the steps above refer to this run's locals

    std::vector<std::string> broken;
    auto check = [&broken](bool holds, const std::string& what) {
        if (!holds) broken.push_back(what);
    };
    // Whether a happening of these kinds came between the write and the keystroke.
    auto unseen = [&observed](std::initializer_list<Happening> kinds) {
        for (const auto& [happening, at] : observed.fired) {
            if (at <= observed.ownWriteAt || at > observed.keystrokeAt) continue;
            for (Happening kind : kinds)
                if (kind == happening) return true;
        }
        return false;
    };
    const bool switched = unseen({Happening::applicationSwitch});
    const bool refocused = unseen({Happening::otherFieldFocused, Happening::windowSwitch});
    const bool edited = unseen({Happening::caretMove, Happening::typing});
    const bool pressed = unseen({Happening::click, Happening::keyPress, Happening::typing});
    const bool sent = observed.answer.value("status", "") == "paste_sent";
    const auto& pastes = sim::desktop().pastes;
    const bool notFetched = observed.answer.value("text_not_fetched", false);
    const bool notInField = observed.answer.value("text_not_in_field", false);
    check(!sent || observed.answer == Json{{"status", "paste_sent"}} ||
              observed.answer == Json{{"status", "paste_sent"}, {"text_not_fetched", true}} ||
              observed.answer == Json{{"status", "paste_sent"}, {"text_not_in_field", true}},
          "paste_sent with nothing else but the fetch or the field's text");
    // A field that took the paste and that nobody else edited holds the text
    // where its selection was.
    bool everEdited = false;
    for (const auto& [happening, at] : observed.fired)
        everEdited = everEdited || happening == Happening::caretMove || happening == Happening::typing;
    if (sent && !everEdited && world.kind == Kind::focused && pastes.size() == 1 && pastes.front().field == world.element)
        check(!notInField, "text_not_in_field only where the field was edited or the paste went elsewhere");
    // A window paste lands in no field, and an unseen switch takes the key to
    // another application (or window), which fetches the text but has no
    // field for it.
    if (sent && !observed.lastWriter && !switched && !refocused && world.kind != Kind::windowPaste)
        check(notFetched == pastes.empty(), "text_not_fetched exactly when no paste landed");
    if (notFetched) check(pastes.empty(), "no paste where the text was not fetched");
    // A target seen stopped before the key would run it once continued, and
    // paste the user's own clipboard by then.
    bool stoppedBeforeWrite = false;
    for (const auto& [happening, at] : observed.fired)
        stoppedBeforeWrite = stoppedBeforeWrite || (happening == Happening::targetStops && at <= observed.ownWriteAt);
    if (stoppedBeforeWrite) check(!sent, "no key for a target stopped before the write");
    check(sent == (sim::desktop().postedEvents.size() == 2), "posted events match the answer");
    check(sent || pastes.empty(), "no paste without paste_sent");
    check(pastes.size() <= 1, "at most one paste");
    for (const sim::Paste& paste : pastes) {
        check(paste.text == "there", "the paste carries the delivered text, not another writer's");
        check(paste.clipboardTypes == std::vector<std::vector<std::string>>{{std::string(platform::plainTextType),
                                                                             std::string(transientClipboardType),
                                                                             std::string(concealedClipboardType)}},
              "the pasted item has the plain text and both markers");
        if (!switched && !refocused)
            check(world.kind != Kind::windowPaste && paste.field == world.element,
                  "the paste lands in the captured field");
    }
    if (sent) {
        check(observed.sawKeystroke, "the keystroke was observed");
        if (!switched)
            check(observed.frontmostAtKeystroke == world.app, "the captured application is in front at the keystroke");
        if (!refocused) {
            if (world.kind == Kind::windowPaste) {
                check(observed.focusedWindowAtKeystroke == world.window,
                      "the captured window is focused at the keystroke");
            } else {
                check(observed.focusedElementAtKeystroke == world.element, "the field is focused at the keystroke");
            }
            if (world.kind == Kind::focused)
                check(observed.focusedWindowAtKeystroke == world.window,
                      "the captured window is focused at the keystroke");
        }
        if (world.kind == Kind::focused && !edited)
            check(observed.fieldRangeAtKeystroke == platform::Range{6, 5}, "the caret is as captured at the keystroke");
        const bool restored = schedule.returnToTarget && world.kind != Kind::windowPaste;
        if (restored) {
            if (!edited)
                check(observed.fieldTextAtKeystroke + "|" + rangeText(observed.fieldRangeAtKeystroke) == captured,
                      "a restored field is as captured at the keystroke");
        } else if (world.kind != Kind::focused && !pressed) {
            check(static_cast<std::uint32_t>(observed.mouseAtKeystroke - mouseAtCapture) == schedule.allowedMouse &&
                      observed.keysAtKeystroke == keysAtCapture,
                  "exactly the allowed presses at the keystroke");
        }
    }
    const auto expected =
        observed.lastWriter ? contents({plainText(*observed.lastWriter)}) : contents(usersClipboard());
    check(clipboardContents() == expected, "the clipboard ends as its last owner left it");
    return {broken, sent, sent && !switched && !refocused && !edited && !pressed, notFetched};
}

TEST_F(DeliveryProperty, ThousandsOfSchedules) {
    constexpr int schedules = 4000;
    int sent = 0;
    int strict = 0;
    int notFetched = 0;
    int failuresShown = 0;
    for (int seed = 1; seed <= schedules; ++seed) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        const Schedule schedule = randomSchedule(random);
        const Outcome outcome = runSchedule(schedule);
        sent += outcome.sent ? 1 : 0;
        strict += outcome.strict ? 1 : 0;
        notFetched += outcome.notFetched ? 1 : 0;
        if (!outcome.broken.empty() && failuresShown++ < 5) {
            ADD_FAILURE() << "seed " << seed << " (" << schedule.describe() << ") broke: "
                          << ::testing::PrintToString(outcome.broken);
        }
    }
    // The schedules must reach both outcomes, and most pastes must be held to
    // every fact, for the properties to mean anything.
    EXPECT_GT(sent, schedules / 10);
    EXPECT_LT(sent, schedules * 9 / 10);
    EXPECT_GT(strict, sent * 3 / 4);
    // Only a target that stops after the last checks leaves the text unfetched.
    EXPECT_GT(notFetched, 5) << notFetched;
}

}  // namespace
}  // namespace bridge::test
