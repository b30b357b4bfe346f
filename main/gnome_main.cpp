// The bridge on GNOME's Wayland session. Before the first request it checks
// that the bridge's shell extension answers; where it does not, it says so
// once on standard error, with how to install and enable it, and serves what
// it can without it: the front application comes from AT-SPI, and what needs
// the shell (windows, keys, the clipboard) is refused.
#include <cstdio>
#include <string>
#include <vector>

#include "Bridge.h"
#include "platform/Process.h"
#include "platform/linux/gnome/Shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    if (const auto status = bridge::platform::runHelperMode(arguments)) return *status;
    const std::string missing = bridge::platform::gnome::missingExtension();
    if (!missing.empty())
        std::fprintf(stderr, "bridge: this GNOME session is served in part: %s\n", missing.c_str());
    return bridge::bridgeMain(arguments);
}
