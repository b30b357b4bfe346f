/*
 * Keeps the state a contract test builds up on a real desktop and takes it down again afterwards.
 * The functions share one record of running fixture applications, created files and the current
 * layout: startEditor, makeFile and useKeyboardLayout add to it, quit and stall look applications
 * up in it by process id, and end empties it. Steps that depend on the display server go through
 * the desktop namespace.
 */
#include "DesktopWorld.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "World.h"

namespace bridge::world {

namespace {

using testing::FixtureApp;

struct DesktopWorld {
    std::list<std::unique_ptr<FixtureApp>> applications;
    std::vector<std::string> files;
    std::string layout = "us";
};

DesktopWorld& world() {
    static DesktopWorld current;
    return current;
}

// The character offset (as the toolkits count: code points) of `units` UTF-16
// units into `text`.
int characterOffset(std::string_view text, std::int64_t units) {
    // A surrogate pair takes two units but counts as one character: in an emoji followed by "
    // hello world", unit 9 is character 8.
    const std::u16string wide = utf16(text);
    int characters = 0;
    for (std::int64_t unit = 0; unit < units && unit < std::int64_t(wide.size()); ++unit, ++characters) {
        if (wide[std::size_t(unit)] >= 0xD800 && wide[std::size_t(unit)] < 0xDC00) ++unit;
    }
    return characters;
}

void backToTheUsLayout() {
    // After a failed switch the recorded layout stays as it was, so the next begin() or end()
    // tries again.
    if (world().layout != "us" && !desktop::switchLayout("us")) world().layout = "us";
}

}  // namespace

void begin() { backToTheUsLayout(); }

void end() {
    world().applications.clear();
    desktop::forgetCopies();
    for (const std::string& file : world().files) std::remove(file.c_str());
    world().files.clear();
    backToTheUsLayout();
}

Application startEditor(std::string_view text, platform::Range selection) {
    auto editor = std::make_unique<FixtureApp>(CONTRACT_EDITOR);
    const Application started{editor->pid()};
    const std::string content(text);
    // The steps run in order and stop at the first failure. The length is the difference of two
    // converted offsets, since a pair inside the selection shortens it too.
    const bool ready =
        editor->ready() && editor->ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
        editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", content}}).contains("ok") &&
        editor->ask({{"do", "select"},
                     {"field", "text"},
                     {"start", characterOffset(content, selection.location)},
                     {"length", characterOffset(content, selection.location + selection.length) -
                                    characterOffset(content, selection.location)}})
            .contains("ok") &&
        desktop::bringToFront(*editor);
    EXPECT_TRUE(ready) << "the editor did not come up in front";
    // Kept even when it was not ready, so that end() still disposes of it.
    world().applications.push_back(std::move(editor));
    return started;
}

void quit(const Application& application) {
    world().applications.remove_if([&](const std::unique_ptr<FixtureApp>& app) {
        return app->pid() == pid_t(application.pid);
    });
}

platform::ProcessId unusedPid() {
    std::ifstream limit("/proc/sys/kernel/pid_max");
    pid_t highest = 32768;
    limit >> highest;
    for (pid_t pid = highest - 1; pid > 1; --pid) {
        // Signal 0 sends nothing and only checks that the process exists; a process we may not
        // signal gives EPERM, so only ESRCH means the id is free.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
    }
    ADD_FAILURE() << "every process id is taken";
    return 0;
}

void stall(const Application& application, double seconds) {
    for (const auto& app : world().applications) {
        if (app->pid() == pid_t(application.pid)) {
            EXPECT_TRUE(app->ask({{"do", "stall"}, {"milliseconds", int(seconds * 1000)}}).contains("ok"));
            return;
        }
    }
    ADD_FAILURE() << "no application " << application.pid << " to stall";
}

void useKeyboardLayout(std::string_view name) {
    if (name != "us" && name != "dvorak") {
        ADD_FAILURE() << "the world knows no layout " << name;
        return;
    }
    if (const std::optional<std::string> failure = desktop::switchLayout(name))
        ADD_FAILURE() << *failure;
    else
        world().layout = std::string(name);
}

std::string makeFile(std::string_view name) {
    const std::string folder = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/world-files";
    ::mkdir(folder.c_str(), 0700);
    std::string path = folder + "/" + std::string(name);
    // The temporary stream creates the file empty, or empties an existing one, and closes it at
    // once.
    std::ofstream{path};
    world().files.push_back(path);
    return path;
}

}  // namespace bridge::world
