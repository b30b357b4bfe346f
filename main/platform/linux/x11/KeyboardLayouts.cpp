// Keyboard layouts on an X11 desktop are the groups of the XKB keymap.
// - The current layout is the keyboard's current group.
// - The ASCII-capable layout is the current group when it types every letter
//   a to z, else the first other group that does; a keymap without such a
//   group has none. So a paste key is looked for in the current group first
//   and in another group next, as X applications match Control+V in any group.
// - A key's layout data is the keymap as it is when asked for, so a layout
//   switch between two deliveries is honoured; it is read again only when
//   the server has announced a change of it.
// - Translation: key codes are X key codes; the modifier state's Command and
//   Control bits both mean Control, Shift and Caps Lock their own keys, Option
//   the third level (Mod5). Dead keys type nothing; the keyboard type has no
//   meaning and is 0.
#include "platform/KeyboardLayouts.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/Failures.h"
#include "platform/linux/KeySymbols.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

struct InputSourceReference {
    int group = 0;
};

struct KeyLayoutReference {
    std::shared_ptr<XkbDescRec> keymap;
    int group = 0;
};

namespace {

using Keymap = std::shared_ptr<XkbDescRec>;

// Translation error for a key the keymap has no entry for.
constexpr std::int32_t noSuchKey = -50;

// The keymap and the current group are kept from one read to the next for
// as long as the server announces no change of them (XKB's new-keyboard, map
// and group-state notifications), and are used only once the events sent
// until this stretch of reads have been read (x11::catchUp): a layout switch
// made before the paste key is looked up is seen, and a lookup asks the
// server only when something changed.
struct KeptKeyboard {
    Keymap keymap;
    std::optional<int> group;
};
KeptKeyboard keptKeyboard;

// Without XKB's events nothing can be kept beyond this stretch of reads.
reads::Kept<KeptKeyboard> keptForStretch;
[[maybe_unused]] const bool registered = (reads::releaseWhenClosed([] { keptForStretch.release(); }), true);

KeptKeyboard& kept() {
    x11::Connection* c = x11::connection();
    if (c && c->xkbEventBase >= 0) {
        x11::catchUp();
        return keptKeyboard;
    }
    if (!keptForStretch.get()) keptForStretch.keep({});
    if (KeptKeyboard* stretch = keptForStretch.get()) return *stretch;
    // Outside a request: read afresh every time.
    keptKeyboard = {};
    return keptKeyboard;
}

Keymap freshKeymap() {
    KeptKeyboard& keyboard = kept();
    if (keyboard.keymap) return keyboard.keymap;
    x11::Connection* c = x11::connection();
    if (!c) return nullptr;
    XkbDescPtr keymap = XkbGetMap(c->display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keymap) {
        failures::report(failures::Failure{"XkbGetMap", 0, {}});
        return nullptr;
    }
    x11::replied();
    keyboard.keymap = Keymap(keymap, [](XkbDescPtr map) { XkbFreeKeyboard(map, XkbAllComponentsMask, True); });
    return keyboard.keymap;
}

std::optional<int> currentGroup() {
    KeptKeyboard& keyboard = kept();
    if (keyboard.group) return keyboard.group;
    x11::Connection* c = x11::connection();
    if (!c) return std::nullopt;
    XkbStateRec state{};
    if (const Status status = XkbGetState(c->display, XkbUseCoreKbd, &state); status != Success) {
        failures::report(failures::Failure{"XkbGetState", status, {}});
        return std::nullopt;
    }
    x11::replied();
    keyboard.group = state.group;
    return keyboard.group;
}

// The notifications that change what is kept are asked for on every
// connection from its opening on.
void startWatch(x11::Connection& c) {
    keptKeyboard = {};
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(c.display, &opcode, &eventBase, &errorBase, &major, &minor)) return;
    constexpr unsigned long mapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbExplicitComponentsMask |
                                       XkbKeyActionsMask | XkbKeyBehaviorsMask | XkbVirtualModsMask | XkbVirtualModMapMask;
    if (!XkbSelectEvents(c.display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                         XkbNewKeyboardNotifyMask | XkbMapNotifyMask) ||
        !XkbSelectEventDetails(c.display, XkbUseCoreKbd, XkbMapNotify, mapParts, mapParts) ||
        !XkbSelectEventDetails(c.display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask))
        return;
    c.xkbEventBase = eventBase;
}

