// The worlds the delivery tests start from: an application whose target was
// captured a moment ago (an editor's field, a chat composer, or a chat window
// pasted into as a whole), the host application the user can switch to, and
// the user's clipboard.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/FieldSnapshot.h"
#include "support/SimulatedDesktop.h"
#include "capture/CapturedTarget.h"
#include "support/ClipboardItems.h"

namespace bridge::test {

// The kind of target the world offers.
enum class Kind { focused, composer, windowPaste };

// One world. `element` is what a capture finds: the field ("field"), the
// composer ("composer") or the window itself. The other labels: "window",
// "other window", "other field" (not in window-paste worlds), "host window".
struct World {
    Kind kind = Kind::focused;
    platform::ProcessId app = 501;
    platform::ProcessId host = 601;
    sim::NodeId window = -1;
    sim::NodeId element = -1;
    sim::NodeId otherField = -1;
    sim::NodeId otherWindow = -1;
};

inline const std::string imageBytes("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);

// The user's clipboard before a delivery: an image and a text item.
inline std::vector<sim::ClipboardItem> usersClipboard() {
    return {item({{"public.png", imageBytes}}), plainText("copied earlier")};
}

// The field holds "hello world" with "world" selected; the composer is empty
// with the caret in it; the window-paste world has no focused element. The
// application is in front and the clipboard is the user's.
inline World buildWorld(Kind kind) {
    World world;
    world.kind = kind;
    sim::Application app;
    app.pid = world.app;
    app.bundleIdentifier = kind == Kind::focused    ? "com.example.editor"
                           : kind == Kind::composer ? "app.lyrlyr.fixturecomposer"
                                                    : "com.tencent.xinWeChat";
    app.localizedName = "App";
    sim::addApplication(app);
    world.window = sim::addWindow(world.app, "window", {{0, 0}, {1000, 800}}, 7);
    world.otherWindow = sim::addWindow(world.app, "other window", {{50, 50}, {300, 200}}, 8);
    if (kind == Kind::focused) {
        world.element = sim::addTextField(world.app, world.window, "field", "AXTextArea", "hello world", {6, 5},
                                          {{100, 100}, {800, 300}});
    } else if (kind == Kind::composer) {
        world.element = sim::addTextField(world.app, world.window, "composer", "AXTextArea", "", {0, 0},
                                          {{100, 600}, {800, 100}});
    }
    if (kind != Kind::windowPaste) {
        world.otherField = sim::addTextField(world.app, world.window, "other field", "AXTextField", "search", {6, 0},
                                             {{100, 20}, {200, 30}});
        sim::focus(world.app, world.window, world.element);
    } else {
        world.element = world.window;
        sim::focus(world.app, world.window, std::nullopt);
    }

    sim::Application host;
    host.pid = world.host;
    host.bundleIdentifier = "com.example.host";
    host.localizedName = "Host";
    sim::addApplication(host);
    sim::NodeId hostWindow = sim::addWindow(world.host, "host window", {{0, 0}, {400, 300}}, 90);
    sim::focus(world.host, hostWindow, std::nullopt);

    sim::setFrontmost(world.app);
    sim::desktop().clipboard = usersClipboard();
    sim::desktop().changeCount = 40;
    return world;
}

// The user goes back to the host, and the captured window loses its focus.
inline void userSwitchesAway(const World& world) {
    sim::setFrontmost(world.host);
    sim::focus(world.app, std::nullopt, std::nullopt);
}

// The user closes the captured window.
inline void closeWindow(const World& world) { sim::userClosesWindow(world.window); }

inline void anotherApplicationWrites() { sim::otherApplicationWritesClipboard("another application's"); }

// What sim::anotherBridgePastes("theirs") leaves on the clipboard until it restores.
inline std::vector<std::vector<TypeData>> anotherBridgesPaste() {
    return {{{std::string(platform::plainTextType), "theirs"},
             {"org.nspasteboard.TransientType", ""},
             {"org.nspasteboard.ConcealedType", ""}}};
}

// Runs `step` right after a delivery has written the clipboard and read the
// change count, before any check that follows.
inline void afterOwnWrite(std::function<void()> step) {
    sim::beforeNextCall("clipboard write 1", [step = std::move(step)] {
        sim::beforeNextCall("clipboard changeCount", [step] { sim::beforeNextCall("", step); });
    });
}

// A fresh focused-field world with its record as target capture keeps it;
// the registry is emptied around every test.
class CapturedWorld : public DesktopTest {
protected:
    void SetUp() override {
        capturedElements().clear();
        DesktopTest::SetUp();
        world = buildWorld(Kind::focused);
    }
    void TearDown() override { capturedElements().clear(); }

    // The record target capture keeps of the field as it is now.
    CapturedTarget captured() const {
        CapturedTarget record;
        record.element = handleTo(world.element);
        record.window = handleTo(world.window);
        record.mouseCount = mouseCount();
        record.keyCount = keyCount();
        record.snapshot = FieldSnapshot::read(record.element);
        record.bundle = "com.example.editor";
        return record;
    }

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

    World world;
};

}  // namespace bridge::test
