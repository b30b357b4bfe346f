// The desktop the contract tests run on, built only through what any desktop
// can do with small fixture applications of its own: start an editor, let it
// quit or stall, let another application copy text, let the user type and
// click, switch the keyboard layout, make a file. The tests then observe the
// desktop through the platform contract alone, so the same suite holds every
// backend to the same promises. Each backend's test program links its own
// world: SimulatedWorld.cpp for the simulated desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "wire/Utf8.h"

namespace bridge::world {

// A fixture application the world started.
struct Application {
    platform::ProcessId pid = 0;
};

// Before each test: a desktop with no fixture application running, the U.S.
// keyboard layout, and this process trusted by the accessibility service.
void begin();
// After each test: stops every application the test started.
void end();

// Starts an editor: one window holding one multi-line text field (role
// "AXTextArea"), which holds `text` with `selection` (UTF-16 units) selected
// and has the keyboard focus. When this answers, the editor is the frontmost
// application and the accessibility service's focused one.
Application startEditor(std::string_view text, platform::Range selection);

// The application quits; this answers once its process has ended.
void quit(const Application& application);

// A process id under which nothing runs.
platform::ProcessId unusedPid();

// The application is busy for `seconds` from now: accessibility requests that
// reach it meanwhile are answered only once it is done.
void stall(const Application& application, double seconds);

// Another application takes the clipboard, offering this text as plain text.
void anotherApplicationCopies(std::string_view text);

// The user types this text (lower-case ASCII letters and spaces: one key
// press each) into the focused application.
void userTypes(std::string_view text);

// The user presses the left mouse button where the pointer is.
void userClicks();

// The desktop's keyboard layout from now: "us" or "dvorak".
void useKeyboardLayout(std::string_view name);

// What a desktop may lack, each a promise the tests then hold it to instead.
// Whether the desktop counts the user's presses; where it cannot, no two
// readings of a counter agree, so no check trusts a count that saw nothing.
bool countsUserInput();
// Where it does not count them: whether it tells at least that the user has
// been quiet, so that readings then agree; where it cannot even tell that,
// every reading differs from the one before.
bool seesTheUserQuiet();
// Whether the layout the bridge types in is the user's; where the bridge
// types on a keyboard of its own with a keymap of its own (Wayland), a switch
// of the user's layout leaves the paste key as it was.
bool followsTheUsersLayout();

// Whether the desktop keeps a content of ours with several items or several
// distinct types; GNOME's shell keeps a content of one type, and the backend
// there refuses more rather than cut it down.
bool keepsSeveralClipboardTypes();

// An empty new file named `name` in a folder of the world's own; answers its
// path.
std::string makeFile(std::string_view name);

// Serves the desktop (turning the run loop) until `condition` holds or
// `seconds` have passed on the platform's clock; answers whether it held.
// Other applications act in their own time, so what they do is waited for.
inline bool eventually(const std::function<bool()>& condition, double seconds = 2.0) {
    const double deadline = platform::systemUptime() + seconds;
    while (!condition()) {
        if (platform::systemUptime() >= deadline) return false;
        platform::runLoopFor(0.015);
    }
    return true;
}

// Readings through the contract that several tests make.

// The attribute's value when the read succeeds with a value of this type.
template <typename Held>
std::optional<Held> readAs(const platform::Element& element, platform::Attribute attribute) {
    platform::AttributeRead read = platform::copyAttributeValue(element, attribute);
    if (read.code != platform::axSuccess || !read.value || !std::holds_alternative<Held>(*read.value))
        return std::nullopt;
    return std::get<Held>(*read.value);
}

// What the key types with Command in the current layout ("<no layout>" when
// there is none to ask).
inline std::u16string typedWithCommand(std::uint16_t keyCode) {
    std::optional<platform::InputSource> source = platform::currentKeyboardLayoutInputSource();
    std::optional<platform::KeyLayout> layout = source ? platform::keyLayoutData(*source) : std::nullopt;
    if (!layout) return u"<no layout>";
    std::uint32_t deadKeyState = 0;
    platform::KeyTranslation typed =
        platform::translateKey(*layout, keyCode, platform::keyActionDown, platform::commandModifierState,
                               platform::keyboardType(), platform::translateNoDeadKeys, deadKeyState, 4);
    if (typed.status != 0) return u"<status " + utf16(std::to_string(typed.status)) + u">";
    return std::u16string(typed.characters.begin(), typed.characters.end());
}

// The first key that types `text` with Command in the current layout.
inline std::optional<std::uint16_t> keyTypingWithCommand(std::u16string_view text) {
    for (std::uint16_t keyCode = 0; keyCode < 256; ++keyCode) {
        if (typedWithCommand(keyCode) == text) return keyCode;
    }
    return std::nullopt;
}

// Every contract test starts on a fresh world and ends it.
class Contract : public ::testing::Test {
protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }
};

}  // namespace bridge::world
