// The bridge on KDE Plasma's Wayland session. Before the first request it
// checks that KWin offers what every delivery needs (data-control, fake input,
// its scripting) and refuses to start, in one line on standard error, where
// one is missing: KWin withholds fake input from a program no desktop file
// names, and a bridge that cannot paste should not seem to. A helper the
// bridge started from this executable (the clipboard's keeper) needs less,
// and opens only what it needs; the usage and the version need nothing of the
// session (the installed command asks a bridge for them wherever it runs).
#include <cstdio>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Options.h"
#include "platform/Process.h"
#include "platform/linux/kde/Kde.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    if (const auto status = bridge::platform::runHelperMode(arguments)) return *status;
    const bridge::Options options = bridge::parseOptions(arguments);
    if (options.help || options.version) return bridge::bridgeMain(arguments);
    const std::string missing = bridge::platform::kde::missingPieces();
    if (!missing.empty()) {
        std::fprintf(stderr, "bridge: this Plasma session cannot be served: %s\n", missing.c_str());
        return 1;
    }
    return bridge::bridgeMain(arguments);
}
