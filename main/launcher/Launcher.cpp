#include "Launcher.h"

#include <algorithm>
#include <vector>

namespace bridge::launcher {

namespace {

constexpr const char* x11Bridge = "bridge-linux";

// A bridge for one kind of Wayland compositor and what it needs of the
// session; a bridge for another compositor is one more row. A row with a
// desktop name serves only a session whose XDG_CURRENT_DESKTOP names it, and
// is not mentioned in another.
struct WaylandBridge {
    const char* executable;
    const char* compositor;
    std::vector<std::string> globals;
    bool swayIpc;
    const char* desktop = nullptr;
};

const std::vector<WaylandBridge>& waylandBridges() {
    static const std::vector<WaylandBridge> rows{
        {"bridge-wayland",
         "a wlroots compositor (sway)",
         {"wl_seat", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1",
          "zwlr_virtual_pointer_manager_v1"},
         true},
        // KWin offers fake input only to the programs its desktop files name,
        // which the command is not: its own server decoration global marks
        // KWin instead, and bridge-kde checks the rest as it starts.
        {"bridge-kde",
         "KWin (Plasma)",
         {"wl_seat", "zwlr_data_control_manager_v1", "org_kde_kwin_server_decoration_manager"},
         false,
         "KDE"},
        // GNOME's mutter, known by its gtk_shell1; the bridge works through its own shell extension.
        {"bridge-gnome", "GNOME Shell (mutter)", {"wl_seat", "gtk_shell1"}, false},
    };
    return rows;
}

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// Whether the row may serve the session: it names no desktop, or one of the
// session's.
bool servesDesktop(const WaylandBridge& row, const std::optional<std::string>& currentDesktop) {
    if (!row.desktop) return true;
    if (!currentDesktop) return false;
    std::size_t from = 0;
    while (from <= currentDesktop->size()) {
        const std::size_t colon = std::min(currentDesktop->find(':', from), currentDesktop->size());
        if (currentDesktop->compare(from, colon - from, row.desktop) == 0) return true;
        from = colon + 1;
    }
    return false;
}

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : between) + part;
    return line;
}

// What the session lacks for `row`; empty when it has everything.
std::vector<std::string> missingFor(const WaylandBridge& row, const std::set<std::string>& globals, bool swayIpc) {
    std::vector<std::string> missing;
    for (const std::string& global : row.globals)
        if (!globals.contains(global)) missing.push_back(global);
    if (row.swayIpc && !swayIpc) missing.emplace_back("sway's IPC socket (SWAYSOCK)");
    return missing;
}

}  // namespace

Choice chooseBridge(const Offer& offer, const std::function<bool(const std::string&)>& installed) {
    std::vector<std::string> why;
    const bool wayland = given(offer.waylandDisplay);
    if (wayland && !offer.waylandGlobals)
        why.push_back("no Wayland compositor answers on WAYLAND_DISPLAY=" + *offer.waylandDisplay);
    if (wayland && offer.waylandGlobals) {
        for (const WaylandBridge& row : waylandBridges()) {
            if (!servesDesktop(row, offer.currentDesktop)) continue;
            const std::vector<std::string> missing = missingFor(row, *offer.waylandGlobals, offer.swayIpc);
            if (missing.empty() && installed(row.executable))
                return {row.executable, "a Wayland session (WAYLAND_DISPLAY=" + *offer.waylandDisplay + ") on " +
                                            row.compositor + ": " + row.executable};
            why.push_back(missing.empty() ? std::string(row.executable) + " is not installed"
                                          : "the compositor on WAYLAND_DISPLAY=" + *offer.waylandDisplay +
                                                " lacks what " + row.executable + " needs (" +
                                                joined(missing, ", ") + ")");
        }
    }

    if (given(offer.display) && offer.displayAnswers && installed(x11Bridge)) {
        if (wayland)
            return {x11Bridge, joined(why, "; ") + ": the X11 bridge through Xwayland (DISPLAY=" + *offer.display +
                                   "), which reaches the applications that run on Xwayland"};
        return {x11Bridge, "an X11 session (DISPLAY=" + *offer.display + "): the X11 bridge"};
    }
    if (given(offer.display))
        why.push_back(offer.displayAnswers ? std::string(x11Bridge) + " is not installed"
                                           : "no X server answers on DISPLAY=" + *offer.display);
    if (!wayland && !given(offer.display)) why.emplace_back("neither WAYLAND_DISPLAY nor DISPLAY is set");
    return {std::nullopt, "no bridge can serve this session: " + joined(why, "; ")};
}

const std::set<std::string>& bridgeNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all{x11Bridge};
        for (const WaylandBridge& row : waylandBridges()) all.insert(row.executable);
        return all;
    }();
    return names;
}

}  // namespace bridge::launcher
