// The delivery suite of the Wayland desktops whose clipboard is data-control's
// (sway, KWin): a bridge driven as the host drives it, in line mode, into the
// GTK fixture editor running natively on Wayland, while wl-copy owns the
// user's clipboard with an image. What the fixtures report of their own
// fields, and what wl-paste reads, is the truth.
//
// A desktop's suite names its desktop in a record of static members,
//   struct Desktop {
//       static inline const char* const executable = BRIDGE_EXECUTABLE;
//       static bool inFront(FixtureApp& app);            // brings it to the front
//       static void pressKey(xkb_keysym_t key);          // the user's key
//       static std::vector<std::string> typesOffered();  // the clipboard's types, as compared
//   };
// and runs the cases every such desktop shares with
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, SharedDelivery, Desktop);
// beside its own cases on the same stage (Stage<Desktop>), and refusals
// after sharedDisturbances<Desktop>() and its own.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/Deliver.h"
#include "support/DeliverySuite.h"
#include "support/FixtureApp.h"
#include "support/Subprocess.h"
#include "support/WaylandUser.h"
#include "wayland/PipeOwner.h"

namespace bridge::testing::waylandDelivery {

using nlohmann::json;
using wayland::Copier;

inline json refusal(std::string_view message) { return {{"error", message}}; }

inline json askBridge(LiveProcess& bridge, const json& request) {
    return json::parse(bridge.ask(request.dump()), nullptr, false);
}

// Bytes no text encoding would pass unaltered, over what one pipe holds.
inline std::string imageBytes() {
    std::mt19937 random(11);
    std::string made(300'000, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

inline std::string pasted(const std::string& type) {
    return outputOf({programPath("wl-paste"), "--no-newline", "--type", type}).value_or("<nothing>");
}

inline std::string offeredTypes() { return outputOf({programPath("wl-paste"), "--list-types"}).value_or(""); }

// The user's image is on the clipboard, every byte of it, and nothing of the
// delivery's own (its markers went with its text).
inline void expectUsersClipboard(const std::string& image) {
    const std::string read = pasted("image/png");
    EXPECT_TRUE(read == image) << "the image came back altered (" << read.size() << " bytes)";
    const std::string types = offeredTypes();
    EXPECT_NE(types.find("image/png"), std::string::npos) << types;
    EXPECT_EQ(types.find("x-kde-passwordManagerHint"), std::string::npos) << types;
}

inline std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of `text`, sorted, each once.
inline std::vector<std::string> distinctLines(const std::string& text) {
    std::vector<std::string> lines = sortedLines(text);
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

inline bool running(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);  // reaped here where it is ours
    return ::kill(pid, 0) == 0;
}

// The processes of the bridge's executable that run in this desktop (its
// runtime folder is this desktop's own), other suites' desktops left out.
inline std::vector<pid_t> bridgeProcessesHere(const char* bridgeExecutable) {
    char* executable = ::realpath(bridgeExecutable, nullptr);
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
inline void expectKeeper(pid_t keeper) {
    std::string arguments = processFile(keeper, "cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_NE(arguments.find("--keep-clipboard"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("--daemon"), std::string::npos) << arguments;
}

// The bridge that copied a text and ended leaves it on the clipboard: a
// data-control clipboard empties when its owner goes, so the keeper serves
// it, and gives way to the next owner.
inline void expectACopyOutlivesTheBridge(const char* bridgeExecutable) {
    {
        LiveProcess bridge(bridgeExecutable, {"--daemon"});
        EXPECT_EQ(askBridge(bridge, {{"action", "copy"}, {"text", "kept ✓"}}), (json{{"status", "copied"}}));
        EXPECT_EQ(bridge.finish(), 0);
    }
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), "kept ✓");
    Copier next("next");
    EXPECT_TRUE(eventually([] { return pasted("text/plain;charset=utf-8") == "next"; }));
}

// What happens between capture and delivery that makes the bridge refuse,
// with its own message; the clipboard is not touched then.
struct Disturbance {
    const char* name;
    std::function<void(FixtureApp& editor, FixtureApp& other)> act;
    std::string_view message;
    json request = json::object();
};

// The caret moved by the user's key; another application brought to the
// front; the editor busy past the bridge's patience.
template <typename Desktop>
std::vector<Disturbance> sharedDisturbances() {
    return {
        {"caret_moved",
         [](FixtureApp& editor, FixtureApp&) {
             Desktop::pressKey(XKB_KEY_Left);
             ASSERT_TRUE(eventually([&] { return editor.state()["selection"] == json::array({6, 0}); }));
         },
         targetChangedMessage},
        {"another_window_in_front", [](FixtureApp&, FixtureApp& other) { ASSERT_TRUE(Desktop::inFront(other)); },
         applicationChangedMessage},
        {"editor_busy",
         [](FixtureApp& editor, FixtureApp&) {
             ASSERT_EQ(editor.ask({{"do", "stall"}, {"milliseconds", 800}}), (json{{"ok", true}}));
         },
         inputControlChangedMessage},
    };
}

inline std::string disturbanceName(const ::testing::TestParamInfo<Disturbance>& info) { return info.param.name; }

// The editor in front with "world" selected in its text view, another
// application beside it, and the user's image on the clipboard. The
// applications live for the whole suite; each test starts its own bridge and
// its own copy of the user's, as each host session does.
template <typename Desktop>
class Stage : public DeliverySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setTheStage(
            [&] {
                users = std::make_unique<Copier>(image, "image/png");
                ASSERT_TRUE(eventually([&] { return pasted("image/png") == image; }));
            },
            Desktop::inFront));
        startBridge();
    }

    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->finish(), 0);
        }
        users.reset();
    }

    void startBridge() { bridge = std::make_unique<LiveProcess>(Desktop::executable, std::vector<std::string>{"--daemon"}); }

    json capture() { return captureTheSelection(*bridge); }

    json deliver(const json& target, const std::string& text, const json& more = json::object()) {
        json request{{"action", "deliver"}, {"text", text}, {"target", target}};
        request.update(more);
        return askBridge(*bridge, request);
    }

    // The disturbance between capture and delivery is refused: nothing is
    // pasted and the user's clipboard is left alone.
    void expectRefusedAfter(const Disturbance& disturbance) {
        const json target = capture();
        disturbance.act(*editor, *other);
        EXPECT_EQ(deliver(target, "there", disturbance.request), refusal(disturbance.message));
        EXPECT_EQ(editorText(), "hello world");
        expectUsersClipboard(image);
    }

    const std::string image = imageBytes();
    std::unique_ptr<Copier> users;
    std::unique_ptr<LiveProcess> bridge;
};

