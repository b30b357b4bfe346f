#include "accessibility/Editable.h"

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "accessibility/ElementAccess.h"

namespace bridge {

namespace {

constexpr std::array<std::string_view, 3> editableRoles = {platform::roleTextArea, platform::roleTextField,
                                                          platform::roleComboBox};
// Chat composers are multi-line areas; single-line fields are search boxes and
// the like.
constexpr std::string_view composerRole = platform::roleTextArea;

bool isEditableRole(std::string_view role) {
    for (auto editable : editableRoles) {
        if (role == editable) return true;
    }
    return false;
}

// The composer sits in the lower half of the window (y grows downward) and
// spans a good part of its width; the tests run in this order and stop at the
// first that fails.
bool isComposerCandidate(const platform::Element& element, const platform::Rect& window) {
    if (textAttribute(element, platform::Attribute::role).value_or("") != composerRole) return false;
    if (!isEditable(element)) return false;
    auto rect = elementRect(element);
    if (!rect) return false;
    if (!rectsIntersect(*rect, window)) return false;
    if (!(midY(*rect) > minY(window) + rectHeight(window) / 2)) return false;
    return rectWidth(*rect) > rectWidth(window) / 4;
}

}  // namespace

bool isEditable(const platform::Element& element) {
    std::string role = textAttribute(element, platform::Attribute::role).value_or("");
    std::string subrole = textAttribute(element, platform::Attribute::subrole).value_or("");
    if (!isEditableRole(role)) return false;
    if (subrole == platform::subroleSecureTextField) return false;
    // Applications that do not report whether an element is enabled still take text.
    return booleanAttribute(element, platform::Attribute::enabled).value_or(true);
}

std::optional<platform::Element> findComposer(const platform::Element& window) {
    auto windowRect = elementRect(window);
    if (!windowRect) return std::nullopt;

    std::deque<platform::Element> queue{window};
    // Only the first candidate is kept: a second one makes the answer nothing.
    std::optional<platform::Element> candidate;
    int candidates = 0;
    int visits = 0;
    // On the monotonic clock, like every other deadline: a wall clock set back
    // during the walk must not stretch it.
    const double deadline = platform::systemUptime() + composerSearchSeconds;

    while (!queue.empty() && visits < composerNodeBudget && platform::systemUptime() < deadline) {
        platform::Element element = std::move(queue.front());
        queue.pop_front();
        platform::setMessagingTimeout(element, composerMessagingTimeout);
        if (isComposerCandidate(element, *windowRect)) {
            if (++candidates == 1) candidate = element;
        }
        if (auto children = elementListAttribute(element, platform::Attribute::children)) {
            for (auto& child : *children) queue.push_back(std::move(child));
        }
        ++visits;
    }

    // A walk that did not finish may have missed a second candidate; guessing
    // would paste into the wrong field.
    if (!queue.empty()) return std::nullopt;
    if (candidates != 1) return std::nullopt;
    return candidate;
}

}  // namespace bridge
