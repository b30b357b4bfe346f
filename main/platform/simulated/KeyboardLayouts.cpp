// Keyboard layouts of the simulated desktop: the built-in layouts and key translation.
#include "platform/KeyboardLayouts.h"

#include <utility>

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::sim {

namespace {

// The U.S. keys by their ANSI virtual key codes, with what they type
// unshifted. Letters type the same with Command.
const std::pair<std::uint16_t, char16_t> usKeys[] = {
    {0, u'a'},   {1, u's'},   {2, u'd'},   {3, u'f'},   {4, u'h'},   {5, u'g'},   {6, u'z'},   {7, u'x'},
    {8, u'c'},   {9, u'v'},   {11, u'b'},  {12, u'q'},  {13, u'w'},  {14, u'e'},  {15, u'r'},  {16, u'y'},
    {17, u't'},  {18, u'1'},  {19, u'2'},  {20, u'3'},  {21, u'4'},  {22, u'6'},  {23, u'5'},  {24, u'='},
    {25, u'9'},  {26, u'7'},  {27, u'-'},  {28, u'8'},  {29, u'0'},  {30, u']'},  {31, u'o'},  {32, u'u'},
    {33, u'['},  {34, u'i'},  {35, u'p'},  {36, u'\r'}, {37, u'l'},  {38, u'j'},  {39, u'\''}, {40, u'k'},
    {41, u';'},  {42, u'\\'}, {43, u','},  {44, u'/'},  {45, u'n'},  {46, u'm'},  {47, u'.'},  {48, u'\t'},
    {49, u' '},  {50, u'`'},  {51, u'\b'}, {53, u'\x1b'},
};

// What the Dvorak layout types on the keys whose U.S. characters differ.
const std::pair<char16_t, char16_t> dvorakFromUs[] = {
    {u'q', u'\''}, {u'w', u','}, {u'e', u'.'}, {u'r', u'p'}, {u't', u'y'}, {u'y', u'f'}, {u'u', u'g'},
    {u'i', u'c'},  {u'o', u'r'}, {u'p', u'l'}, {u'[', u'/'}, {u']', u'='}, {u's', u'o'}, {u'd', u'e'},
    {u'f', u'u'},  {u'g', u'i'}, {u'h', u'd'}, {u'j', u'h'}, {u'k', u't'}, {u'l', u'n'}, {u';', u's'},
    {u'\'', u'-'}, {u'z', u';'}, {u'x', u'q'}, {u'c', u'j'}, {u'v', u'k'}, {u'b', u'x'}, {u'n', u'b'},
    {u',', u'w'},  {u'.', u'v'}, {u'/', u'z'}, {u'-', u'['}, {u'=', u']'},
};

char16_t dvorakCharacter(char16_t us) {
    for (const auto& [from, to] : dvorakFromUs) {
        if (from == us) return to;
    }
    // Characters missing from the table are the same on both layouts, such as u'a', u'm' and the
    // digits, and come back unchanged.
    return us;
}

}  // namespace

KeyboardLayout usLayout() {
    KeyboardLayout layout;
    layout.name = "U.S.";
    // The empty second member means no separate Command text, so keyText falls back to the plain
    // one. Codes left out of the table, such as 10 and 52, get no entry and type nothing.
    for (const auto& [code, typed] : usKeys) layout.keys[code] = Key{std::u16string(1, typed), std::nullopt, false, {}};
    return layout;
}

KeyboardLayout dvorakLayout() {
    KeyboardLayout layout;
    layout.name = "Dvorak";
    // Keys keep their physical codes and only the typed character is mapped: code 9 goes from u'v'
    // to u'k', and code 47 from u'.' to u'v'.
    for (const auto& [code, typed] : usKeys)
        layout.keys[code] = Key{std::u16string(1, dvorakCharacter(typed)), std::nullopt, false, {}};
    return layout;
}

KeyboardLayout dvorakCommandQwertyLayout() {
    KeyboardLayout layout;
    layout.name = "Dvorak - QWERTY Command";
    // Stores both characters for each key, so code 9 types "k" alone and "v" with Command.
    // Shortcuts thus stay at their U.S. positions.
    for (const auto& [code, typed] : usKeys)
        layout.keys[code] = Key{std::u16string(1, dvorakCharacter(typed)), std::u16string(1, typed), false, {}};
    return layout;
}

KeyboardLayout layoutWithoutV() {
    // Starts from the U.S. layout and replaces the one key that types "v" there, so no key is left
    // that does. This is the case in which isPasteKey turns to the ASCII-capable layout.
    KeyboardLayout layout = usLayout();
    layout.name = "Without V";
    layout.keys[9] = Key{u"\u043C", std::nullopt, false, {}};  // the V key types a Cyrillic em
    return layout;
}

std::optional<std::u16string> keyText(const KeyboardLayout& layout, std::uint16_t keyCode, bool command) {
    auto found = layout.keys.find(keyCode);
    // Nothing is returned only for a code the layout lacks. A key that is present always yields a
    // value, possibly an empty string, and typedText relies on this when it dereferences the
    // result.
    if (found == layout.keys.end()) return std::nullopt;
    const Key& key = found->second;
    if (command && key.command) return *key.command;
    return key.plain;
}

}  // namespace bridge::sim

