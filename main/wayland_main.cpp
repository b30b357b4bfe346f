// The bridge on a wlroots desktop. Before the first request it checks that
// the compositor offers what every delivery needs (data-control, a virtual
// keyboard and pointer, sway's IPC) and refuses to start, in one line on
// standard error, where one is missing: weston has no data-control, mutter
// none of them, and a bridge that cannot paste should not seem to. A helper
// the bridge started from this executable (the clipboard's keeper) needs
// less, and opens only what it needs.
#include <cstdio>
#include <string>
#include <vector>

#include "Bridge.h"
#include "platform/Process.h"
#include "platform/linux/wlroots/Wlroots.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    if (const auto status = bridge::platform::runHelperMode(arguments)) return *status;
    const std::string missing = bridge::platform::wlroots::missingPieces();
    if (!missing.empty()) {
        std::fprintf(stderr, "bridge: this Wayland session cannot be served: %s\n", missing.c_str());
        return 1;
    }
    return bridge::bridgeMain(arguments);
}
