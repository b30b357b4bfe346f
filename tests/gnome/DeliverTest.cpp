// Delivery end to end on GNOME: bridge-gnome driven as the host drives it, in
// line mode, into the GTK fixture editor running natively on a headless GNOME
// Shell, with the bridge's shell extension enabled; and the start of a shell
// without it (BRIDGE_GNOME_EXTENSION=none). What the fixtures report of their
// own fields, and what the shell serves of the clipboard, is the truth.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/gnome/Shell.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

using nlohmann::json;

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("gnome"));

bool withoutExtension() {
    const char* given = std::getenv("BRIDGE_GNOME_EXTENSION");
    return given && std::string(given) == "none";
}

json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t index = 0;
    for (; index + 2 < bytes.size(); index += 3) {
        const unsigned n = (unsigned char)bytes[index] << 16 | (unsigned char)bytes[index + 1] << 8 |
                           (unsigned char)bytes[index + 2];
        out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
    }
    if (index + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[index] << 16;
        out += {digits[n >> 18], digits[(n >> 12) & 63], '=', '='};
    } else if (index + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[index] << 16 | (unsigned char)bytes[index + 1] << 8;
        out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
    }
    return out;
}

// Brings the application's window to the front through the shell, and waits
// until the toolkit says it is active.
bool inFront(FixtureApp& app) {
    std::optional<std::uint64_t> window;
    const bool listed = eventually([&] {
        for (const platform::gnome::Window& each : platform::gnome::windows())
            if (each.pid == app.pid()) window = each.id;
        return window.has_value();
    });
    return listed && platform::gnome::activate(*window) &&
           eventually([&] { return app.state()["active"] == true; });
}

// A click in the middle of the application's window: a Wayland client may
// set the clipboard only in answer to an input event of its own.
bool clickInto(FixtureApp& app) {
    for (const platform::gnome::Window& each : platform::gnome::windows()) {
        if (each.pid != app.pid()) continue;
        const double x = each.frame.x + each.frame.width / 2.0, y = each.frame.y + each.frame.height / 2.0;
        return platform::gnome::movePointer(x, y) && platform::gnome::button(0x110, true) &&
               platform::gnome::button(0x110, false);
    }
    return false;
}

// The editor in front with "world" selected in its text view, and the user's
// text on the clipboard, copied by another process. Each test starts
// its own bridge, as each host session does.
class Delivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (withoutExtension()) return;
        other = std::make_unique<FixtureApp>("fixture-composer");
        editor = std::make_unique<FixtureApp>("fixture-editor");
    }
    static void TearDownTestSuite() {
        editor.reset();
        other.reset();
    }

    void SetUp() override {
        if (withoutExtension()) GTEST_SKIP() << "the shell runs without the extension (BRIDGE_GNOME_EXTENSION=none)";
        ASSERT_TRUE(editor->ready() && other->ready());
        ASSERT_TRUE(anotherProcessCopies(usersText));
        ASSERT_TRUE(inFront(*editor));
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "text"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
        bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    }

    // A process of its own copies the text through the shell, as another
    // application's copy.
    static bool anotherProcessCopies(const std::string& text) {
        std::string bytes;
        for (unsigned char byte : text) bytes += (bytes.empty() ? "byte " : ", byte ") + std::to_string(byte);
        return outputOf({programPath("gdbus"), "call", "--session", "--dest", "org.bridge.Shell", "--object-path",
                         "/org/bridge/Shell", "--method", "org.bridge.Shell1.ClipboardWrite",
                         "[('text/plain;charset=utf-8', <[" + bytes + "]>)]"})
                   .has_value() &&
               eventually([&] { return clipboardAsSeen() == text; });
    }

    // The other application, in front, copies `items` after a click into it;
    // the click is made again until the shell holds the copy, since the
    // toolkit may take the first one before its window has the pointer.
    static bool otherCopies(const json& items, const std::string& text) {
        return inFront(*other) && eventually([&] {
            return clickInto(*other) && other->ask({{"do", "offer"}, {"items", items}}) == json{{"ok", true}} &&
                   eventually([&] { return clipboardAsSeen() == text; }, milliseconds(500));
        }, milliseconds(15000));
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
        bridge.reset();
    }

    // What the clipboard holds in `type`, as the shell serves it to whoever
    // pastes (a Wayland client sees the clipboard only while it has the
    // keyboard).
    static std::string clipboardAsSeen(const std::string& type = "text/plain;charset=utf-8") {
        bool timedOut = false;
        const std::optional<platform::Bytes> data = platform::gnome::clipboardRead(type, timedOut);
        return data ? std::string(data->begin(), data->end()) : "<nothing>";
    }

    json capture() {
        // GTK tells accessibility of the focus from an idle callback, a moment after the fixture answered.
        json target;
        eventually([&] {
            target = askBridge(*bridge, {{"action", "target"}, {"selection", true}});
            return target.value("selection", "") == "world";
        });
        EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
        EXPECT_EQ(target.value("pid", 0), editor->pid()) << target.dump();
        return target;
    }

    json deliver(const json& target, const std::string& text) {
        return askBridge(*bridge, {{"action", "deliver"}, {"text", text}, {"target", target}});
    }

    std::string editorText() { return editor->state()["fields"]["text"].value("text", ""); }

    static inline std::unique_ptr<FixtureApp> editor;
    static inline std::unique_ptr<FixtureApp> other;
    static inline const std::string usersText = "the user's own text, ünïcødé";
    std::unique_ptr<LiveProcess> bridge;
};

