// The contract's world on the simulated desktop: fixture applications are
// built in memory, and what other applications and the user do happens at
// once, on the virtual clock.
#include "World.h"

#include <algorithm>

#include "platform/simulated/Desktop.h"

namespace bridge::world {

namespace {

// Where the world's files are.
constexpr std::string_view fileFolder = "/world/files/";

}  // namespace

void begin() { sim::resetDesktop(); }

void end() { sim::resetDesktop(); }

Application startEditor(std::string_view text, platform::Range selection) {
    sim::Application editor;
    editor.localizedName = "Editor";
    const platform::ProcessId pid = sim::addApplication(editor);
    // The pid goes into both labels and serves as the window's number, so several editors in one
    // test stay apart: pid 501 gives "window 501" and "field 501".
    const std::string name = std::to_string(pid);
    const sim::NodeId window = sim::addWindow(pid, "window " + name, {{0, 0}, {1000, 800}}, pid);
    const sim::NodeId field = sim::addTextField(pid, window, "field " + name, std::string(platform::roleTextArea),
                                                std::string(text), selection, {{100, 600}, {800, 100}});
    // Both calls are needed for what startEditor promises: the first gives the editor its own
    // focused window and element, the second puts the application in front.
    sim::focus(pid, window, field);
    sim::setFrontmost(pid);
    return Application{pid};
}

// The pid must be one the desktop knows, since the lookup's result is used directly. The
// application is marked here, not removed.
void quit(const Application& application) { sim::application(application.pid)->quit = true; }

platform::ProcessId unusedPid() {
    // With no application on the desktop this answers 1100; with 501 as the highest pid, 1501.
    platform::ProcessId highest = 100;
    for (const sim::Application& application : sim::desktop().applications)
        highest = std::max(highest, application.pid);
    return highest + 1000;
}

// Every call to one of the application's elements takes the stall's length
// until it ends.
void stall(const Application& application, double seconds) {
    // Holds the pid by value because the scheduled call runs after this function has returned, and
    // walks the nodes afresh on each call.
    const auto setLatency = [pid = application.pid](double latency) {
        for (sim::Node& node : sim::desktop().nodes) {
            if (node.pid == pid) node.latency = latency;
        }
    };
    setLatency(seconds);
    sim::schedule(seconds, "stall ends", [setLatency] { setLatency(0); });
}

void anotherApplicationCopies(std::string_view text) { sim::otherApplicationWritesClipboard(std::string(text)); }

void userTypes(std::string_view text) { sim::userTypes(utf16(text)); }

void userClicks() { sim::userClicks(); }

void useKeyboardLayout(std::string_view name) {
    sim::Desktop& desktop = sim::desktop();
    if (name == "us") {
        desktop.layouts = {sim::usLayout()};
    } else if (name == "dvorak") {
        desktop.layouts = {sim::dvorakLayout()};
    } else {
        // An unknown name fails the test without stopping it, and the layout stays as it was.
        ADD_FAILURE() << "the world knows no layout " << name;
        return;
    }
    // Both indexes point into the list just replaced, which now holds a single layout, so the
    // current and the ASCII-capable layout are the same one.
    desktop.currentLayout = 0;
    desktop.currentAsciiLayout = 0;
}

std::string makeFile(std::string_view name) {
    std::string path = std::string(fileFolder) + std::string(name);
    // The path only joins the simulated desktop's set, with nothing written to disk; the same name
    // twice gives the same path and one entry.
    sim::desktop().existingPaths.insert(path);
    return path;
}

bool countsUserInput() { return true; }
bool seesTheUserQuiet() { return true; }
bool followsTheUsersLayout() { return true; }
bool keepsSeveralClipboardTypes() { return true; }

}  // namespace bridge::world
