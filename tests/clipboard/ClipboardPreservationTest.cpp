// Whatever another application does to the clipboard around a copy, and
// however the copied application answers the press (late, or dying with the
// clipboard), whether the user's clipboard's owner answers and whether
// another bridge pastes meanwhile, the copy never costs the user their
// clipboard. Thousands of random schedules, each made from its own seed, so
// that a failure names the seed that reproduces it.
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClipboardItems.h"
#include "clipboard/CopySelection.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

const std::string plain(platform::plainTextType);

// What happens around one copy. Times are seconds relative to the press.
struct Schedule {
    std::uint32_t seed = 0;
    std::vector<sim::ClipboardItem> usersItems;
    bool pressReportsError = false;
    bool copies = true;
    double copyDelay = 0;          // after the press
    bool copyHasPlainText = true;  // else the copy is an image only
    std::vector<double> otherWrites;  // another application writes; before the press when negative
    std::optional<double> switchAway;  // another application comes to the front
    double systemWideLatency = 0;      // what each frontmost test costs
    std::optional<std::int64_t> selectionLength;
    bool ownerHangs = false;               // the user's clipboard's owner answers no request
    std::optional<double> diesAfterCopy;   // the application dies with the clipboard
    std::optional<double> anotherBridge;   // another bridge pastes, relative to the press
};

std::string describe(const Schedule& schedule) {
    std::ostringstream text;
    text << "seed " << schedule.seed << ": " << schedule.usersItems.size() << " user items, press "
         << (schedule.pressReportsError ? "reports an error" : "succeeds") << ", "
         << (schedule.copies ? "copies after " + std::to_string(schedule.copyDelay) + " s" : "never copies")
         << (schedule.copyHasPlainText ? "" : " (no plain text)") << ", other writes at";
    for (double at : schedule.otherWrites) text << " " << at;
    if (schedule.switchAway) text << ", switch away at " << *schedule.switchAway;
    text << ", frontmost costs " << schedule.systemWideLatency << " s";
    if (schedule.ownerHangs) text << ", the owner hangs";
    if (schedule.diesAfterCopy) text << ", dies " << *schedule.diesAfterCopy << " s after its copy";
    if (schedule.anotherBridge) text << ", another bridge pastes at " << *schedule.anotherBridge;
    return text.str();
}

Schedule randomSchedule(std::uint32_t seed) {
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Off the 0.015 s polling grid and never exactly at the press.
    auto offset = [&](int lowMs, int highMs) { return between(lowMs * 2, highMs * 2) * 0.0005 + 0.00025; };

    Schedule schedule;
    schedule.seed = seed;
    for (int i = between(0, 3); i > 0; --i) {
        sim::ClipboardItem listed;
        for (int t = between(0, 3); t > 0; --t) {
            std::string type = "com.example.type" + std::to_string(t);
            if (chance(0.15)) {
                listed.types.push_back({type, std::nullopt});  // promised, yields nothing
                continue;
            }
            platform::Bytes data(static_cast<std::size_t>(between(0, 40)));
            for (auto& byte : data) byte = static_cast<std::uint8_t>(between(0, 255));
            listed.types.push_back({type, data});
        }
        schedule.usersItems.push_back(listed);
    }
    schedule.pressReportsError = chance(0.35);
    schedule.copies = chance(0.85);
    schedule.copyDelay = chance(0.3) ? 0 : between(1, 1000) * 0.001;
    // Some copies come late, after the bridge gave up, some of them even
    // after the watch for them.
    if (chance(0.15)) schedule.copyDelay = between(700, 7000) * 0.001;
    schedule.copyHasPlainText = chance(0.8);
    for (int i = chance(0.45) ? 0 : between(1, 2); i > 0; --i) {
        // Half of them close after the copy, where the guard matters.
        const int copiedMs = static_cast<int>(schedule.copyDelay * 1000);
        schedule.otherWrites.push_back(chance(0.5) ? offset(-50, 1000) : offset(copiedMs, copiedMs + 250));
    }
    if (chance(0.15)) schedule.switchAway = offset(0, 700);
    schedule.systemWideLatency = chance(0.4) ? 0 : between(1, 250) * 0.001;
    if (chance(0.3)) schedule.selectionLength = between(1, 9);
    schedule.ownerHangs = chance(0.05);
    if (chance(0.15)) schedule.diesAfterCopy = between(0, 50) * 0.001;
    if (chance(0.2)) {
        schedule.anotherBridge = offset(-300, 1000);
        // Another bridge alone, so that nobody but a bridge writes: two
        // changes within one look at the clipboard can hide whose each was.
        schedule.otherWrites.clear();
    }
    return schedule;
}