TEST_F(Delivery, ReplacesTheSelectionAndPutsTheUsersTextBackAlsoAfterTheBridgeExits) {
    const json target = capture();
    EXPECT_EQ(deliver(target, "there"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editorText();
    EXPECT_TRUE(eventually([&] { return clipboardAsSeen() == usersText; })) << clipboardAsSeen();
    EXPECT_EQ(bridge->finish(), 0);
    bridge.reset();
    EXPECT_EQ(clipboardAsSeen(), usersText);
}

// The focus left the captured field: nothing is pasted, the clipboard is the user's.
TEST_F(Delivery, RefusesWhenTheFocusMovedAndPastesNothing) {
    const json target = capture();
    ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "entry"}}), (json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return editor->state()["focus"] == "entry"; }));
    const json answer = deliver(target, "there");
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_EQ(editor->state()["fields"]["entry"].value("text", ""), "");
    EXPECT_EQ(clipboardAsSeen(), usersText);
}

// A content of two distinct types cannot be put back by the shell whole: the
// delivery refuses before it writes, and the user's content stays, both types.
TEST_F(Delivery, RefusesOverAContentOfTwoTypesAndLeavesItAsItWas) {
    const std::string html = "<b>the user's</b>";
    ASSERT_TRUE(otherCopies(json::array({{{"target", "text/plain;charset=utf-8"}, {"data", base64(usersText)}},
                                         {{"target", "text/html"}, {"data", base64(html)}}}),
                            usersText));
    ASSERT_TRUE(eventually([&] { return clipboardAsSeen("text/html") == html; }));
    ASSERT_TRUE(inFront(*editor));
    const json target = capture();
    const json answer = deliver(target, "there");
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(editorText(), "hello world");
    EXPECT_EQ(clipboardAsSeen(), usersText);
    EXPECT_EQ(clipboardAsSeen("text/html"), html);
}

