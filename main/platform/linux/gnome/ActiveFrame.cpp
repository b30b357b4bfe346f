#include "platform/linux/gnome/ActiveFrame.h"

#include <atspi/atspi.h>

namespace bridge::platform::gnome {

namespace {

// The walk is bounded by what it looks at, however many the bus lists.
constexpr int mostApplications = 128;
constexpr int mostFramesEach = 32;

bool active(AtspiAccessible* frame) {
    AtspiStateSet* states = atspi_accessible_get_state_set(frame);
    if (!states) return false;
    const bool is = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
    g_object_unref(states);
    return is;
}

std::optional<ProcessId> activeIn(AtspiAccessible* application) {
    GError* error = nullptr;
    const int frames = atspi_accessible_get_child_count(application, &error);
    g_clear_error(&error);
    for (int index = 0; index < std::min(frames, mostFramesEach); ++index) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, index, &error);
        g_clear_error(&error);
        if (!frame) continue;
        const bool found = active(frame);
        g_object_unref(frame);
        if (!found) continue;
        const guint pid = atspi_accessible_get_process_id(application, &error);
        g_clear_error(&error);
        if (pid > 0) return ProcessId(pid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessId> activeFrameProcess() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    std::optional<ProcessId> found;
    for (int index = 0; !found && index < std::min(applications, mostApplications); ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, &error);
        g_clear_error(&error);
        if (!application) continue;
        found = activeIn(application);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

}  // namespace bridge::platform::gnome
