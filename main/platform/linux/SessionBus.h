// The session bus, as every Linux backend's libraries would reach it:
// libatspi (to find the accessibility bus), libdbus for the accessibility
// switch, GTK for the file panel. Where the environment names none, each of
// them would launch a bus of its own (dbus-launch), which then starts an
// accessibility bus and its registry, and all three outlive the bridge. So
// the bridge never lets one be launched.
#pragma once

namespace bridge::platform::sessionBus {

// Whether the environment names a session bus: DBUS_SESSION_BUS_ADDRESS, or
// a socket at $XDG_RUNTIME_DIR/bus where libdbus and GLib look for one.
// When it names none, DBUS_SESSION_BUS_ADDRESS is set, for this process and
// what it starts, to an address that both libraries refuse at once instead
// of launching a bus. Asked again, it answers as the first time.
bool named();

}  // namespace bridge::platform::sessionBus
