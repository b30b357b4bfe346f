// A fresh simulated desktop for every test, and a small world to act in: one
// application with a window holding a focused text field.
#pragma once

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/simulated/Desktop.h"

namespace bridge::sim::testing {

class FreshDesktop : public ::testing::Test {
protected:
    void SetUp() override { resetDesktop(); }
    void TearDown() override { resetDesktop(); }
};

struct Editor {
    ProcessId pid = 0;
    NodeId window = -1;
    NodeId field = -1;
};

// An editor in front whose field holds "hello world" with "world" selected.
inline Editor frontEditor() {
    Editor editor;
    Application app;
    app.pid = 501;
    app.bundleIdentifier = "com.example.editor";
    app.localizedName = "Editor";
    editor.pid = addApplication(app);
    editor.window = addWindow(editor.pid, "window", Rect{{0, 0}, {800, 600}}, 7);
    editor.field = addTextField(editor.pid, editor.window, "field", "AXTextArea", "hello world", Range{6, 5},
                                Rect{{10, 400}, {600, 100}});
    focus(editor.pid, editor.window, editor.field);
    setFrontmost(editor.pid);
    return editor;
}

inline bool calledInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& call : calls) {
        if (next < expected.size() && call == expected[next]) ++next;
    }
    return next == expected.size();
}

}  // namespace bridge::sim::testing
