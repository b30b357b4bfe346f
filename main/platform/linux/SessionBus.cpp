#include "platform/linux/SessionBus.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace bridge::platform::sessionBus {

namespace {

// A transport that neither libdbus nor GLib knows: asking for the session
// bus fails at once, where an unset address would launch one.
constexpr const char* launchNone = "disabled:";

bool environmentNamesOne() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat status {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0;
}

}  // namespace

bool named() {
    static const bool namesOne = [] {
        const bool found = environmentNamesOne();
        if (!found) ::setenv("DBUS_SESSION_BUS_ADDRESS", launchNone, 1);
        return found;
    }();
    return namesOne;
}

}  // namespace bridge::platform::sessionBus
