#include "clipboard/CopyMenu.h"

#include <deque>
#include <string>
#include <utility>

#include "accessibility/ElementAccess.h"

namespace bridge {

namespace {

// Only "C" lowercases to exactly "c", so comparing one byte case-blindly is
// the whole of the lowercasing.
bool isCommandCharacterC(const std::string& character) {
    return character == "c" || character == "C";
}

// The tests run in this order and stop at the first that fails: the
// modifiers are read only for a "c" item, "AXEnabled" only for a plain one.
bool isCopyItem(const platform::Element& element) {
    auto character = textAttribute(element, platform::Attribute::menuItemCmdChar);
    if (!character || !isCommandCharacterC(*character)) return false;
    // Some applications leave the modifiers unset for plain Command.
    auto modifiers = integerAttribute(element, platform::Attribute::menuItemCmdModifiers);
    if (modifiers && *modifiers != 0) return false;
    return booleanAttribute(element, platform::Attribute::enabled) == true;
}

}  // namespace

std::optional<platform::Element> copyMenu(const platform::Element& application) {
    auto menuBar = elementAttribute(application, platform::Attribute::menuBar);
    if (!menuBar) return std::nullopt;

    std::deque<platform::Element> queue{std::move(*menuBar)};
    int examined = 0;
    // The monotonic clock: a wall clock set back would stretch the search.
    const double deadline = platform::systemUptime() + copyMenuSearchSeconds;

    while (!queue.empty() && examined < copyMenuElementBudget && platform::systemUptime() < deadline) {
        platform::Element element = std::move(queue.front());
        queue.pop_front();
        platform::setMessagingTimeout(element, copyMenuMessagingTimeout);
        if (isCopyItem(element)) return element;
        if (auto children = elementListAttribute(element, platform::Attribute::children)) {
            for (auto& child : *children) queue.push_back(std::move(child));
        }
        ++examined;
    }
    return std::nullopt;
}

}  // namespace bridge
