#include "diagnostics/SelfChecks.h"

#include <string>

#include "Descriptors.h"
#include "delivery/SameTarget.h"
#include "platform/Names.h"

namespace bridge {

Json syntheticTarget() {
    return {{"pid", 123}, {"role", platform::roleTextArea}, {"identifier", "synthetic"},
            {"window", 10}, {"offset", 3},        {"length", 0}};
}

Json handleSelfTest(const Json&, const Options&) {
    const Json target = syntheticTarget();
    Json otherProcess = target;
    otherProcess["pid"] = 124;
    Json otherCursor = target;
    otherCursor["offset"] = 4;
    return {{"same", sameTarget(target, target)},
            {"differentPIDRejected", !sameTarget(target, otherProcess)},
            {"differentCursorRejected", !sameTarget(target, otherCursor)},
            {"missingTargetRejected", !sameTarget(Json::object(), Json::object())}};
}

std::optional<int> bridgeFocusWait(const std::function<bool()>& unchanged,
                                   const std::function<std::optional<int>()>& read, const FocusWait& wait) {
    return initialFocus(unchanged, read, wait);
}

namespace {

// The element the scenarios' applications eventually hand out.
constexpr int focusedElement = 7;

// A wait under check that ignores its deadline would never end on its own: past
// this many attempts the scenario's application answers and the situation
// counts as changed, so the wait ends and the check fails.
constexpr int attemptLimit = 1000;

// One scenario's world: a simulated clock that only pauses move, and what the
// wait did to it.
struct Situation {
    double clock = 0;
    double pauseLength = 0.015;
    int attempts = 0;
    int pauses = 0;
    bool runaway() const { return attempts >= attemptLimit; }

    FocusWait wait(double timeout) {
        return {.timeout = timeout,
                .now = [this] { return clock; },
                .pause = [this] {
                    ++pauses;
                    clock += pauseLength;
                }};
    }
};

// The tree appears at the fourth attempt, well before the deadline.
bool delayedTreeIsCaptured(const FocusWaitUnderCheck& focusWait) {
    Situation situation;
    const auto unchanged = [&] { return !situation.runaway(); };
    const auto read = [&]() -> std::optional<int> {
        if (++situation.attempts < 4) return std::nullopt;
        return focusedElement;
    };
    return focusWait(unchanged, read, situation.wait(0.5)) == focusedElement;
}

// Another application comes to the front after the second empty attempt; the
// tree would have been there at the third.
bool changedApplicationIsRejected(const FocusWaitUnderCheck& focusWait) {
    Situation situation;
    int asked = 0;
    const auto unchanged = [&] { return ++asked <= 2; };
    const auto read = [&]() -> std::optional<int> {
        if (++situation.attempts <= 2) return std::nullopt;
        return focusedElement;
    };
    return !focusWait(unchanged, read, situation.wait(0.5)).has_value();
}

// The user clicks while the focused element is being read.
bool interactionDuringReadIsRejected(const FocusWaitUnderCheck& focusWait) {
    Situation situation;
    bool clicked = false;
    const auto unchanged = [&] { return !clicked && !situation.runaway(); };
    const auto read = [&]() -> std::optional<int> {
        ++situation.attempts;
        clicked = true;
        return focusedElement;
    };
    return !focusWait(unchanged, read, situation.wait(0.5)).has_value();
}

// The tree never appears: with pauses of 0.125 s and a timeout of 0.5 s the
// deadline ends the wait after exactly four attempts, each followed by a pause.
bool unavailableTreeHasBoundedWait(const FocusWaitUnderCheck& focusWait) {
    Situation situation;
    situation.pauseLength = 0.125;
    const auto unchanged = [&] { return !situation.runaway(); };
    const auto read = [&]() -> std::optional<int> {
        if (++situation.attempts >= attemptLimit) return focusedElement;
        return std::nullopt;
    };
    const auto result = focusWait(unchanged, read, situation.wait(0.5));
    return !result && situation.attempts == 4 && situation.pauses == 4;
}

// The tree is there at once: the wait must not pause at all. A pause leaves
// its mark in the checks themselves.
void readyTreeIsNotDelayed(const FocusWaitUnderCheck& focusWait, Json& checks) {
    Situation situation;
    FocusWait wait = situation.wait(0.5);
    wait.pause = [&] {
        checks["unexpected_pause"] = false;
        ++situation.pauses;
        situation.clock += situation.pauseLength;
    };
    const auto unchanged = [&] { return !situation.runaway(); };
    const auto read = [&]() -> std::optional<int> {
        ++situation.attempts;
        return focusedElement;
    };
    focusWait(unchanged, read, wait);
    checks["ready_tree_is_not_delayed"] = !checks.contains("unexpected_pause");
}

bool allTrue(const Json& checks) {
    for (const auto& [name, value] : checks.items())
        if (!(value.is_boolean() && value.get<bool>())) return false;
    return true;
}

}  // namespace

Json electronRecoveryReport(const FocusWaitUnderCheck& wait) {
    Json checks = Json::object();
    checks["delayed_tree_is_captured"] = delayedTreeIsCaptured(wait);
    checks["changed_application_is_rejected"] = changedApplicationIsRejected(wait);
    checks["interaction_during_read_is_rejected"] = interactionDuringReadIsRejected(wait);
    checks["unavailable_tree_has_bounded_wait"] = unavailableTreeHasBoundedWait(wait);
    readyTreeIsNotDelayed(wait, checks);
    const bool passed = allTrue(checks);
    return {{"checks", std::move(checks)}, {"passed", passed}};
}

int verifyElectronRecovery(int outputFd, const FocusWaitUnderCheck& wait) {
    const Json report = electronRecoveryReport(wait);
    // The report holds booleans only, so it always has a written form.
    writeAll(outputFd, writeJson(report).value_or("{}"));
    return report.value("passed", false) ? 0 : 1;
}

}  // namespace bridge
