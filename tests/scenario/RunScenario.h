// Drives the built scenario runner as a host does, with scenario and
// final-state files in the system's temporary directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "support/Subprocess.h"

namespace bridge::scenariotest {

// A file made for one test and removed with it.
struct TemporaryFile {
    std::string path;

    explicit TemporaryFile(std::string_view contents = "") {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-sim-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            std::string_view rest = contents;
            while (!rest.empty()) {
                ssize_t written = ::write(fd, rest.data(), rest.size());
                if (written <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(written));
            }
            ::close(fd);
            path = pattern;
        }
    }
    ~TemporaryFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string contents() const {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

using RunResult = testing::ProcessResult;

// Runs the runner with `arguments`, writes `input` to its standard input and
// closes it, and collects its output and errors until it ends.
inline RunResult runSim(const std::vector<std::string>& arguments, std::string_view input,
                        const testing::ProcessOptions& options = {}) {
    return testing::runProcess(BRIDGE_SIM_EXECUTABLE, arguments, input, options);
}

// A runner kept running, for requests built from earlier answers.
struct LiveRunner : testing::LiveProcess {
    explicit LiveRunner(const std::vector<std::string>& arguments)
        : testing::LiveProcess(BRIDGE_SIM_EXECUTABLE, arguments) {}
};

}  // namespace bridge::scenariotest
