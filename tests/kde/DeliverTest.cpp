// Delivery end to end on KDE Plasma's Wayland session: bridge-kde driven as
// the host drives it, in line mode, into the GTK fixture editor running
// natively on Wayland under KWin, while wl-copy owns the user's clipboard with
// an image. What the fixtures report of their own fields, and what wl-paste
// reads, is the truth.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "delivery/WindowRestoration.h"
#include "support/DeliverySuite.h"
#include "support/DesktopPrograms.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/KdeUser.h"
#include "support/WaylandUser.h"
#include "wayland/PipeOwner.h"

namespace bridge::testing {
namespace {

using nlohmann::json;
using wayland::Copier;

const auto* const desktopEnvironment =
    (kde::trustPrograms({BRIDGE_EXECUTABLE}), ::testing::AddGlobalTestEnvironment(new DesktopEnvironment("kde")));

json refusal(std::string_view message) { return {{"error", message}}; }

json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

// Bytes no text encoding would pass unaltered, over what one pipe holds.
std::string imageBytes() {
    std::mt19937 random(11);
    std::string made(300'000, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

std::string pasted(const std::string& type) {
    return outputOf({programPath("wl-paste"), "--no-newline", "--type", type}).value_or("<nothing>");
}

std::string offeredTypes() { return outputOf({programPath("wl-paste"), "--list-types"}).value_or(""); }

// The user's image is on the clipboard, every byte of it, and nothing of the
// delivery's own (its markers went with its text).
void expectUsersClipboard(const std::string& image) {
    const std::string read = pasted("image/png");
    EXPECT_TRUE(read == image) << "the image came back altered (" << read.size() << " bytes)";
    const std::string types = offeredTypes();
    EXPECT_NE(types.find("image/png"), std::string::npos) << types;
    EXPECT_EQ(types.find("x-kde-passwordManagerHint"), std::string::npos) << types;
}

// The editor in front with "world" selected in its text view, another
// application beside it, and the user's image on the clipboard. The
// applications live for the whole suite; each test starts its own bridge and
// its own copy of the user's, as each host session does.
class Delivery : public DeliverySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setTheStage(
            [&] {
                users = std::make_unique<Copier>(image, "image/png");
                ASSERT_TRUE(eventually([&] { return pasted("image/png") == image; }));
            },
            kde::inFront));
        bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
        users.reset();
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

    json deliver(const json& target, const std::string& text, const json& more = json::object()) {
        json request{{"action", "deliver"}, {"text", text}, {"target", target}};
        request.update(more);
        return askBridge(*bridge, request);
    }

    const std::string image = imageBytes();
    std::unique_ptr<Copier> users;
    std::unique_ptr<LiveProcess> bridge;
};

TEST_F(Delivery, ReplacesTheSelectionAndGivesTheUsersClipboardBackByteForByte) {
    const json target = capture();
    EXPECT_EQ(target.value("bundle", ""), "app.lyrlyr.fixtureeditor") << target.dump();
    EXPECT_EQ(deliver(target, "there 🌍"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there 🌍"; })) << editor->state().dump();
    expectUsersClipboard(image);
    // The capture is used up.
    EXPECT_EQ(deliver(target, "again"), refusal(targetExpiredMessage));
}

// Another client writes the clipboard while the bridge waits to put the
// user's clipboard back (the editor busy when the key comes, so the wait
// lasts): the newer content is someone's and stays. Written before the key
// went out, it is refused as a changed clipboard, and stays all the same.
TEST_F(Delivery, AWriterDuringTheSleepKeepsItsContent) {
    ASSERT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 800}}), (json{{"ok", true}}));
    const json target = capture();
    auto answer = std::async(std::launch::async, [&] { return deliver(target, "there"); });
    // A list of types is no request for the text, which would end the wait.
    ASSERT_TRUE(eventually([] { return offeredTypes().find("TransientType") != std::string::npos; }))
        << "the bridge never wrote the clipboard";
    ASSERT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the bridge answered before the other client could write";
    Copier newer("newer");
    ASSERT_TRUE(eventually([] { return offeredTypes().find("TransientType") == std::string::npos; }));
    const json answered = answer.get();
    const json sent = {{"status", "paste_sent"}};
    // The busy editor may paste the newer content instead, which the field then tells.
    const json notInField = {{"status", "paste_sent"}, {"text_not_in_field", true}};
    EXPECT_TRUE(answered == sent || answered == notInField || answered == refusal(clipboardChangedMessage)) << answered.dump();
    EXPECT_EQ(editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), "newer");
}