// The clipboard as far as a snapshot can keep it: types that yield no data
// cannot come back, so they are not compared.
std::vector<std::vector<TypeData>> withData(const std::vector<sim::ClipboardItem>& items) {
    auto shown = contents(items);
    for (auto& types : shown) std::erase_if(types, [](const TypeData& type) { return !type.second; });
    return shown;
}

bool holds(const std::vector<sim::ClipboardItem>& items, const std::string& data) {
    for (const auto& listed : items)
        for (const auto& type : listed.types)
            if (type.data && *type.data == bytes(data)) return true;
    return false;
}

struct Outcome {
    std::optional<std::string> answer;
    std::vector<sim::ClipboardItem> clipboard;
    std::vector<sim::ClipboardItem> usersAtThePress;  // what the user had when the bridge looked
    bool writtenAfterThePress = false;
    double returned = 0;  // seconds after the press
    bool lateCopyAfterTheWatch = false;  // the copy came when nothing watched for it
};

Outcome play(const Schedule& schedule) {
    sim::resetDesktop();
    sim::desktop().recordCalls = false;
    Editor editor = addEditor();
    sim::Application other;
    other.bundleIdentifier = "com.example.other";
    const auto otherPid = sim::addApplication(other);
    addMenuBar(editor.pid, menu("bar", {menu("Edit", {commandItem("Copy")})}));
    const std::string copied = "SELECTION " + std::to_string(schedule.seed);
    if (schedule.copyHasPlainText)
        sim::application(editor.pid)->copyText = copied;
    else
        sim::application(editor.pid)->copyItems = std::vector<sim::ClipboardItem>{item({{"public.png", copied}})};
    sim::desktop().nodes[labelled("Copy")].actions[platform::Action::press] =
        sim::Action{schedule.pressReportsError ? platform::axCannotComplete : platform::axSuccess,
                    schedule.copies ? sim::ActionEffect::copy : sim::ActionEffect::none, schedule.copyDelay};
    sim::desktop().nodes[sim::desktop().systemWide].latency = schedule.systemWideLatency;
    sim::desktop().clipboard = schedule.usersItems;
    sim::desktop().changeCount = 40;
    if (schedule.ownerHangs) sim::clipboardOwnerHangs();
    sim::application(editor.pid)->diesAfterCopy = schedule.diesAfterCopy;

    // The first frontmost test is the only cost before the press.
    const double press = sim::desktop().uptime + schedule.systemWideLatency;
    Outcome outcome;
    outcome.usersAtThePress = schedule.usersItems;
    int writer = 0;
    for (double at : schedule.otherWrites) {
        const std::string text = "OTHER " + std::to_string(++writer);
        if (at < 0) {
            // Written before the bridge saved the clipboard: part of what the user has.
            outcome.usersAtThePress = {plainText(text)};
            if (press + at <= sim::desktop().uptime) {
                sim::otherApplicationWritesClipboard(text);
                continue;
            }
        } else {
            outcome.writtenAfterThePress = true;
        }
        sim::schedule(press + at - sim::desktop().uptime, text, [text] { sim::otherApplicationWritesClipboard(text); });
    }
    if (schedule.switchAway)
        sim::schedule(press + *schedule.switchAway - sim::desktop().uptime, "switch",
                      [otherPid] { sim::setFrontmost(otherPid); });
    if (schedule.anotherBridge)
        sim::schedule(std::max(0.0, press + *schedule.anotherBridge - sim::desktop().uptime), "another bridge",
                      [] { sim::anotherBridgePastes("ANOTHER BRIDGE"); });

    platform::Element application = platform::applicationElement(editor.pid);
    platform::setMessagingTimeout(application, 0.3f);
    // Where the bridge waited for another bridge first, the press comes later.
    double pressed = press;
    sim::beforeNextCall("action Copy AXPress", [&pressed] { pressed = sim::desktop().uptime; });
    outcome.answer = copySelection(application, editor.pid, schedule.selectionLength);
    outcome.returned = sim::desktop().uptime - press;
    // As the request loop does: the watch for a late copy is served until it
    // ends, and then whatever is still to come happens.
    double lastLook = sim::desktop().uptime;
    while (serveLateCopyWatch()) {
        lastLook = sim::desktop().uptime;
        platform::sleepFor(copyPollSeconds);
    }
    sim::advance(8);
    dropLateCopyWatch();
    sim::desktop().beforeCall.clear();  // a press that never came
    // A copy after the watch's last look within its bound is out of its reach.
    outcome.lateCopyAfterTheWatch = schedule.copies && pressed + schedule.copyDelay > lastLook;
    outcome.clipboard = sim::desktop().clipboard;
    return outcome;
}

