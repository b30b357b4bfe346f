// Looking at the private desktop from outside the bridge: X window properties,
// what an application shows on the accessibility bus, and small helper
// processes (gdbus, xclip: support/DesktopPrograms.h), so the tests of the desktop and its
// fixtures depend on nothing they test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"

// Xlib's macros (None, Bool, ...) after everything that has members of those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bridge::testing {

// An X connection to the current desktop whose protocol errors are ignored
// (a window may go away while it is read), so they never end the test.
class XConnection {
public:
    XConnection() {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(nullptr);
    }
    ~XConnection() {
        if (display) XCloseDisplay(display);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display = nullptr;

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    // A 32-bit list property (windows, cardinals) of `window`.
    std::vector<unsigned long> numbers(Window window, const char* property, Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display, window, atom(property), 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }

    // A text property of `window` in UTF-8; nothing when it is not set.
    std::optional<std::string> text(Window window, const char* property) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> value;
        if (XGetWindowProperty(display, window, atom(property), 0, 4096, False, AnyPropertyType, &actualType,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            value = std::string(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return value;
    }

    std::vector<unsigned long> clientList() const {
        return numbers(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    }

    // The instance part of the window's WM_CLASS.
    std::optional<std::string> instanceName(Window window) const {
        XClassHint hint{};
        if (!XGetClassHint(display, window, &hint)) return std::nullopt;
        std::string name = hint.res_name ? hint.res_name : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return name;
    }
};

// What the application with process id `pid` shows on the accessibility bus
// (the accessible-tree tool's object); null when it does not appear.
inline nlohmann::json accessibleTree(pid_t pid) {
    const ProcessResult result = runProcess(ACCESSIBLE_TREE, {std::to_string(pid), "5"}, "");
    if (!result.exited || result.status != 0) return nullptr;
    return nlohmann::json::parse(result.output, nullptr, false);
}

inline std::vector<nlohmann::json> nodesWithRole(const nlohmann::json& tree, const std::string& role) {
    std::vector<nlohmann::json> found;
    if (!tree.is_object()) return found;
    for (const nlohmann::json& node : tree["nodes"])
        if (node.value("role", "") == role) found.push_back(node);
    return found;
}

inline bool hasState(const nlohmann::json& node, const std::string& state) {
    for (const nlohmann::json& each : node.value("states", nlohmann::json::array()))
        if (each == state) return true;
    return false;
}

}  // namespace bridge::testing