// The user's image comes from an application that writes it as to an
// ordinary pipe: all of it is saved and put back, more than a pipe holds.
TEST_F(Delivery, AnImageWrittenAsToAnOrdinaryPipeComesBackWhole) {
    const json target = capture();
    users.reset();
    wayland::PipeOwner owner(std::vector<std::uint8_t>(image.begin(), image.end()), "image/png");
    ASSERT_TRUE(owner.owns());
    ASSERT_TRUE(eventually([&] { return offeredTypes() == "image/png\n"; })) << offeredTypes();
    EXPECT_EQ(deliver(target, "there"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return editorText() == "hello there"; })) << editor->state().dump();
    expectUsersClipboard(image);
}

// The application that owns the user's image dies while the bridge saves it:
// a part of the image is no clipboard to put back, and the delivery is
// refused before anything is pasted.
TEST_F(Delivery, AnOwnerThatDiesWhileItsClipboardIsSavedIsRefused) {
    const json target = capture();
    users.reset();
    wayland::PipeOwner owner(std::vector<std::uint8_t>(image.begin(), image.end()), "image/png", 40 * 1024);
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(deliver(target, "there"), refusal(clipboardUnreadableMessage));
    EXPECT_EQ(editorText(), "hello world");
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool running(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);  // reaped here where it is ours
    return ::kill(pid, 0) == 0;
}

// The types the clipboard offers, each once: wl-copy, asked for a text type,
// offers that type twice under KWin (as its own and as one of its aliases).
std::vector<std::string> offeredTypeSet() {
    std::vector<std::string> types = sortedLines(offeredTypes());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}

// The processes of the bridge's executable that run in this desktop (its
// runtime folder is this desktop's own), other suites' desktops left out.
std::vector<pid_t> bridgeProcessesHere() {
    char* executable = ::realpath(BRIDGE_EXECUTABLE, nullptr);
    const std::string expected = executable ? executable : "";
    std::free(executable);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string ours = std::string("XDG_RUNTIME_DIR=") + (runtime ? runtime : "");
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable).string() != expected) continue;
        std::string environment = processFile(std::stoi(name), "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        const std::vector<std::string> variables = sortedLines(environment);
        if (std::find(variables.begin(), variables.end(), ours) != variables.end()) found.push_back(std::stoi(name));
    }
    return found;
}

