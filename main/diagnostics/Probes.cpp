#include "diagnostics/Probes.h"

#include <array>
#include <optional>
#include <string>

#include "accessibility/Editable.h"
#include "accessibility/ElementAccess.h"
#include "capture/CapturedTarget.h"
#include "capture/Target.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/CopySelection.h"
#include "platform/Platform.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

namespace {

using platform::Event;
using platform::EventSource;
using platform::Point;

// Key codes of the keys the probes press.
constexpr std::uint16_t keyA = 0;
constexpr std::uint16_t keySpace = 49;
constexpr std::uint16_t keyFunction = 63;
constexpr std::uint16_t keyLeftArrow = 123;

constexpr int leftButton = 0;

// How long the probes give the events to arrive before they look again.
constexpr double countedEventsSettle = 0.15;
// Shorter than the wait above; the probes that use it read no counter afterwards.
constexpr double drivenEventsSettle = 0.08;

// An event that could not be made is left out; the others still go.
void post(const std::optional<Event>& event) {
    if (event) platform::postEvent(platform::EventTap::hid, *event);
}

// Flags of 0 leave the event with whatever flags it was created with; they do not clear them.
void postKey(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down, std::uint64_t flags = 0) {
    std::optional<Event> event = platform::createKeyboardEvent(source, keyCode, down);
    if (event && flags != 0) platform::setEventFlags(*event, flags);
    post(event);
}

// A modifier key as the keyboard reports it: a flags-changed event.
void postModifier(const std::optional<EventSource>& source, std::uint16_t keyCode, bool down, std::uint64_t flags) {
    std::optional<Event> event = platform::createKeyboardEvent(source, keyCode, down);
    if (event) {
        platform::setEventType(*event, platform::EventType::flagsChanged);
        // Set even when 0, unlike in postKey: a modifier's release is expressed by flags that no
        // longer contain it.
        platform::setEventFlags(*event, flags);
    }
    post(event);
}

void postClick(const std::optional<EventSource>& source, Point point) {
    post(platform::createMouseEvent(source, platform::EventType::leftMouseDown, point, leftButton));
    post(platform::createMouseEvent(source, platform::EventType::leftMouseUp, point, leftButton));
}

// Shared by the write in beginClipboardProbe and the comparison in checkClipboardProbe, which
// looks for exactly these bytes.
const platform::Bytes probeMarkerBytes = {0x01, 0x02, 0x03};

Json beginClipboardProbe() {
    // Only the first "begin" sees the user's clipboard; a later one would keep
    // our own sentinel in its place.
    if (!probeClipboard()) {
        // The sentinel must not go over a clipboard that would not come back.
        SavedClipboard users = saveUsersClipboard();
        if (!users.snapshot) return errorAnswer("Clipboard unavailable");
        probeClipboard() = std::move(users.snapshot);
    }
    platform::clipboardClear();
    platform::clipboardSetString(probeSentinelText, platform::plainTextType);
    platform::clipboardSetData(probeMarkerBytes, probeMarkerType);
    return {{"ok", true}};
}

// The text alone is not enough: a clipboard that holds the same string without the marker data
// answers false.
Json checkClipboardProbe() {
    const bool sentinel = platform::clipboardString(platform::plainTextType) == probeSentinelText;
    const bool marked = platform::clipboardItemData(0, probeMarkerType) == probeMarkerBytes;
    return {{"ok", sentinel && marked}};
}

Json restoreClipboardProbe() {
    // Dropping the snapshot after putting it back lets the next "begin" save the clipboard afresh.
    // With nothing held, the clipboard is left as it is and the answer is still ok.
    if (std::optional<ClipboardSnapshot>& held = probeClipboard()) {
        restore(*held);
        held.reset();
    }
    return {{"ok", true}};
}

// The match is exact, so an identifier that merely starts like a fixture's does not pass.
bool isDrivenFixture(std::string_view bundle) {
    constexpr std::array fixtures = {fixtureComposer, fixtureAmbiguous, fixtureOpaque};
    for (std::string_view fixture : fixtures)
        if (bundle == fixture) return true;
    return false;
}

Json readComposer(const platform::Element& window) {
    const std::optional<platform::Element> composer = findComposer(window);
    if (!composer) return errorAnswer("Invalid fixture request");
    // An unreadable value and an empty composer give the same answer, an empty text.
    return {{"text", textAttribute(*composer, platform::Attribute::value).value_or("")}};
}

// Holds the function key down around a press and release of Space, as a person would, and answers
// how far keyCount moved. The count is noted before the first event, so nothing posted here can
// precede it.
Json countFnChord() {
    const std::uint32_t keysBefore = keyCount();
    const std::optional<EventSource> source = platform::createEventSource(platform::EventSourceState::combinedSession);
    postModifier(source, keyFunction, true, platform::flagSecondaryFn);
    postKey(source, keySpace, true, platform::flagSecondaryFn);
    postKey(source, keySpace, false, platform::flagSecondaryFn);
    postModifier(source, keyFunction, false, 0);
    platform::sleepFor(countedEventsSettle);
    return {{"delta", counterDifference(keyCount(), keysBefore)}};
}

Json clickIntoWindow(const platform::Element& window) {
    const std::optional<platform::Rect> bounds = elementRect(window);
    if (!bounds) return errorAnswer("No fixture bounds");
    const std::optional<Point> pointer = platform::pointerLocation();
    const std::optional<EventSource> source = platform::createEventSource(platform::EventSourceState::combinedSession);
    // Accessibility rectangles are in screen coordinates with y growing
    // downwards: this is inside the window, below its title bar.
    postClick(source, Point{minX(*bounds) + 60, minY(*bounds) + 100});
    // Posted after the click, so the pointer ends up where it was; when its position could not be
    // read, it stays at the click.
    if (pointer) post(platform::createMouseEvent(source, platform::EventType::mouseMoved, *pointer, leftButton));
    platform::sleepFor(drivenEventsSettle);
    return {{"ok", true}};
}

// The "ok" says that the sequence ran, not that a caret moved.
Json pressLeftArrow() {
    const std::optional<EventSource> source = platform::createEventSource(platform::EventSourceState::combinedSession);
    postKey(source, keyLeftArrow, true);
    postKey(source, keyLeftArrow, false);
    platform::sleepFor(drivenEventsSettle);
    return {{"ok", true}};
}

}  // namespace

