// The benchmarks every Wayland desktop with data-control shares (sway, KWin),
// each run in its private desktop by a program of its own: the clipboard's
// save (from wl-copy, another client) and restore, the frontmost-application
// lookup, an activation, and, through the desktop's bridge --daemon asked as
// its host asks it, a "target" capture of the fixture editor's selection and
// a "deliver" into it (its 0.35 s wait for the paste included), each timed
// from request line to answer line.
//
// A desktop names itself in a record of static members,
//   struct Desktop {
//       static inline const char* const executable = ...;  // its bridge
//       static bool inFront(FixtureApp& app);                // brings it to the front
//       // Whether wl-copy's copy of `type` is on the clipboard, which changed
//       // `before` times before it.
//       static bool copyShown(std::int64_t before, const std::string& type);
//   };
// and its program registers them (registerShared<Desktop>, each under the
// name it has on every desktop) beside any of its own, and runs them all in
// its private desktop (runInPrivateDesktop).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PrivateDesktopBench.h"
#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "support/FixtureApp.h"
#include "support/Subprocess.h"
#include "support/Waiting.h"
#include "support/WaylandUser.h"

namespace bridge::bench::dataControl {

using bridge::testing::FixtureApp;
using bridge::testing::LiveProcess;
using bridge::testing::wayland::Copier;
using Json = nlohmann::json;

inline std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

inline const std::string text = "A sentence the user had copied before the bridge pasted.";
inline const std::string image = noise(1'500'000);

// How long another client's copy may take to show on the clipboard.
constexpr std::chrono::milliseconds copyShowsWithin{2000};

using Saved = std::vector<platform::ClipboardEntry>;

inline Saved save() {
    Saved saved;
    if (platform::clipboardItemCount().value_or(0) == 0) return saved;
    for (const std::string& type : platform::clipboardItemTypes(0).value_or(std::vector<std::string>{}))
        if (auto data = platform::clipboardItemData(0, type)) saved.push_back({type, *data});
    return saved;
}

// wl-copy offers the data anew before every iteration, so that every save
// asks it again; the save is timed once the desktop shows the copy.
template <typename Desktop>
void saveFromAnotherClient(benchmark::State& state, const std::string& data, const std::string& type) {
    std::size_t bytes = 0;
    // The copier of one iteration is ended in the next one's pause.
    std::optional<Copier> copier;
    for (auto _ : state) {
        state.PauseTiming();
        copier.reset();
        const std::int64_t before = platform::clipboardChangeCount();
        copier.emplace(data, type);
        const bool shown = bridge::testing::eventually(
            [&] {
                platform::runLoopFor(0.001);
                return Desktop::copyShown(before, type);
            },
            copyShowsWithin);
        if (!shown) return state.SkipWithError("the other client's copy never showed");
        state.ResumeTiming();
        const Saved saved = save();
        for (const auto& entry : saved) bytes += entry.data.size();
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

inline void restore(benchmark::State& state, const Saved& saved) {
    for (auto _ : state) {
        platform::clipboardClear();
        benchmark::DoNotOptimize(platform::clipboardWriteItems({platform::ClipboardItemContent{saved}}));
    }
}

template <typename Desktop>
void saveText(benchmark::State& state) {
    saveFromAnotherClient<Desktop>(state, text, "text/plain;charset=utf-8");
}

template <typename Desktop>
void saveImage(benchmark::State& state) {
    saveFromAnotherClient<Desktop>(state, image, "image/png");
}

template <typename Desktop>
void saveTenMegabytes(benchmark::State& state) {
    static const std::string large = noise(10'000'000);
    saveFromAnotherClient<Desktop>(state, large, "image/png");
}

inline void restoreText(benchmark::State& state) {
    restore(state, {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())}});
}

inline void restoreImage(benchmark::State& state) {
    restore(state, {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())},
                    {"image/png", platform::Bytes(image.begin(), image.end())}});
}

template <typename Desktop>
void frontmostApplication(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    Desktop::inFront(editor);
    for (auto _ : state) benchmark::DoNotOptimize(platform::frontmostApplication());
}

// Two editors brought to the front by turns, until the compositor shows each
// in front.
template <typename Desktop>
void activateByTurns(benchmark::State& state) {
    FixtureApp first("fixture-editor");
    FixtureApp second("fixture-editor");
    Desktop::inFront(first);
    Desktop::inFront(second);
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        platform::activateApplication((turn ? first : second).pid(), platform::ActivationOptions::ignoringOtherApps);
    }
}

// The editor in front with "brown fox" selected in its text view (selected
// once in front: KWin grants the primary selection to the active window only).
template <typename Desktop>
bool editorReady(FixtureApp& editor) {
    return Desktop::inFront(editor) && editor.ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
           editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "The quick brown fox jumps"}}).contains("ok") &&
           editor.ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}}).contains("ok");
}

inline Json ask(LiveProcess& bridge, const Json& request) {
    return Json::parse(bridge.ask(request.dump()), nullptr, false);
}

template <typename Desktop>
void capture(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    LiveProcess bridge(Desktop::executable, {"--daemon"});
    if (!editorReady<Desktop>(editor)) return state.SkipWithError("the editor did not come up in front");
    // GTK tells accessibility of the focus a moment after the fixture answered.
    bridge::testing::eventually(
        [&] { return ask(bridge, {{"action", "target"}, {"selection", true}}).value("selection", "") == "brown fox"; });
    for (auto _ : state) {
        const Json target = ask(bridge, {{"action", "target"}, {"selection", true}});
        if (target.value("selection", "") != "brown fox") return state.SkipWithError(target.dump().c_str());
    }
}

template <typename Desktop>
void deliver(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    Copier users(image, "image/png");
    LiveProcess bridge(Desktop::executable, {"--daemon"});
    for (auto _ : state) {
        state.PauseTiming();
        if (!editorReady<Desktop>(editor)) return state.SkipWithError("the editor did not come up in front");
        Json target;
        bridge::testing::eventually([&] {
            target = ask(bridge, {{"action", "target"}, {"selection", true}});
            return target.value("selection", "") == "brown fox";
        });
        state.ResumeTiming();
        const Json answer = ask(bridge, {{"action", "deliver"}, {"text", "red fox"}, {"target", target}});
        if (answer != Json{{"status", "paste_sent"}}) return state.SkipWithError(answer.dump().c_str());
    }
}

// Each shared benchmark under the name it has on every desktop.
template <typename Desktop>
void registerShared() {
    benchmark::RegisterBenchmark("BM_SaveText", saveText<Desktop>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveImage", saveImage<Desktop>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveTenMegabytes", saveTenMegabytes<Desktop>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RestoreText", restoreText)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RestoreImage", restoreImage)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FrontmostApplication", frontmostApplication<Desktop>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Activate", activateByTurns<Desktop>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Capture", capture<Desktop>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Deliver", deliver<Desktop>)->Unit(benchmark::kMillisecond)->Iterations(10);
}

// Runs the registered benchmarks in the private desktop of `session`, left
// with nothing of ours on its clipboard, and stops it; skips (0, and the
// line) where none can start.
inline int runInPrivateDesktop(const std::string& session, int argc, char** argv) {
    const std::unique_ptr<bridge::testing::Desktop> desktop = enterPrivateDesktop(session);
    if (!desktop) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::clipboardClear();  // nothing to hand over when we end
    desktop->stop();
    return 0;
}

}  // namespace bridge::bench::dataControl