// The process that keeps the clipboard is the bridge's executable started
// anew (not a copy of the bridge), its mode named in its command line.
void expectKeeper(pid_t keeper) {
    std::string arguments = processFile(keeper, "cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_NE(arguments.find("--keep-clipboard"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("--daemon"), std::string::npos) << arguments;
}

// The user's clipboard, put back by a delivery, is the bridge's own content
// when the bridge ends, at the end of its input or by the host's SIGTERM; a
// KWin clipboard empties with its owner, so the keeper serves it on, every
// byte and exactly the types the user's copy offered, until another client
// copies. Text copied with wl-copy offers it under several types.
TEST_F(Delivery, TheUsersClipboardOutlivesTheBridgeInItsKeeper) {
    struct Copied {
        std::string type;
        std::string data;
    };
    const Copied copies[] = {{"image/png", image}, {"text/plain;charset=utf-8", "the user's text ✓"}};
    for (const Copied& copied : copies) {
        for (int signal : {0, SIGTERM}) {
            SCOPED_TRACE(copied.type + (signal ? " and SIGTERM" : " and the end of input"));
            if (!bridge) bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
            users.reset();  // the one of SetUp clears the clipboard as it goes
            users = std::make_unique<Copier>(copied.data, copied.type);
            ASSERT_TRUE(eventually([&] { return pasted(copied.type) == copied.data; }));
            const std::vector<std::string> types = offeredTypeSet();
            ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), (json{{"ok", true}}));
            ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), (json{{"ok", true}}));
            EXPECT_EQ(deliver(capture(), "there"), (json{{"status", "paste_sent"}}));
            if (signal) ASSERT_EQ(::kill(bridge->pid(), signal), 0);
            EXPECT_EQ(bridge->finish(), signal ? 128 + signal : 0);
            bridge.reset();

            const std::string kept = pasted(copied.type);
            EXPECT_TRUE(kept == copied.data) << "the clipboard came back altered (" << kept.size() << " bytes)";
            EXPECT_EQ(offeredTypeSet(), types);
            const std::vector<pid_t> keepers = bridgeProcessesHere();
            ASSERT_EQ(keepers.size(), 1u) << "one keeper, and no bridge left";
            expectKeeper(keepers.front());
            {
                Copier next("next");
                EXPECT_TRUE(eventually([] { return pasted("text/plain;charset=utf-8") == "next"; }));
                const bool ended = eventually([&] { return !running(keepers.front()); });
                EXPECT_TRUE(ended) << "the keeper outlives its content";
                if (!ended) ::kill(keepers.front(), SIGTERM);
            }
        }
    }
    bridge = std::make_unique<LiveProcess>(BRIDGE_EXECUTABLE, std::vector<std::string>{"--daemon"});
}

// What happens between capture and delivery that makes the bridge refuse,
// with its own message; the clipboard is not touched then.
struct Disturbance {
    const char* name;
    std::function<void(FixtureApp& editor, FixtureApp& other)> act;
    std::string_view message;
    json request = json::object();
};

class Refusals : public Delivery, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(Refusals, PasteNothingAndLeaveTheClipboardAlone) {
    const json target = capture();
    GetParam().act(*editor, *other);
    EXPECT_EQ(deliver(target, "there", GetParam().request), refusal(GetParam().message));
    EXPECT_EQ(editorText(), "hello world");
    expectUsersClipboard(image);
}

// The caret moved by the user's key; another application brought to the
// front; the editor busy past the bridge's patience; and a field brought back
// from behind another window, which needs the user to have pressed nothing
// meanwhile, what no Wayland protocol can vouch for.
const Disturbance disturbances[] = {
    {"caret_moved",
     [](FixtureApp& editor, FixtureApp&) {
         kde::pressKey(XKB_KEY_Left);
         ASSERT_TRUE(eventually([&] { return editor.state()["selection"] == json::array({6, 0}); }));
     },
     targetChangedMessage},
    {"another_window_in_front", [](FixtureApp&, FixtureApp& other) { ASSERT_TRUE(kde::inFront(other)); },
     applicationChangedMessage},
    {"editor_busy",
     [](FixtureApp& editor, FixtureApp&) {
         ASSERT_EQ(editor.ask({{"do", "stall"}, {"milliseconds", 800}}), (json{{"ok", true}}));
     },
     inputControlChangedMessage},
    {"field_brought_back_unseen_input", [](FixtureApp&, FixtureApp& other) { ASSERT_TRUE(kde::inFront(other)); },
     inputMeanwhileMessage, {{"return_to_target", true}}},
};

INSTANTIATE_TEST_SUITE_P(Disturbances, Refusals, ::testing::ValuesIn(disturbances),
                         [](const auto& info) { return std::string(info.param.name); });

