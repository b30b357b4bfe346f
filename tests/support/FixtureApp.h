// The fixture applications of the desktop tests, as a test drives them.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/Subprocess.h"
#include "support/Waiting.h"

namespace bridge::testing {

// A fixture application (fixtures/README.md) in the current desktop: started
// with a pipe on its command channel, waited for until its window is mapped,
// and stopped by its process id.
class FixtureApp {
public:
    // `name` is the fixture's executable, as built: "fixture-editor",
    // "browser/fixture-browser", ...
    explicit FixtureApp(const std::string& name, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{std::string(FIXTURES_DIR) + "/" + name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child = detail::startChild(argv, input, output, nullptr);
        if (child <= 0) return;
        lines = std::make_unique<LineReader>(output);
        if (auto line = lines->next(milliseconds(15000))) {
            const nlohmann::json ready = nlohmann::json::parse(*line, nullptr, false);
            if (ready.is_object() && ready.value("ready", false)) announced = ready;
        }
    }
    ~FixtureApp() { stop(); }
    FixtureApp(const FixtureApp&) = delete;
    FixtureApp& operator=(const FixtureApp&) = delete;

    // Its first line: {"ready": true, "pid", "window", "application_id"}; null
    // when it did not come.
    const nlohmann::json& readyLine() const { return announced; }
    bool ready() const { return announced.is_object(); }
    pid_t pid() const { return child; }
    unsigned long window() const { return announced.value("window", 0UL); }

    // Its answer to `command`; null when none comes within `limit`.
    nlohmann::json ask(const nlohmann::json& command, milliseconds limit = milliseconds(5000)) {
        if (input < 0) return nullptr;
        const std::string line = command.dump() + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return nullptr;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        auto answer = lines->next(limit);
        if (!answer) return nullptr;
        return nlohmann::json::parse(*answer, nullptr, false);
    }
    nlohmann::json state() { return ask({{"do", "state"}}); }

    // Makes its window the active one, as a click on it would; answers whether
    // the window manager did within a few seconds.
    bool bringToFront() {
        return eventually([&] {
            ask({{"do", "present"}});
            return eventually([&] { return state()["active"] == true; }, milliseconds(500));
        });
    }

    // Ends it: its input closes (it quits then), and a fixture that does not
    // quit within a second is terminated, then killed.
    void stop() {
        if (child <= 0) return;
        ::close(input);
        input = -1;
        detail::endChild(child, milliseconds(1000));
        ::close(output);
        child = -1;
    }

private:
    pid_t child = -1;
    int input = -1;
    int output = -1;
    std::unique_ptr<LineReader> lines;
    nlohmann::json announced;
};

}  // namespace bridge::testing