namespace bridge::platform {

namespace {

constexpr std::int32_t paramErr = -50;
constexpr std::int32_t outputBufferTooSmall = -25340;
constexpr std::uint16_t keyActionUp = 1;

// Copies the layout into a new reference on each call. An absent or out-of-range index gives no
// source, so callers must expect an empty answer.
std::optional<InputSource> sourceAt(const std::optional<int>& index) {
    const sim::Desktop& world = sim::desktop();
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= world.layouts.size()) return std::nullopt;
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{world.layouts[*index]})};
}

// What the key types given the dead-key state, which it updates.
std::u16string typedText(const sim::KeyboardLayout& layout, std::uint16_t keyCode, bool command, bool processDeadKeys,
                         std::uint32_t& deadKeyState) {
    auto found = layout.keys.find(keyCode);
    // With dead keys switched off, a dead key types its own character at once and deadKeyState is
    // neither read nor changed.
    if (!processDeadKeys) {
        if (found == layout.keys.end()) return u"";
        return *sim::keyText(layout, keyCode, command);
    }
    std::optional<std::uint16_t> pendingDeadKey;
    // The state is the pending key's code plus one, because 0 must mean that nothing is pending
    // while 0 is also a real key code. A dead key with code 0 is stored as 1 and read back as 0.
    if (deadKeyState != 0) pendingDeadKey = static_cast<std::uint16_t>(deadKeyState - 1);
    // Cleared before the key is looked up, so a pending dead key is used up by the next key even
    // when the layout does not have that key.
    deadKeyState = 0;
    if (found == layout.keys.end()) return u"";
    const sim::Key& key = found->second;
    if (!pendingDeadKey) {
        // A dead key starts a pending state only when none is waiting. Pressed second, it goes
        // through the composition steps below like any other key.
        if (key.dead) {
            deadKeyState = static_cast<std::uint32_t>(keyCode) + 1;
            return u"";
        }
        return *sim::keyText(layout, keyCode, command);
    }
    // The composition table belongs to the second key and is indexed by the dead key's code. A
    // match wins over the key's Command text.
    auto composed = key.afterDeadKey.find(*pendingDeadKey);
    if (composed != key.afterDeadKey.end()) return composed->second;
    // No composition: the dead key's own character, then this key's.
    std::u16string text = sim::keyText(layout, *pendingDeadKey, false).value_or(u"");
    // Both characters come out together: a dead key typing "^" followed by an uncomposable "x"
    // gives "^x". The dead key was looked up without Command, and as empty text if this layout
    // lacks it.
    text += *sim::keyText(layout, keyCode, command);
    return text;
}

}  // namespace

std::optional<InputSource> currentKeyboardLayoutInputSource() {
    sim::logCall("layout current");
    return sourceAt(sim::desktop().currentLayout);
}

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() {
    sim::logCall("layout ascii");
    return sourceAt(sim::desktop().currentAsciiLayout);
}

std::optional<KeyLayout> keyLayoutData(const InputSource& source) {
    sim::logCall("layout data");
    // A source may exist and still have no key data, so this can fail for a source that was
    // obtained successfully. The result holds its own copy of the layout and does not depend on
    // the source afterwards.
    if (!source.reference || !source.reference->layout.hasData) return std::nullopt;
    return KeyLayout{std::make_shared<const KeyLayoutReference>(KeyLayoutReference{source.reference->layout})};
}

std::uint32_t keyboardType() {
    sim::logCall("keyboardType");
    return sim::desktop().keyboardType;
}

KeyTranslation translateKey(const KeyLayout& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                            std::uint32_t modifierState, std::uint32_t /*keyboardType*/, std::uint32_t options,
                            std::uint32_t& deadKeyState, std::size_t maxCharacters) {
    sim::logCall([&] { return "translate " + std::to_string(keyCode); });
    if (!layout.reference) return KeyTranslation{paramErr, {}};
    // Answered before typedText is reached, so releasing a dead key does not use up the state its
    // press has just set.
    if (keyAction == keyActionUp) return KeyTranslation{0, {}};
    bool command = (modifierState & commandModifierState) != 0;
    bool processDeadKeys = (options & translateNoDeadKeys) == 0;
    std::u16string text = typedText(layout.reference->layout, keyCode, command, processDeadKeys, deadKeyState);
    // The limit counts UTF-16 units. Text that does not fit is refused whole rather than cut: two
    // units with a maxCharacters of 1 give the error and no characters.
    if (text.size() > maxCharacters) return KeyTranslation{outputBufferTooSmall, {}};
    return KeyTranslation{0, std::vector<char16_t>(text.begin(), text.end())};
}

}  // namespace bridge::platform