// An Electron application builds its tree only once asked, and the capture
// waits for it while watching for the user's clicks, which no Wayland protocol
// shows: the capture answers as interrupted rather than vouch for a quiet user.
TEST(LateTree, TheWaitForThePageCannotSeeClicksAndIsRefused) {
    ASSERT_TRUE(setAccessibilityEnabled(false));
    FixtureApp browser("browser/fixture-browser", {"--delay-ms=150"});
    ASSERT_TRUE(browser.ready());
    ASSERT_TRUE(kde::inFront(browser));
    ASSERT_EQ(browser.state()["focus"], nullptr) << "the page is there already";
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    const json target = askBridge(bridge, {{"action", "target"}, {"selection", true}});
    EXPECT_EQ(target.value("capture_reason", ""), "interaction_changed_during_initialization") << target.dump();
    EXPECT_FALSE(target.contains("captureToken")) << target.dump();
    EXPECT_EQ(bridge.finish(), 0);
}

// A file panel is GTK's file chooser on Wayland, in front with its title;
// the user's Escape cancels it. A panel that never shows is no reason to wait
// for the bridge for ever: it is stopped by its process id.
TEST(Panel, ComesToTheFrontAndTheUsersEscapeCancelsIt) {
    int input = -1, output = -1;
    const pid_t bridge = detail::startChild({BRIDGE_EXECUTABLE}, input, output, nullptr, true);
    ASSERT_GT(bridge, 0);
    const std::string request = "{\"action\":\"dictionary_import\"}";
    ASSERT_EQ(::write(input, request.data(), request.size()), ssize_t(request.size()));
    ::close(input);
    std::optional<platform::kwin::Window> focused;
    const bool shown = eventually(
        [&] {
            focused = platform::kwin::activeWindow();
            return focused && focused->title == "导入 Lyr 词典 / Import dictionary";
        },
        milliseconds(30000));
    if (!shown) {
        detail::endChild(bridge, milliseconds(0));
        ::close(output);
        FAIL() << "the panel did not come to the front";
    }
    kde::pressKey(XKB_KEY_Escape);
    const std::optional<int> status = detail::waitForChild(bridge, milliseconds(10000));
    if (!status) detail::endChild(bridge, milliseconds(0));
    EXPECT_EQ(detail::readAll(output), "{\"cancelled\":true}\n");
    ::close(output);
    ASSERT_TRUE(status) << "the bridge did not end once the panel was cancelled";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The bridge that copied a text and ended leaves it on the clipboard: a
// KWin clipboard empties when its owner goes, so the keeper serves it.
TEST(Copy, OutlivesTheBridge) {
    {
        LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
        EXPECT_EQ(askBridge(bridge, {{"action", "copy"}, {"text", "kept ✓"}}), (json{{"status", "copied"}}));
        EXPECT_EQ(bridge.finish(), 0);
    }
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), "kept ✓");
    // The keeper gives way to the next owner.
    Copier next("next");
    EXPECT_TRUE(eventually([] { return pasted("text/plain;charset=utf-8") == "next"; }));
}

// A session the bridge cannot serve is refused at start, in one line: no
// display at all, and a copy of bridge-kde that no desktop file names, which
// KWin gives no fake input; the line says what to install.
TEST(Start, WhatIsMissingIsNamedInOneLine) {
    const ProcessResult none = runProcess("/usr/bin/env", {"WAYLAND_DISPLAY=wayland-none", BRIDGE_EXECUTABLE, "--daemon"},
                                          "{\"action\":\"permissions\"}\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors,
              "bridge: this Plasma session cannot be served: the Wayland display wayland-none does not answer or "
              "has no seat\n");

    const std::string untrusted = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/tmp/bridge-kde-untrusted";
    std::filesystem::copy_file(BRIDGE_EXECUTABLE, untrusted, std::filesystem::copy_options::overwrite_existing);
    const ProcessResult copy = runProcess(untrusted, {"--daemon"}, "{\"action\":\"permissions\"}\n");
    std::filesystem::remove(untrusted);
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.output, "");
    EXPECT_EQ(copy.errors,
              "bridge: this Plasma session cannot be served: it lacks fake input (org_kde_kwin_fake_input 4), which "
              "KWin offers only to a program a desktop file names: put Exec=" +
                  untrusted +
                  " and X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management in a "
                  ".desktop file in an applications folder (the package installs one for its bridge-kde), then start "
                  "the bridge again\n");
}

}  // namespace
}  // namespace bridge::testing