void handleEvent(x11::Connection& c, XEvent& event) {
    if (event.type == MappingNotify) {
        keptKeyboard = {};
        return;
    }
    if (c.xkbEventBase < 0 || event.type != c.xkbEventBase) return;
    const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
    if (xkb.xkb_type == XkbStateNotify)
        keptKeyboard.group.reset();
    else if (xkb.xkb_type == XkbNewKeyboardNotify || xkb.xkb_type == XkbMapNotify)
        keptKeyboard = {};
}

[[maybe_unused]] const bool watching = (x11::addWatcher({startWatch, handleEvent}), true);

int groupCount(const XkbDescRec& keymap) {
    int groups = 0;
    for (int key = keymap.min_key_code; key <= keymap.max_key_code; ++key)
        groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(&keymap, key)));
    return groups;
}

KeySym keysym(XkbDescRec& keymap, int key, int group, unsigned int modifiers) {
    unsigned int consumed = 0;
    KeySym symbol = NoSymbol;
    if (!XkbTranslateKeyCode(&keymap, static_cast<KeyCode>(key), XkbBuildCoreState(modifiers, group), &consumed,
                             &symbol))
        return NoSymbol;
    return symbol;
}

bool typesEveryLetter(XkbDescRec& keymap, int group) {
    bool letters[26] = {};
    int found = 0;
    for (int key = keymap.min_key_code; key <= keymap.max_key_code && found < 26; ++key) {
        const KeySym symbol = keysym(keymap, key, group, 0);
        if (symbol >= XK_a && symbol <= XK_z && !letters[symbol - XK_a]) {
            letters[symbol - XK_a] = true;
            ++found;
        }
    }
    return found == 26;
}

unsigned int xModifiers(std::uint32_t modifierState) {
    const keySymbols::HeldModifiers held = keySymbols::heldModifiers(modifierState);
    unsigned int modifiers = 0;
    if (held.control) modifiers |= ControlMask;
    if (held.shift) modifiers |= ShiftMask;
    if (held.capsLock) modifiers |= LockMask;
    if (held.thirdLevel) modifiers |= Mod5Mask;
    return modifiers;
}

}  // namespace

std::optional<InputSource> currentKeyboardLayoutInputSource() {
    auto group = currentGroup();
    if (!group) return std::nullopt;
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{*group})};
}

std::optional<InputSource> currentAsciiCapableKeyboardLayoutInputSource() {
    auto group = currentGroup();
    Keymap keymap = freshKeymap();
    if (!group || !keymap) return std::nullopt;
    std::optional<int> chosen;
    if (typesEveryLetter(*keymap, *group)) chosen = *group;
    for (int other = 0; !chosen && other < groupCount(*keymap); ++other)
        if (other != *group && typesEveryLetter(*keymap, other)) chosen = other;
    if (!chosen) return std::nullopt;
    return InputSource{std::make_shared<const InputSourceReference>(InputSourceReference{*chosen})};
}

std::optional<KeyLayout> keyLayoutData(const InputSource& source) {
    if (!source.reference) return std::nullopt;
    Keymap keymap = freshKeymap();
    if (!keymap) return std::nullopt;
    return KeyLayout{std::make_shared<const KeyLayoutReference>(KeyLayoutReference{keymap, source.reference->group})};
}

std::uint32_t keyboardType() { return 0; }

KeyTranslation translateKey(const KeyLayout& layout, std::uint16_t keyCode, std::uint16_t /*keyAction*/,
                            std::uint32_t modifierState, std::uint32_t /*keyboardType*/, std::uint32_t /*options*/,
                            std::uint32_t& deadKeyState, std::size_t maxCharacters) {
    deadKeyState = 0;
    KeyTranslation translation;
    if (!layout.reference || !layout.reference->keymap) return translation;
    XkbDescRec& keymap = *layout.reference->keymap;
    if (keyCode < keymap.min_key_code || keyCode > keymap.max_key_code) {
        translation.status = noSuchKey;
        return translation;
    }
    translation.status = 0;
    const KeySym symbol = keysym(keymap, keyCode, layout.reference->group, xModifiers(modifierState));
    if (symbol == NoSymbol) return translation;
    keySymbols::appendCharacters(translation.characters, static_cast<xkb_keysym_t>(symbol), maxCharacters);
    return translation;
}

}  // namespace bridge::platform