// Negative writes are sorted first so that the last one before the press is
// the user's content.
Schedule sorted(Schedule schedule) {
    std::sort(schedule.otherWrites.begin(), schedule.otherWrites.end());
    return schedule;
}

// Five thousand schedules in five parts, which run side by side.
constexpr std::uint32_t firstSeed = 7000;
constexpr std::uint32_t schedulesPerPart = 1000;

class ClipboardPreservation : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ClipboardPreservation, RandomSchedulesNeverCostTheUserTheirClipboard) {
    const std::uint32_t from = firstSeed + GetParam() * schedulesPerPart;
    int nobodyElseWrote = 0, answered = 0, keptAnotherWriter = 0;
    for (std::uint32_t seed = from; seed < from + schedulesPerPart; ++seed) {
        const Schedule schedule = sorted(randomSchedule(seed));
        const Outcome outcome = play(schedule);
        const std::string copied = "SELECTION " + std::to_string(seed);

        // A copy after the watch ended is out of the bridge's reach (and may
        // as well be the user's own), and a hung owner's clipboard is left
        // as it is, unsaved.
        if (outcome.lateCopyAfterTheWatch) continue;
        if (holds(outcome.clipboard, copied)) {
            ASSERT_TRUE(outcome.writtenAfterThePress) << "the copy stayed on the clipboard; " << describe(schedule);
        }
        ASSERT_FALSE(holds(outcome.clipboard, "ANOTHER BRIDGE")) << describe(schedule);
        if (!outcome.writtenAfterThePress) {
            ASSERT_EQ(withData(outcome.clipboard), withData(outcome.usersAtThePress))
                << "the user's items did not come back; " << describe(schedule);
            if (outcome.answer && !schedule.anotherBridge) {
                ASSERT_EQ(*outcome.answer, copied) << describe(schedule);
            }
            ++nobodyElseWrote;
        }
        // A write made once the bridge has seen the copy (it looks at least
        // every 0.015 s) is never undone: the last one stays.
        const double copiedAt = schedule.copyDelay;
        const auto& writes = schedule.otherWrites;
        if (schedule.copies && copiedAt <= outcome.returned && !writes.empty() &&
            writes.back() > copiedAt + copyPollSeconds) {
            ASSERT_EQ(withData(outcome.clipboard), withData({plainText("OTHER " + std::to_string(writes.size()))}))
                << "another application's write was undone; " << describe(schedule);
            ++keptAnotherWriter;
        }
        if (outcome.answer) ++answered;
    }
    // The schedules must reach every kind of outcome to mean anything.
    EXPECT_GT(nobodyElseWrote, 200) << nobodyElseWrote;
    EXPECT_GT(keptAnotherWriter, 15) << keptAnotherWriter;
    EXPECT_GT(answered, 150) << answered;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ClipboardPreservation, ::testing::Range<std::uint32_t>(0, 5),
                         [](const auto& info) {
                             return "From" + std::to_string(firstSeed + info.param * schedulesPerPart);
                         });

}  // namespace
}  // namespace bridge::test
