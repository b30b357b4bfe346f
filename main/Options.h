// The command-line switches, read once at the start and handed to every
// request.
#pragma once

#include <string>
#include <vector>

namespace bridge {

struct Options {
    bool daemon = false;                  // "--daemon": one request per input line
    bool verifySelection = false;         // "--verify-selection": the diagnostic actions may run
    bool verifyElectronRecovery = false;  // "--verify-electron-recovery": the settle-wait checks only
    bool help = false;                    // "--help": the usage on standard output, nothing served
    bool version = false;                 // "--version": the version on standard output, nothing served
};

// Each switch is on when one argument equals it exactly, in any position;
// every other argument is ignored.
Options parseOptions(const std::vector<std::string>& arguments);

// What "--help" writes: the usage, the modes and where the documentation is.
std::string helpText();

// What "--version" writes: the program's name and version, one line.
std::string versionText();

}  // namespace bridge
