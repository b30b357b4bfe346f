#include "capture/Target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "FixtureApplications.h"
#include "accessibility/Editable.h"
#include "accessibility/ElementAccess.h"
#include "accessibility/Electron.h"
#include "accessibility/FieldSnapshot.h"
#include "accessibility/SelectedText.h"
#include "capture/InitialFocus.h"
#include "clipboard/CopySelection.h"
#include "wire/Members.h"

namespace bridge {

namespace {

using platform::Attribute;
using platform::Element;

constexpr std::string_view weChat = "com.tencent.xinWeChat";

// Chat applications, whose message composer is the target even when the
// focus sits elsewhere in the window.
constexpr std::array composerApplications = {weChat, fixtureComposer, fixtureAmbiguous, fixtureOpaque};
// Chat applications that take a paste into the window itself when no input
// field can be found.
constexpr std::array windowPasteApplications = {weChat, fixtureOpaque};

template <std::size_t count>
bool listed(const std::array<std::string_view, count>& list, const std::optional<std::string>& bundle) {
    if (!bundle) return false;
    for (std::string_view member : list)
        if (*bundle == member) return true;
    return false;
}

// What capture knows about the application once the target is to be chosen.
struct Situation {
    platform::ProcessId pid = 0;
    std::optional<std::string> bundle;
    bool composerApplication = false;
    bool opaque = false;  // the opaque fixture under --verify-selection: its focus is ignored
    std::optional<Element> focused{};
    std::optional<Element> window{};
    TargetFlags flags{};
};

struct Choice {
    TargetMode mode;
    Element element;
};

// Step by step, in the order the rules are tried. Nothing: no target.
std::optional<Choice> windowPaste(const Situation& situation) {
    if (situation.window && listed(windowPasteApplications, situation.bundle))
        return Choice{TargetMode::windowPaste, *situation.window};
    return std::nullopt;
}

std::optional<Choice> fallback(const Situation& situation, bool editable) {
    if (!situation.focused) return std::nullopt;
    if (situation.composerApplication && !editable) return std::nullopt;
    // Only composer applications get here with an editable element.
    return Choice{editable ? TargetMode::composer : TargetMode::focused, *situation.focused};
}

std::optional<Choice> composerSearch(const Situation& situation, bool editable) {
    if (situation.window) {
        if (auto composer = findComposer(*situation.window)) return Choice{TargetMode::composer, std::move(*composer)};
    }
    if (situation.focused) return fallback(situation, editable);
    return windowPaste(situation);
}

// The target when no selected text was obtained.
std::optional<Choice> chooseWithoutText(const Situation& situation) {
    const bool mayDiscover = situation.flags.discover && !situation.opaque;
    if (situation.composerApplication && situation.focused) {
        const bool editable = isEditable(*situation.focused);
        if (mayDiscover && !editable) return composerSearch(situation, editable);
        return fallback(situation, editable);
    }
    if (situation.composerApplication) {
        if (mayDiscover) return composerSearch(situation, false);
        return windowPaste(situation);
    }
    if (situation.focused) return fallback(situation, false);
    return windowPaste(situation);
}

Json unavailable(Json description, std::string_view reason) {
    description["capture_reason"] = reason;
    return description;
}

// An Electron application builds its tree only once it has been asked to,
// a moment later. Answers the focused element found meanwhile (maybe none),
// or nothing when the user clicked or switched application or window.
struct Settled {
    bool interrupted = false;
    std::optional<Element> focused;
};

Settled settleElectronTree(const Element& application, platform::ProcessId pid) {
    const std::uint32_t startCount = mouseCount();
    const std::optional<Element> startWindow = elementAttribute(application, Attribute::focusedWindow);
    Settled settled;
    if (platform::setAttributeValue(application, Attribute::manualAccessibility, true) == platform::axSuccess) {
        // While the tree builds, no application in front (a moment between
        // two) and an unreadable window are no changes yet.
        auto unchanged = [&] {
            const auto front = frontmost();
            const auto window = elementAttribute(application, Attribute::focusedWindow);
            const std::uint32_t count = mouseCount();
            if (front && front->pid != pid) return false;
            if (window && startWindow && !platform::sameElement(*window, *startWindow)) return false;
            return count == startCount;
        };
        auto read = [&]() -> std::optional<Element> {
            const auto front = frontmost();
            if (!front || front->pid != pid) return std::nullopt;
            return focusedElement(application, pid);
        };
        settled.focused = initialFocus(unchanged, read);
    }
    // Stricter once the wait is over: now the application must be in front.
    const auto window = elementAttribute(application, Attribute::focusedWindow);
    const auto front = frontmost();
    const std::uint32_t count = mouseCount();
    settled.interrupted = !front || front->pid != pid || count != startCount ||
                          (startWindow && window && !platform::sameElement(*startWindow, *window));
    return settled;
}

// The selected text and where it came from. The source is "copy" whenever
// the Copy command was tried, whatever it gave.
struct Selection {
    std::optional<std::string> text;
    std::string_view source = "accessibility";
};

Selection readSelection(const Element& application, const Situation& situation) {
    Selection selection;
    if (situation.focused) {
        selection.text = selectedText(*situation.focused);
        if (selection.text || !situation.flags.allowCopy) return selection;
        const auto range = rangeAttribute(*situation.focused, Attribute::selectedTextRange);
        selection.text = copySelection(application, situation.pid,
                                       range ? std::optional<std::int64_t>(range->length) : std::nullopt);
        selection.source = "copy";
    } else if (situation.flags.allowCopy) {
        selection.text = copySelection(application, situation.pid, std::nullopt);
        selection.source = "copy";
    }
    return selection;
}

void addSelection(Json& description, const std::string& text, std::string_view source) {
    if (text.size() > selectionByteLimit) {
        description["selection_error"] = true;
        return;
    }
    description["selection"] = text;
    description["selection_source"] = source;
}

// A text was obtained (through the Copy command) but there is no element to
// deliver into; the host can still show what was selected.
Json failureWithText(Json description, const Selection& selection) {
    if (!selection.text->empty()) addSelection(description, *selection.text, selection.source);
    return unavailable(std::move(description), "focused_element_unavailable");
}

// Registration, in this order: a full registry is emptied, the token is
// made, the input counters and the field's snapshot are read, the record is
// stored.
std::string registerChoice(const Choice& choice, const Situation& situation) {
    resetRegistryIfFull();
    std::string token = newCaptureToken();
    CapturedTarget record;
    record.element = choice.element;
    record.window = situation.window;
    record.mode = choice.mode;
    record.mouseCount = mouseCount();
    record.keyCount = keyCount();
    record.snapshot = FieldSnapshot::read(choice.element);
    record.bundle = situation.bundle;
    storeTarget(token, std::move(record));
    return token;
}

Json success(Json description, const Choice& choice, const Situation& situation, bool selectionAsked,
             const Selection& selection) {
    description["target_mode"] = targetModeName(choice.mode);
    if (situation.flags.capture) description["captureToken"] = registerChoice(choice, situation);
    description["role"] = textAttribute(choice.element, Attribute::role).value_or("");
    description["identifier"] = textAttribute(choice.element, Attribute::identifier).value_or("");
    if (situation.window)
        description["window"] = integerAttribute(*situation.window, Attribute::windowNumber).value_or(0);
    const auto range = rangeAttribute(choice.element, Attribute::selectedTextRange);
    if (range) {
        description["offset"] = range->location;
        description["length"] = range->length;
    }
    // A composer is pasted into as a whole; what is selected there is not asked.
    if (!selectionAsked || choice.mode == TargetMode::composer) return description;
    if (selection.text && !selection.text->empty()) {
        addSelection(description, *selection.text, selection.source);
    } else if (range && range->length > 0) {
        description["selection_error"] = true;
    }
    return description;
}

}  // namespace

std::string_view targetModeName(TargetMode mode) {
    switch (mode) {
        case TargetMode::focused:
            return "focused";
        case TargetMode::composer:
            return "composer";
        case TargetMode::windowPaste:
            return "window_paste";
    }
    return "focused";
}

Json target(bool selection, const TargetFlags& flags, const Options& options) {
    const auto application = frontmost();
    if (!application) return Json::object();
    Json description = {{"pid", application->pid},
                        {"bundle", application->bundleIdentifier.value_or("")},
                        {"name", application->localizedName.value_or("")},
                        {"target_mode", "unavailable"}};
    if (!platform::isProcessTrusted()) return unavailable(std::move(description), "accessibility_unavailable");

    Situation situation{.pid = application->pid, .bundle = application->bundleIdentifier, .flags = flags};
    const Element applicationElement = platform::applicationElement(situation.pid);
    platform::setMessagingTimeout(applicationElement, targetMessagingTimeout);
    situation.composerApplication = listed(composerApplications, situation.bundle);
    situation.focused = focusedElement(applicationElement, situation.pid);

    if (flags.capture && !situation.focused && isElectronApplication(*application)) {
        Settled settled = settleElectronTree(applicationElement, situation.pid);
        if (settled.interrupted)
            return unavailable(std::move(description), "interaction_changed_during_initialization");
        situation.focused = std::move(settled.focused);
    }

    // Chat applications often answer no editable focus until asked for their
    // accessibility tree.
    if (situation.composerApplication && (!situation.focused || !isEditable(*situation.focused))) {
        enableAccessibility(applicationElement);
        situation.focused = focusedElement(applicationElement, situation.pid);
    }

    // The opaque fixture stands for applications whose focus accessibility
    // cannot see; the verification runs check that the window still works.
    if (options.verifySelection && situation.bundle == fixtureOpaque) {
        situation.focused.reset();
        situation.opaque = true;
    }

    situation.window = elementAttribute(applicationElement, Attribute::focusedWindow);

    Selection read;
    if (selection) read = readSelection(applicationElement, situation);

    std::optional<Choice> choice;
    if (read.text) {
        if (!situation.focused) return failureWithText(std::move(description), read);
        choice = Choice{TargetMode::focused, *situation.focused};
    } else {
        choice = chooseWithoutText(situation);
    }
    if (!choice) return unavailable(std::move(description), "focused_element_unavailable");
    return success(std::move(description), *choice, situation, selection, read);
}

Json handleTarget(const Json& request, const Options& options) {
    const bool selection = booleanMember(request, "selection").value_or(false);
    return target(selection, TargetFlags{.capture = selection, .allowCopy = true, .discover = true}, options);
}

}  // namespace bridge
