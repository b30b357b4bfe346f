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

#include <nlohmann/json.hpp>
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

// The text of a scenario in examples/.
inline std::string exampleText(const std::string& name) {
    std::ifstream file(std::string(SOURCE_ROOT) + "/examples/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the runner printed for a scenario, and the final state it wrote.
struct Session {
    RunResult result;
    nlohmann::json finalState;
};

// Runs a scenario with `switches` (line mode unless told otherwise).
inline Session runScenario(const std::string& scenario, std::string_view input,
                           std::vector<std::string> switches = {"--daemon"}) {
    TemporaryFile scenarioFile(scenario);
    TemporaryFile finalStateFile;
    std::vector<std::string> arguments{"--scenario", scenarioFile.path, "--final-state", finalStateFile.path};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    Session session;
    session.result = runSim(arguments, input);
    session.finalState = nlohmann::json::parse(finalStateFile.contents(), nullptr, false);
    return session;
}

inline nlohmann::json plainTextItem(const std::string& text) {
    return {{"types", nlohmann::json::array({nlohmann::json{{"type", "public.utf8-plain-text"}, {"text", text}}})}};
}

}  // namespace bridge::scenariotest
