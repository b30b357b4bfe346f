#include "platform/linux/atspi/KeptFocus.h"

#include <string>

#include "platform/linux/atspi/ElementReads.h"
#include "platform/linux/atspi/FocusEvents.h"

// libatspi's own way to an accessible from its bus name and object path, as
// it makes one for each event it reads: exported, though not in its headers,
// since its public calls make an accessible only from an application's
// answer. It asks nothing of the application (transfer full).
extern "C" AtspiAccessible* _atspi_ref_accessible(const char* app, const char* path);

namespace bridge::platform::atspi {

namespace {

bool sameAnnouncement(const focusEvents::Announced& one, const focusEvents::Announced& other) {
    return one.busName == other.busName && one.path == other.path && one.framePath == other.framePath;
}

// The state set is kept among the request's reads (ElementReads.h), where
// the capture that follows reads it again.
bool stillFocused(AtspiAccessible* element, const focusEvents::Announced& announced, float timeout) {
    ElementReads* kept = keptReads(announced.busName, announced.path);
    Held<AtspiStateSet> states;
    if (kept && kept->states) {
        states = share(kept->states.get());
    } else {
        beforeCall(timeout);
        states = stateSetOf(element);
        if (!states || onlyDefunct(states.get())) return false;
        if (kept) kept->states = share(states.get());
    }
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return false;
    return announced.chosen || atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
}

}  // namespace

std::optional<KeptFocus> keptFocusIn(AtspiAccessible* application, float timeout) {
    if (!application || !focusEvents::listening()) return std::nullopt;
    const AtspiApplication* owner = application->parent.app;
    if (!owner || !owner->bus_name) return std::nullopt;
    if (!focusEvents::serveArrived()) return std::nullopt;
    const auto announced = focusEvents::announced();
    if (!announced || announced->busName != owner->bus_name || announced->framePath.empty()) return std::nullopt;
    if (hasLeft(announced->busName)) return std::nullopt;
    KeptFocus kept{Held<AtspiAccessible>(_atspi_ref_accessible(announced->busName.c_str(), announced->path.c_str())),
                   Held<AtspiAccessible>(
                       _atspi_ref_accessible(announced->busName.c_str(), announced->framePath.c_str()))};
    if (!kept.element || !kept.frame) return std::nullopt;
    if (!stillFocused(kept.element.get(), *announced, timeout)) {
        focusEvents::forget();
        return std::nullopt;
    }
    // The application answered after sending what it announced before: an
    // announcement read now may say the focus moved while we asked.
    if (!focusEvents::serveArrived()) return std::nullopt;
    const auto after = focusEvents::announced();
    if (!after || !sameAnnouncement(*after, *announced)) return std::nullopt;
    return kept;
}

void noteSearchedFocus(AtspiAccessible* element, AtspiAccessible* frame) {
    if (!element || !frame || !focusEvents::listening()) return;
    const AtspiApplication* owner = element->parent.app;
    if (!owner || !owner->bus_name || !element->parent.path || !frame->parent.path) return;
    focusEvents::noteChosen(owner->bus_name, element->parent.path, frame->parent.path);
}

}  // namespace bridge::platform::atspi