// Unsigned subtraction works modulo 2^32, so a counter that wrapped in between still gives the
// true distance: later 2 and earlier 4294967295 give 3.
std::uint32_t counterDifference(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::uint32_t>(later - earlier);
}

Json handleProbeClipboard(const Json& request, const Options& options) {
    if (!options.verifySelection) return errorAnswer("Diagnostic only");
    // A missing mode is an empty optional, which equals none of the three strings and so ends at
    // the error below.
    const std::optional<std::string> mode = textMember(request, "mode");
    if (mode == "begin") return beginClipboardProbe();
    if (mode == "check") return checkClipboardProbe();
    if (mode == "restore") return restoreClipboardProbe();
    return errorAnswer("Invalid probe");
}

Json handleProbeCopySelection(const Json&, const Options& options) {
    if (!options.verifySelection) return errorAnswer("Diagnostic only");
    // The description serves only to find the process and the selection length; the text itself
    // comes from copySelection.
    const Json description =
        target(false, TargetFlags{.capture = false, .allowCopy = true, .discover = true}, options);
    const std::optional<platform::ProcessId> pid = processIdMember(description, "pid");
    if (!pid) return errorAnswer("No fixture");
    const platform::Element application = platform::applicationElement(*pid);
    platform::setMessagingTimeout(application, 0.3f);
    // Handed on as an optional, so that an unreported length stays distinct from a length of 0.
    const std::optional<std::int64_t> length = integerMember(description, "length");
    const std::optional<std::string> copied = copySelection(application, *pid, length);
    // A copy that gave nothing and a copy of empty text look the same here.
    return {{"text", copied.value_or("")}, {"pid", *pid}};
}

Json handleProbeLockedInteraction(const Json&, const Options& options) {
    if (!options.verifySelection) return errorAnswer("Synthetic browser only");
    const auto front = frontmost();
    if (!front || front->bundleIdentifier != fixtureBrowser) return errorAnswer("Synthetic browser only");
    const platform::Element application = platform::applicationElement(front->pid);
    const std::optional<platform::Element> field = focusedElement(application, front->pid);
    if (!field) return errorAnswer("Missing synthetic input");
    const std::optional<platform::Rect> bounds = elementRect(*field);
    // Both tests come before any event: the click needs a rectangle to aim at, and the A typed
    // after it needs a field that takes text.
    if (!bounds || !isEditable(*field)) return errorAnswer("Missing synthetic input");

    // Noted before the click, so the differences cover the whole sequence. A press made by hand
    // during the wait is included in them as well.
    const std::uint32_t mouseBefore = mouseCount();
    const std::uint32_t keysBefore = keyCount();
    const std::optional<Point> pointer = platform::pointerLocation();
    const std::optional<EventSource> source = platform::createEventSource(platform::EventSourceState::combinedSession);
    postClick(source, rectCenter(*bounds));
    postKey(source, keyA, true);
    postKey(source, keyA, false);
    platform::sleepFor(countedEventsSettle);
    // The probe's click moved the pointer; the person at the machine should
    // find it where they left it.
    if (pointer) platform::warpPointer(*pointer);
    return {{"mouse", counterDifference(mouseCount(), mouseBefore)},
            {"keys", counterDifference(keyCount(), keysBefore)}};
}

// The front application and its window are checked before the mode, so an unknown mode is reported
// as such only when a fixture window is there. The window is looked up for every mode, though only
// "read" and "mouse" use it.
Json handleProbeFixture(const Json& request, const Options& options) {
    if (!options.verifySelection) return errorAnswer("Fixture only");
    const auto front = frontmost();
    if (!front || !isDrivenFixture(front->bundleIdentifier.value_or(""))) return errorAnswer("Fixture only");
    const platform::Element application = platform::applicationElement(front->pid);
    const std::optional<platform::Element> window = axElement(attribute(application, platform::Attribute::focusedWindow));
    if (!window) return errorAnswer("Missing fixture window");

    const std::optional<std::string> mode = textMember(request, "mode");
    if (mode == "read") return readComposer(*window);
    if (mode == "fn_chord_count") return countFnChord();
    if (mode == "mouse") return clickIntoWindow(*window);
    if (mode == "key") return pressLeftArrow();
    return errorAnswer("Invalid fixture request");
}

}  // namespace bridge
