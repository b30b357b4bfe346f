// A plain libatspi client reading what the bridge's capture reads, written
// the obvious way a client is: the desktop's children asked for their process
// until the application is found, its tree walked for the focused element,
// then that element's role, id, text, selection, caret and extents, and its
// window up the parent chain. The capture benchmark (linux_capture.cpp)
// drives it and counts the calls it sends on the accessibility bus.
//
// Standard input: one "capture PID" a line. Standard output: "ready" once
// connected, then for each capture one line "ROLE<TAB>SELECTED TEXT", or
// "error<TAB>WHY".
#include <atspi/atspi.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The defaults are what remains when the element lacks an interface or a call fails. main prints
// only the role and the selection; reading the other fields still costs calls, which are part of
// what is compared.
struct Reading {
    std::string role;
    std::string identifier;
    std::string text;
    std::string selected;
    int caret = -1;
    AtspiRect extents{};
    std::string window;
};

// GLib expects an error pointer to be null when it is passed to a call, so this follows each call
// that may have set it.
void drop(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

// Takes over a string the library allocated and frees it after copying. Null, as after a failed
// call, becomes an empty string, and g_free accepts null.
std::string taken(gchar* text) {
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// Answers a reference the caller must release, or null. The cost grows with the application's
// position: found at index 3, four children have been fetched and asked for their process.
AtspiAccessible* applicationOf(int pid) {
    GError* error = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int count = atspi_accessible_get_child_count(desktop, &error);
    drop(error);
    AtspiAccessible* found = nullptr;
    for (int index = 0; index < count && !found; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, index, &error);
        drop(error);
        // A child may vanish between the count and this fetch, so a missing one is passed over.
        if (!child) continue;
        if (static_cast<int>(atspi_accessible_get_process_id(child, &error)) == pid)
            found = child;
        else
            g_object_unref(child);
        drop(error);
    }
    g_object_unref(desktop);
    return found;
}

// A node whose states cannot be read counts as not focused, and the search goes on.
bool focused(AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool yes = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    return yes;
}

// Depth first, the first focused node.
AtspiAccessible* focusedIn(AtspiAccessible* node) {
    // The extra reference lets every caller release its own node in the same way, whether or not
    // that node is the one found.
    if (focused(node)) return static_cast<AtspiAccessible*>(g_object_ref(node));
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(node, &error);
    drop(error);
    for (int index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, index, &error);
        drop(error);
        if (!child) continue;
        AtspiAccessible* found = focusedIn(child);
        // Released before the result is checked, which is sound even if `found` is this child,
        // because the result carries a reference of its own.
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

bool isWindowRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW;
}

// The frame the element sits in, and its title.
std::string windowOf(AtspiAccessible* element) {
    GError* error = nullptr;
    // Takes a reference of its own, so that each step up can release `current` alike and the
    // caller's element stays valid.
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(element));
    while (current) {
        const AtspiRole role = atspi_accessible_get_role(current, &error);
        drop(error);
        // The test starts at the element itself and stops at the nearest match, so a dialog inside
        // a frame gives the dialog's title.
        if (isWindowRole(role)) {
            std::string title = taken(atspi_accessible_get_name(current, &error));
            drop(error);
            g_object_unref(current);
            return title;
        }
        // The parent has to be fetched before `current` is released. A null parent ends the loop,
        // and the title is then empty.
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        drop(error);
        g_object_unref(current);
        current = parent;
    }
    return "";
}

// `why` is set only when nothing is returned. Failures after the element is found leave their
// fields empty and do not fail the capture.
std::optional<Reading> capture(int pid, std::string& why) {
    GError* error = nullptr;
    AtspiAccessible* application = applicationOf(pid);
    if (!application) {
        why = "no application of that process";
        return std::nullopt;
    }
    AtspiAccessible* element = focusedIn(application);
    g_object_unref(application);
    if (!element) {
        why = "nothing focused";
        return std::nullopt;
    }
    Reading reading;
    reading.role = taken(atspi_accessible_get_role_name(element, &error));
    drop(error);
    reading.identifier = taken(atspi_accessible_get_accessible_id(element, &error));
    drop(error);
    // Null when the element does not offer text; the caret then stays at -1.
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (text) {
        // An end offset of -1 means up to the end of the text.
        reading.text = taken(atspi_text_get_text(text, 0, -1, &error));
        drop(error);
        // Only the first selection is read. When there is none, or the count fails, the drop after
        // this block clears the error.
        if (atspi_text_get_n_selections(text, &error) > 0) {
            drop(error);
            AtspiRange* range = atspi_text_get_selection(text, 0, &error);
            drop(error);
            if (range) {
                reading.selected = taken(atspi_text_get_text(text, range->start_offset, range->end_offset, &error));
                drop(error);
                g_boxed_free(ATSPI_TYPE_RANGE, range);
            }
        }
        drop(error);
        reading.caret = atspi_text_get_caret_offset(text, &error);
        drop(error);
        g_object_unref(text);
    }
    AtspiComponent* component = atspi_accessible_get_component_iface(element);
    if (component) {
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        drop(error);
        if (rect) {
            // The rectangle is copied by value, so the library's own can be freed straight away.
            reading.extents = *rect;
            g_boxed_free(ATSPI_TYPE_RECT, rect);
        }
        g_object_unref(component);
    }
    reading.window = windowOf(element);
    g_object_unref(element);
    return reading;
}

}  // namespace

int main() {
    // atspi_init answers 0 on success and 1 when it was already initialised, so only larger values
    // are failures.
    if (atspi_init() > 1) {
        std::printf("error\tno accessibility bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without a flush after each line the program driving this
    // one would wait for an answer that never leaves.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        int pid = 0;
        // "capture 501" fills pid with 501. A line that does not match still gets exactly one
        // answer, which keeps requests and answers in step.
        if (std::sscanf(line.c_str(), "capture %d", &pid) != 1) {
            std::printf("error\tunknown command\n");
            std::fflush(stdout);
            continue;
        }
        std::string why;
        const auto reading = capture(pid, why);
        if (reading)
            std::printf("%s\t%s\n", reading->role.c_str(), reading->selected.c_str());
        else
            std::printf("error\t%s\n", why.c_str());
        std::fflush(stdout);
    }
    return 0;
}