// The cases every data-control desktop shares.
template <typename Desktop>
class SharedDelivery : public Stage<Desktop> {};

TYPED_TEST_SUITE_P(SharedDelivery);

TYPED_TEST_P(SharedDelivery, ReplacesTheSelectionAndGivesTheUsersClipboardBackByteForByte) {
    const json target = this->capture();
    EXPECT_EQ(target.value("bundle", ""), "app.lyrlyr.fixtureeditor") << target.dump();
    EXPECT_EQ(this->deliver(target, "there 🌍"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return this->editorText() == "hello there 🌍"; })) << this->editor->state().dump();
    expectUsersClipboard(this->image);
    // The capture is used up.
    EXPECT_EQ(this->deliver(target, "again"), refusal(targetExpiredMessage));
}

// The user's image comes from an application that writes it as to an
// ordinary pipe: all of it is saved and put back, more than a pipe holds.
TYPED_TEST_P(SharedDelivery, AnImageWrittenAsToAnOrdinaryPipeComesBackWhole) {
    const json target = this->capture();
    this->users.reset();
    wayland::PipeOwner owner(std::vector<std::uint8_t>(this->image.begin(), this->image.end()), "image/png");
    ASSERT_TRUE(owner.owns());
    ASSERT_TRUE(eventually([&] { return offeredTypes() == "image/png\n"; })) << offeredTypes();
    EXPECT_EQ(this->deliver(target, "there"), (json{{"status", "paste_sent"}}));
    EXPECT_TRUE(eventually([&] { return this->editorText() == "hello there"; })) << this->editor->state().dump();
    expectUsersClipboard(this->image);
}