// The user types with Dvorak: the shell types the bridge's keys with it, so
// the paste key is the one that types "v" there (the US layout's "."), not
// the US layout's V, which types "k". Where the current layout types no Latin
// letters (Russian), the key is looked up in the first layout that does, and
// the toolkit still takes it as Control+V.
TEST_F(Delivery, PastesUnderTheUsersLayouts) {
    struct Layouts {
        ~Layouts() { set("[('xkb', 'us')]"); }
        static bool set(const std::string& sources) {
            return outputOf({programPath("gsettings"), "set", "org.gnome.desktop.input-sources", "sources", sources})
                .has_value();
        }
    } layouts;
    struct Case {
        std::string sources;
        std::string current;
    };
    const Case cases[] = {
        {"[('xkb', 'us+dvorak')]", "us+dvorak"},
        {"[('xkb', 'ru'), ('xkb', 'us+dvorak')]", "ru"},
    };
    for (const Case& layout : cases) {
        SCOPED_TRACE(layout.sources);
        ASSERT_TRUE(Layouts::set(layout.sources));
        ASSERT_TRUE(eventually([&] {
            const std::optional<platform::gnome::InputSources> told = platform::gnome::inputSources();
            return told && told->current == layout.current;
        }));
        if (layout.current == "us+dvorak") {
            // The shell itself types with it: the US layout's V key types "k".
            ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", ""}}), (json{{"ok", true}}));
            ASSERT_TRUE(platform::gnome::key(47, true) && platform::gnome::key(47, false));
            ASSERT_TRUE(eventually([&] { return editorText() == "k"; })) << editorText();
        }
        ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}),
                  (json{{"ok", true}}));
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}),
                  (json{{"ok", true}}));

        const json target = capture();
        EXPECT_EQ(deliver(target, "there"), (json{{"status", "paste_sent"}}));
        EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editorText();
        EXPECT_TRUE(eventually([&] { return clipboardAsSeen() == usersText; })) << clipboardAsSeen();
    }
}

// Without the extension the start says, once, how to install and enable it,
// and a delivery is refused with nothing pasted. (The headless shell has no
// keyboard of its own until the extension adds one, so no window is active
// there, and the capture from the accessibility bus's active frame that a
// real session gives cannot be shown here.)
TEST(WithoutExtension, TheStartSaysOnceHowToEnableItAndWhatNeedsItIsRefusedSayingSo) {
    if (!withoutExtension()) GTEST_SKIP() << "the shell runs with the extension (BRIDGE_GNOME_EXTENSION is not none)";
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
    ASSERT_EQ(editor.ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));

    const std::string requests = R"({"action":"permissions"}\n{"action":"permissions"}\n)";
    const std::optional<std::string> errors = outputOf(
        {"/bin/sh", "-c", "printf '" + requests + "' | \"$0\" --daemon 2>&1 >/dev/null", BRIDGE_EXECUTABLE});
    ASSERT_TRUE(errors.has_value());
    EXPECT_EQ(std::count(errors->begin(), errors->end(), '\n'), 1) << *errors;
    EXPECT_NE(errors->find("gnome-extensions enable bridge-shell@bridge"), std::string::npos) << *errors;

    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    // Capture needs no window call: the front application comes from the
    // accessibility registry's active frame. Without the extension nothing
    // here brings the editor's window forward, and the headless shell may
    // show no active frame: the refusals below come before the token is
    // looked at all the same.
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    if (target.contains("pid")) EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
    const json made{{"pid", editor.pid()}, {"captureToken", "none"}, {"target_mode", "focused"}};
    const json sent = target.contains("pid") ? target : made;
    // What needs the shell is refused with what is missing, and before the
    // token is looked at, so that the refusal uses nothing up.
    const json missing{
        {"error", "本工具的 GNOME Shell 扩展未启用，结果已保留 / The bridge's GNOME Shell extension is not active"}};
    EXPECT_EQ(askBridge(bridge, {{"action", "deliver"}, {"text", "there"}, {"target", sent}}), missing)
        << target.dump();
    EXPECT_EQ(askBridge(bridge, {{"action", "return_source"}, {"target", sent}}), missing);
    EXPECT_EQ(askBridge(bridge, {{"action", "copy"}, {"text", "there"}}), missing);
    EXPECT_EQ(editor.state()["fields"]["text"].value("text", ""), "hello world");
    EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace bridge::testing
