// The KDE backend in the private KDE desktop (KWin headless), beside the
// sway figures of wayland_desktop.cpp and the X11 ones of linux_desktop.cpp
// and linux_capture.cpp: the clipboard's save (from wl-copy, another client)
// and restore, the frontmost-application lookup and an activation through
// KWin's scripting, and, through bridge-kde --daemon asked as its host asks
// it, a "target" capture of the fixture editor's selection and a "deliver"
// into it (its 0.35 s wait for the paste included), each timed from request
// line to answer line. Runs as the desktop's user (scripts/as-desktop-user
// bench_kde_desktop); skips (exit 0, one line) where no desktop can start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
#include "support/KdeUser.h"
#include "support/WaylandUser.h"

namespace {

using namespace bridge;
using bridge::testing::FixtureApp;
using bridge::testing::LiveProcess;
using bridge::testing::wayland::Copier;
using Json = nlohmann::json;

std::unique_ptr<bridge::testing::Desktop> desktop;

std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

const std::string text = "A sentence the user had copied before the bridge pasted.";
const std::string image = noise(1'500'000);

using Saved = std::vector<platform::ClipboardEntry>;

Saved save() {
    Saved saved;
    if (platform::clipboardItemCount().value_or(0) == 0) return saved;
    for (const std::string& type : platform::clipboardItemTypes(0).value_or(std::vector<std::string>{}))
        if (auto data = platform::clipboardItemData(0, type)) saved.push_back({type, *data});
    return saved;
}

// wl-copy offers the data anew before every iteration, so that every save
// asks it again.
void saveFromAnotherClient(benchmark::State& state, const std::string& data, const std::string& type) {
    std::size_t bytes = 0;
    // The copier of one iteration is ended in the next one's pause.
    std::optional<Copier> copier;
    for (auto _ : state) {
        state.PauseTiming();
        copier.reset();
        copier.emplace(data, type);
        // The copy is there once the clipboard offers its type, within 2 s: KWin
        // tells a new selection in its own time.
        const bool offered = bridge::testing::eventually([&] {
            platform::runLoopFor(0.001);
            const auto types = platform::clipboardItemTypes(0).value_or(std::vector<std::string>{});
            // Plain text is listed under the platform's own name for it.
            const std::string listed =
                type == "text/plain;charset=utf-8" ? std::string(platform::plainTextType) : type;
            return std::find(types.begin(), types.end(), listed) != types.end();
        }, std::chrono::milliseconds(2000));
        if (!offered) return state.SkipWithError("the other client's copy never showed");
        state.ResumeTiming();
        const Saved saved = save();
        for (const auto& entry : saved) bytes += entry.data.size();
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void restore(benchmark::State& state, const Saved& saved) {
    for (auto _ : state) {
        platform::clipboardClear();
        benchmark::DoNotOptimize(platform::clipboardWriteItems({platform::ClipboardItemContent{saved}}));
    }
}

void BM_SaveText(benchmark::State& state) { saveFromAnotherClient(state, text, "text/plain;charset=utf-8"); }

void BM_SaveImage(benchmark::State& state) { saveFromAnotherClient(state, image, "image/png"); }

void BM_SaveTenMegabytes(benchmark::State& state) {
    static const std::string large = noise(10'000'000);
    saveFromAnotherClient(state, large, "image/png");
}

void BM_RestoreText(benchmark::State& state) {
    restore(state, {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())}});
}

void BM_RestoreImage(benchmark::State& state) {
    restore(state, {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())},
                    {"image/png", platform::Bytes(image.begin(), image.end())}});
}

void BM_FrontmostApplication(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    bridge::testing::kde::inFront(editor);
    for (auto _ : state) benchmark::DoNotOptimize(platform::frontmostApplication());
}

// Two editors brought to the front by turns: KWin's activation by a script,
// until KWin shows it active.
void BM_Activate(benchmark::State& state) {
    FixtureApp first("fixture-editor");
    FixtureApp second("fixture-editor");
    bridge::testing::kde::inFront(first);
    bridge::testing::kde::inFront(second);
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        platform::activateApplication((turn ? first : second).pid(), platform::ActivationOptions::ignoringOtherApps);
    }
}

// The editor in front with "brown fox" selected in its text view (selected
// once in front: KWin grants the primary selection to the active window only).
bool editorReady(FixtureApp& editor) {
    return bridge::testing::kde::inFront(editor) &&
           editor.ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
           editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "The quick brown fox jumps"}}).contains("ok") &&
           editor.ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}}).contains("ok");
}

Json ask(LiveProcess& bridge, const Json& request) { return Json::parse(bridge.ask(request.dump()), nullptr, false); }

void BM_Capture(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    LiveProcess bridge(BRIDGE_KDE, {"--daemon"});
    if (!editorReady(editor)) return state.SkipWithError("the editor did not come up in front");
    // GTK tells accessibility of the focus a moment after the fixture answered.
    bridge::testing::eventually(
        [&] { return ask(bridge, {{"action", "target"}, {"selection", true}}).value("selection", "") == "brown fox"; });
    for (auto _ : state) {
        const Json target = ask(bridge, {{"action", "target"}, {"selection", true}});
        if (target.value("selection", "") != "brown fox") return state.SkipWithError(target.dump().c_str());
    }
}

void BM_Deliver(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    Copier users(image, "image/png");
    LiveProcess bridge(BRIDGE_KDE, {"--daemon"});
    for (auto _ : state) {
        state.PauseTiming();
        if (!editorReady(editor)) return state.SkipWithError("the editor did not come up in front");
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

BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTenMegabytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontmostApplication)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Activate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deliver)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    bridge::testing::kde::trustPrograms({BRIDGE_KDE});
    desktop = bridge::testing::Desktop::start("kde");
    if (desktop->outcome != bridge::testing::Desktop::Outcome::running) {
        std::printf("no private desktop: %s\n", desktop->message.c_str());
        return 0;
    }
    desktop->enter();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::clipboardClear();  // nothing to hand over when we end
    desktop->stop();
    return 0;
}
