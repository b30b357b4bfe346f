// Menu items' key bindings in the forms the toolkits write them, read as the
// Copy item's search reads them: a key and the contract's modifiers (0 is
// Command alone, which is Control on X).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/atspi/KeyBinding.h"

namespace bridge::platform::atspi {
namespace {

struct BindingCase {
    const char* binding;
    std::optional<std::string> key;  // nothing: no shortcut
    std::int64_t modifiers = 0;
};

class KeyBindingForms : public ::testing::TestWithParam<BindingCase> {};

TEST_P(KeyBindingForms, ReadAsKeyAndModifiers) {
    const BindingCase& which = GetParam();
    const auto shortcut = menuShortcutOf(which.binding);
    ASSERT_EQ(shortcut.has_value(), which.key.has_value()) << which.binding;
    if (!shortcut) return;
    EXPECT_EQ(shortcut->key, *which.key) << which.binding;
    EXPECT_EQ(shortcut->modifiers, which.modifiers) << which.binding;
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, KeyBindingForms,
    ::testing::Values(
        // GTK
        BindingCase{"<Control>c", "C", 0}, BindingCase{"<Primary>c", "C", 0}, BindingCase{"<Ctrl>c", "C", 0},
        BindingCase{"<Control><Shift>c", "C", 1}, BindingCase{"<Control><Alt>c", "C", 2},
        BindingCase{"<Alt>c", "C", 2 | 8}, BindingCase{"<Super>c", "C", 4 | 8}, BindingCase{"<Control><Super>c", "C", 4},
        BindingCase{"<Control>F4", "F4", 0}, BindingCase{"<Control>", std::nullopt},
        BindingCase{"<Control", std::nullopt}, BindingCase{"<Bogus>c", std::nullopt},
        // mnemonic;menu path;accelerator: only the accelerator counts
        BindingCase{"c;<Alt>e:c;<Primary>c", "C", 0}, BindingCase{"c;<Alt>e:c;<Control><Shift>c", "C", 1},
        BindingCase{"c;<Alt>e:c;", std::nullopt}, BindingCase{";;", std::nullopt},
        // Qt
        BindingCase{"Ctrl+C", "C", 0}, BindingCase{"Ctrl+c", "C", 0}, BindingCase{"Ctrl+Shift+C", "C", 1},
        BindingCase{"Alt+E", "E", 2 | 8}, BindingCase{"Meta+C", "C", 4 | 8}, BindingCase{"Ctrl++", "+", 0},
        BindingCase{"Ctrl+F4", "F4", 0}, BindingCase{"Hyperspace+C", std::nullopt},
        // a plain key, and nothing at all
        BindingCase{"c", "C", 8}, BindingCase{"", std::nullopt}));

}  // namespace
}  // namespace bridge::platform::atspi
