// What the simulated backend's files share among themselves: the handle
// records behind the contract's opaque references, the call log, text
// conversion and the edits an application makes to its own fields. Tests
// and the scenario runner use Desktop.h; nothing outside this folder
// includes this header.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/simulated/Desktop.h"

namespace bridge::platform {

// One element handle. Copies of an Element share it (and so share its
// messaging timeout); the desktop counts these records while they live.
// A handle belongs to the desktop generation it was made in: after a reset
// it names nothing, and it neither reads the new world nor touches its count.
struct ElementReference {
    sim::NodeId node = -1;
    ProcessId pid = 0;
    bool dangling = false;  // an application element for a pid with no application
    std::uint64_t generation = 0;
    double timeout = 6.0;  // seconds, as the float that was set reads in decimal (0.08f: 0.08)

    ElementReference(sim::NodeId node, ProcessId pid, bool dangling);
    ~ElementReference();
    ElementReference(const ElementReference&) = delete;
    ElementReference& operator=(const ElementReference&) = delete;
};

struct MarkerReference {
    int id = 0;
};

// An input source keeps the layout it was taken from, as a copied source
// does on the real system: switching layouts later does not change it.
struct InputSourceReference {
    sim::KeyboardLayout layout;
};
struct KeyLayoutReference {
    sim::KeyboardLayout layout;
};

}  // namespace bridge::platform

namespace bridge::sim {

// The messaging timeout a handle starts with.
inline constexpr double defaultMessagingTimeout = 6.0;

// A time on the clock's nanosecond grid.
double onClockGrid(double seconds);

// Counts resets; handles remember the value current when they were made.
std::uint64_t desktopGeneration();

// Appends one line to the call log when the desktop records calls.
void logCall(std::string line);

// The same, with the line made only when it is wanted: when the desktop
// records calls or a step waits for a call (beforeNextCall). A long run that
// records nothing formats nothing.
template <std::invocable MakeLine>
void logCall(MakeLine&& makeLine) {
    const Desktop& world = desktop();
    if (world.recordCalls || !world.beforeCall.empty()) logCall(std::string(makeLine()));
}

// Seconds as the call log prints them (%g).
std::string formatSeconds(double seconds);

// The number a contract enumeration stands for, as the call log prints it
// ("counter 25", "policy 1").
template <typename Enum>
std::string number(Enum value) {
    return std::to_string(static_cast<long long>(value));
}

// A fresh handle to a node of the current desktop.
platform::Element makeElement(NodeId node);
// A fresh application element for a pid that has no application.
platform::Element makeDanglingElement(ProcessId pid);

// The node a handle names in the current desktop, or nothing (a stale or
// dangling handle, or a node id out of range).
Node* liveNode(const platform::Element& element);

// How the call log names what a handle points at.
std::string labelOf(const platform::Element& element);

// Inserts text into a field the way typing or pasting does: it replaces the
// selected range (UTF-16 units, clamped to the text) of `value`, leaves the
// caret after the insertion and empties `selectedText`. Answers whether the
// node took it (it must accept paste).
bool insertIntoField(NodeId node, std::u16string_view text);

// The frontmost application's focused element, if it has one.
std::optional<NodeId> frontmostFocusedElement();

// The plain text the clipboard gives another application that pastes: the
// first item carrying plain text with data. Readability is the bridge's
// concern only; applications always see the contents. It counts as a request
// begun for the bridge's own content.
std::optional<std::string> clipboardPlainTextForApplications();
// A request made when the change count was `countAtRequest` has had its data
// whole; counted for the bridge's content only while it still owns it.
void ownContentServedWhole(std::int64_t countAtRequest);

// Advances the clipboard's change count by one. Past the largest count it
// starts again at 0, so that it never overflows and stays a count a scenario
// can start from.
void countClipboardChange();

// Empties the clipboard and leaves one plain-text item, as any application's
// copy does. Advances the change count once.
void replaceClipboardWithText(const std::string& text);
// Empties the clipboard and leaves these items instead. Advances the change
// count once.
void replaceClipboardWithItems(const std::vector<ClipboardItem>& items);

// What a key types on a layout with or without Command, ignoring dead keys.
std::optional<std::u16string> keyText(const KeyboardLayout& layout, std::uint16_t keyCode, bool command);

}  // namespace bridge::sim
