// The world the delivery tests start from: an editor whose field was
// captured a moment ago, and the host application the user switched to.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "accessibility/FieldSnapshot.h"
#include "capture/CapturedTarget.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {

// The window is no longer among the application's windows.
inline void closeWindow(const Editor& editor) {
    auto& windows = sim::application(editor.pid)->windows;
    windows.erase(std::remove(windows.begin(), windows.end(), editor.window), windows.end());
}

class CapturedWorld : public DesktopTest {
protected:
    void SetUp() override {
        capturedElements().clear();
        DesktopTest::SetUp();
        editor = addEditor("com.example.editor", "hello world", {6, 5});
        sim::Application app;
        app.bundleIdentifier = "com.example.host";
        app.localizedName = "Host";
        host = sim::addApplication(app);
        hostWindow = sim::addWindow(host, "host window", {{0, 0}, {400, 300}}, 90);
        sim::focus(host, hostWindow, std::nullopt);
    }
    void TearDown() override { capturedElements().clear(); }

    // The record target capture keeps of the editor's field as it is now.
    CapturedTarget captured() const {
        CapturedTarget record;
        record.element = handleTo(editor.field);
        record.window = handleTo(editor.window);
        record.mouseCount = mouseCount();
        record.keyCount = keyCount();
        record.snapshot = FieldSnapshot::read(record.element);
        record.bundle = "com.example.editor";
        return record;
    }

    // The user goes back to the host, as when the host shows its result.
    void userSwitchesToHost() { sim::setFrontmost(host); }

    // The editor's window is no longer its focused window (another window of it, or none, is).
    void editorWindowLosesFocus() { sim::focus(editor.pid, std::nullopt, std::nullopt); }

    // The calls since the mark whose line starts with one of the prefixes, in order.
    std::vector<std::string> callsStartingWith(std::initializer_list<std::string> prefixes) const {
        std::vector<std::string> picked;
        for (const std::string& call : calls()) {
            for (const std::string& prefix : prefixes) {
                if (call.rfind(prefix, 0) == 0) {
                    picked.push_back(call);
                    break;
                }
            }
        }
        return picked;
    }

    // Whether the bridge wrote to or acted on anything (sets, actions, activation).
    bool touchedAnything() const { return !callsStartingWith({"set ", "action ", "activate "}).empty(); }

    Editor editor;
    platform::ProcessId host = 0;
    sim::NodeId hostWindow = -1;
};

}  // namespace bridge::test
