// A menu item's key binding as toolkits write it on the accessibility bus,
// read as the contract's command character and modifiers.
//
// The forms met:
// - GTK: "<Control>c", "<Primary>c", "<Control><Shift>z";
// - GTK 3 menus (and LibreOffice's): "mnemonic;menu path;accelerator", as
//   "c;<Alt>e:c;<Primary>c", whose last field is the accelerator; an empty
//   last field ("c;<Alt>e:c;") means the item has none;
// - Qt: "Ctrl+C", "Ctrl+Shift+Z", "Alt+E", where the key may itself be "+"
//   ("Ctrl++").
// Control is what Command is on X: alone it is no modifier. Any other
// modifier than Control, Shift and Alt (Super, Hyper, Meta) counts as one the
// contract has no name for, so such an item is never taken for Command
// alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge::platform::atspi {

struct MenuShortcut {
    std::string key;             // one letter upper-cased, else the key's name as written
    std::int64_t modifiers = 0;  // the contract's: 1 Shift, 2 Option (Alt), 4 Control, 8 no Command
};

// The shortcut of a key binding in any of the forms above; nothing for a
// binding without an accelerator or one that is not understood.
std::optional<MenuShortcut> menuShortcutOf(std::string_view binding);

}  // namespace bridge::platform::atspi
