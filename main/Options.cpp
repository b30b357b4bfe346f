#include "Options.h"

#include <algorithm>
#include <string_view>

namespace bridge {

Options parseOptions(const std::vector<std::string>& arguments) {
    const auto given = [&](std::string_view name) { return std::ranges::find(arguments, name) != arguments.end(); };
    return {.daemon = given("--daemon"),
            .verifySelection = given("--verify-selection"),
            .verifyElectronRecovery = given("--verify-electron-recovery"),
            .help = given("--help"),
            .version = given("--version")};
}

// The build names the version and the installed documentation; a build made
// without them still answers.
#ifndef BRIDGE_VERSION
#define BRIDGE_VERSION "unknown"
#endif
#ifndef BRIDGE_DOCDIR
#define BRIDGE_DOCDIR "docs/ of the source tree"
#endif

std::string helpText() {
    return "usage: a11y-bridge [--daemon] [--verify-selection]\n"
           "       a11y-bridge --verify-electron-recovery | --help | --version\n"
           "\n"
           "Acts inside other applications for a host program, through the desktop's\n"
           "accessibility interfaces. Requests are JSON objects on standard input, each\n"
           "answered with one JSON line on standard output.\n"
           "\n"
           "  --daemon                    line mode: one request per input line, until the input ends\n"
           "  (without --daemon)          one-shot mode: all of the input is one request\n"
           "  --verify-selection          let the diagnostic actions run\n"
           "  --verify-electron-recovery  check the focus wait, write the report and exit\n"
           "  --help, --version           write this text or the version and exit\n"
           "\n"
           "The protocol (protocol.md), its JSON Schema (protocol.schema.json) and a guide\n"
           "for host developers (hosts.md) are in " BRIDGE_DOCDIR "; see also a11y-bridge(1).\n";
}

std::string versionText() { return "a11y-bridge " BRIDGE_VERSION "\n"; }

}  // namespace bridge
