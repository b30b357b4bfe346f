// Tests that build a simulated desktop: a fresh desktop for every test, a
// typical editor application, attributes that fail, and the call log since a
// mark.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/simulated/Desktop.h"

namespace bridge::test {

using sim::handleTo;

// An application with one window and one text field in it, focused and in front.
struct Editor {
    platform::ProcessId pid = 0;
    sim::NodeId window = -1;
    sim::NodeId field = -1;
};

// The editor's window is 1000 by 800 at the origin; its field, a text area,
// spans 800 by 100 at (100, 600), in the window's lower half.
inline Editor addEditor(std::string bundle = "com.example.editor", std::string text = "hello",
                        platform::Range selection = {5, 0}) {
    Editor editor;
    sim::Application app;
    app.bundleIdentifier = std::move(bundle);
    app.localizedName = "Editor";
    editor.pid = sim::addApplication(app);
    editor.window = sim::addWindow(editor.pid, "window", {{0, 0}, {1000, 800}}, 7);
    editor.field = sim::addTextField(editor.pid, editor.window, "field", "AXTextArea", std::move(text), selection,
                                     {{100, 600}, {800, 100}});
    sim::focus(editor.pid, editor.window, editor.field);
    sim::setFrontmost(editor.pid);
    return editor;
}

// The node with this label; labels are unique in the tests that ask.
inline sim::NodeId labelled(const std::string& label) {
    const auto& nodes = sim::desktop().nodes;
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        if (nodes[node].label == label) return static_cast<sim::NodeId>(node);
    }
    ADD_FAILURE() << "no node is labelled " << label;
    return -1;
}

// A read that fails with this code.
inline sim::Attribute failing(platform::AXError code = platform::axFailure) {
    return sim::Attribute{code, std::nullopt};
}

// True when the calls hold the expected ones in this order, others in between.
inline bool calledInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& call : calls) {
        if (next < expected.size() && call == expected[next]) ++next;
    }
    return next == expected.size();
}

// Every test starts on an empty desktop, leaves none behind, and can look at
// the calls it made.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { sim::resetDesktop(); }
    void TearDown() override { sim::resetDesktop(); }

    // Forgets the calls made so far (the world building's own).
    void markCalls() { sim::desktop().calls.clear(); }
    const std::vector<std::string>& calls() const { return sim::desktop().calls; }
    bool called(const std::string& line) const {
        for (const auto& call : calls()) {
            if (call == line) return true;
        }
        return false;
    }
    std::int64_t liveHandles() const { return sim::desktop().liveHandles; }
};

}  // namespace bridge::test
