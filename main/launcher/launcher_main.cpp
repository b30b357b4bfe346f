// a11y-bridge: starts the bridge of the session's desktop in its own place,
// with the same arguments, standard input and output.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/Launcher.h"

namespace {

// Where the bridges are installed, from the folder of this command.
#ifndef BRIDGE_BACKENDS_FROM_BINDIR
#define BRIDGE_BACKENDS_FROM_BINDIR "../libexec/a11y-bridge"
#endif

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The installed bridges sit beside this command's own file, wherever the tree
// was put (a package unpacked elsewhere finds its own bridges, not the system's).
std::filesystem::path backendsFolder() {
    std::error_code failed;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return BRIDGE_BACKENDS_FROM_BINDIR;
    return (self.parent_path() / BRIDGE_BACKENDS_FROM_BINDIR).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = backendsFolder();
    const bridge::launcher::Session session{variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
                                            variable("XDG_SESSION_TYPE")};
    const bridge::launcher::Choice choice = bridge::launcher::chooseBridge(session, [&](const std::string& name) {
        return ::access((folder / name).c_str(), X_OK) == 0;
    });
    std::cerr << "a11y-bridge: " << choice.message << "\n" << std::flush;

    const std::string executable = (folder / choice.executable).string();
    std::vector<char*> arguments{const_cast<char*>(executable.c_str())};
    for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
    arguments.push_back(nullptr);
    ::execv(executable.c_str(), arguments.data());
    std::cerr << "a11y-bridge: cannot start " << executable << ": " << std::strerror(errno) << "\n";
    return 127;
}