// The application that owns the user's image dies while the bridge saves it:
// a part of the image is no clipboard to put back, and the delivery is
// refused before anything is pasted.
TYPED_TEST_P(SharedDelivery, AnOwnerThatDiesWhileItsClipboardIsSavedIsRefused) {
    const json target = this->capture();
    this->users.reset();
    wayland::PipeOwner owner(std::vector<std::uint8_t>(this->image.begin(), this->image.end()), "image/png",
                             40 * 1024);
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(this->deliver(target, "there"), refusal(clipboardUnreadableMessage));
    EXPECT_EQ(this->editorText(), "hello world");
}

// The user's clipboard, put back by a delivery, is the bridge's own content
// when the bridge ends, at the end of its input or by the host's SIGTERM; a
// data-control clipboard empties with its owner, so the keeper serves it on,
// every byte and exactly the types the user's copy offered (as the desktop
// compares them), until another client copies. Text copied with wl-copy
// offers it under several types.
TYPED_TEST_P(SharedDelivery, TheUsersClipboardOutlivesTheBridgeInItsKeeper) {
    struct Copied {
        std::string type;
        std::string data;
    };
    const Copied copies[] = {{"image/png", this->image}, {"text/plain;charset=utf-8", "the user's text ✓"}};
    for (const Copied& copied : copies) {
        for (int signal : {0, SIGTERM}) {
            SCOPED_TRACE(copied.type + (signal ? " and SIGTERM" : " and the end of input"));
            if (!this->bridge) this->startBridge();
            this->users.reset();  // the one of SetUp clears the clipboard as it goes
            this->users = std::make_unique<Copier>(copied.data, copied.type);
            ASSERT_TRUE(eventually([&] { return pasted(copied.type) == copied.data; }));
            const std::vector<std::string> types = TypeParam::typesOffered();
            ASSERT_EQ(this->editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}),
                      (json{{"ok", true}}));
            ASSERT_EQ(this->editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}),
                      (json{{"ok", true}}));
            EXPECT_EQ(this->deliver(this->capture(), "there"), (json{{"status", "paste_sent"}}));
            if (signal) {
                ASSERT_EQ(::kill(this->bridge->pid(), signal), 0);
            }
            EXPECT_EQ(this->bridge->finish(), signal ? 128 + signal : 0);
            this->bridge.reset();

            const std::string kept = pasted(copied.type);
            EXPECT_TRUE(kept == copied.data) << "the clipboard came back altered (" << kept.size() << " bytes)";
            EXPECT_EQ(TypeParam::typesOffered(), types);
            const std::vector<pid_t> keepers = bridgeProcessesHere(TypeParam::executable);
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
    this->startBridge();
}

// Another client writes the clipboard while the bridge waits to put the
// user's clipboard back (the editor busy when the key comes, so the wait
// lasts): the newer content is someone's and stays. Written before the key
// went out, it is refused as a changed clipboard, and stays all the same.
TYPED_TEST_P(SharedDelivery, AWriterDuringTheWaitKeepsItsContent) {
    ASSERT_EQ(this->editor->ask({{"do", "paste_busy"}, {"milliseconds", 800}}), (json{{"ok", true}}));
    const json target = this->capture();
    auto answer = std::async(std::launch::async, [&] { return this->deliver(target, "there"); });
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
    EXPECT_EQ(this->editor->ask({{"do", "paste_busy"}, {"milliseconds", 0}}), (json{{"ok", true}}));
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), "newer");
}

REGISTER_TYPED_TEST_SUITE_P(SharedDelivery, ReplacesTheSelectionAndGivesTheUsersClipboardBackByteForByte,
                            AnImageWrittenAsToAnOrdinaryPipeComesBackWhole,
                            AnOwnerThatDiesWhileItsClipboardIsSavedIsRefused,
                            TheUsersClipboardOutlivesTheBridgeInItsKeeper, AWriterDuringTheWaitKeepsItsContent);

}  // namespace bridge::testing::waylandDelivery
