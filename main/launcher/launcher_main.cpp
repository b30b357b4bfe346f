// a11y-bridge: starts the bridge that can serve the session in its own place,
// with the same arguments, standard input and output.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "launcher/Launcher.h"
#include "launcher/Probe.h"

namespace {

// Where the bridges are installed, from the folder of this command.
#ifndef BRIDGE_BACKENDS_FROM_BINDIR
#define BRIDGE_BACKENDS_FROM_BINDIR "../libexec/a11y-bridge"
#endif

// The installed bridges sit in their folder relative to this command's own
// file, wherever the tree was put (a package unpacked elsewhere finds its own
// bridges, not the system's); in a build tree, which has no such folder, they
// were built beside it.
std::filesystem::path backendsFolder() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return BRIDGE_BACKENDS_FROM_BINDIR;
    const std::filesystem::path installed = (self.parent_path() / BRIDGE_BACKENDS_FROM_BINDIR).lexically_normal();
    if (std::filesystem::is_directory(installed, failed)) return installed;
    return self.parent_path();
}

// --help and --version answer a person at a terminal whatever the session.
bool asksForUsageOrVersion(int argc, char** argv) {
    bool asks = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--verify-electron-recovery") return false;
        asks = asks || argument == "--help" || argument == "--version";
    }
    return asks;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = backendsFolder();
    const auto installed = [&](const std::string& name) { return ::access((folder / name).c_str(), X_OK) == 0; };
    std::optional<std::string> executable;
    if (asksForUsageOrVersion(argc, argv)) {
        for (const std::string& name : bridge::launcher::bridgeNames())
            if (!executable && installed(name)) executable = name;
    } else {
        const bridge::launcher::Choice choice = bridge::launcher::chooseBridge(bridge::launcher::probeSession(), installed);
        std::cerr << "a11y-bridge: " << choice.message << "\n" << std::flush;
        if (!choice.executable) return bridge::launcher::cannotServeStatus;
        executable = choice.executable;
    }
    if (!executable) {
        std::cerr << "a11y-bridge: no bridge is installed in " << folder.string() << "\n";
        return 127;
    }

    const std::string path = (folder / *executable).string();
    std::vector<char*> arguments{const_cast<char*>(path.c_str())};
    for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
    arguments.push_back(nullptr);
    ::execv(path.c_str(), arguments.data());
    std::cerr << "a11y-bridge: cannot start " << path << ": " << std::strerror(errno) << "\n";
    return 127;
}
