// The GNOME backend in the private GNOME desktop (a headless GNOME Shell with
// the bridge's extension), beside the sway figures of wayland_desktop.cpp and
// the X11 ones: the clipboard's save (another process's copy, made through
// the shell) and restore, the frontmost-application lookup and activation
// through the extension, and, through bridge-gnome --daemon asked as its host
// asks it, a "target" capture of the fixture editor's selection and a
// "deliver" into it (its 0.35 s wait for the paste included), each timed from
// request line to answer line. No RemoteDesktop session is made, so no
// screen-sharing indicator shows for any of them. Runs as the desktop's user
// (scripts/as-desktop-user bench_gnome_desktop); skips (exit 0, one line)
// where no desktop can start.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "platform/linux/gnome/Shell.h"
#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"
#include "support/Waiting.h"
#include "support/Subprocess.h"

namespace {

using namespace bridge;
using bridge::testing::FixtureApp;
using bridge::testing::LiveProcess;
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

// Another process copies through the shell before every iteration, so that
// every save asks the shell again.
void copyAsAnotherProcess(const std::string& data, const std::string& type) {
    std::string bytes;
    for (unsigned char byte : data.substr(0, 64)) bytes += (bytes.empty() ? "byte " : ", byte ") + std::to_string(byte);
    bridge::testing::outputOf({bridge::testing::programPath("gdbus"), "call", "--session", "--dest",
                               "org.bridge.Shell", "--object-path", "/org/bridge/Shell", "--method",
                               "org.bridge.Shell1.ClipboardWrite", "[('" + type + "', <[" + bytes + "]>)]"});
}

void saveFromAnotherProcess(benchmark::State& state, const std::string& data, const std::string& type) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyAsAnotherProcess(data, type);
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
        if (!platform::clipboardWriteItems({platform::ClipboardItemContent{saved}}))
            return state.SkipWithError("the shell did not take the content");
    }
}

// gdbus carries the first 64 bytes of each: the save's figures are the
// shell's round trip, not the size.
void BM_SaveText(benchmark::State& state) { saveFromAnotherProcess(state, text, "text/plain;charset=utf-8"); }

void BM_RestoreText(benchmark::State& state) {
    restore(state, {{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())}});
}

// The shell keeps one type: the image alone.
void BM_RestoreImage(benchmark::State& state) {
    restore(state, {{"image/png", platform::Bytes(image.begin(), image.end())}});
}

bool inFront(FixtureApp& app) {
    std::optional<std::uint64_t> window;
    return bridge::testing::eventually([&] {
               for (const platform::gnome::Window& each : platform::gnome::windows())
                   if (each.pid == app.pid()) window = each.id;
               return window.has_value();
           }) &&
           platform::gnome::activate(*window) &&
           bridge::testing::eventually([&] { return app.state()["active"] == true; });
}

void BM_FrontmostApplication(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    inFront(editor);
    for (auto _ : state) benchmark::DoNotOptimize(platform::frontmostApplication());
}

// Two editors brought to the front by turns, until the shell shows it focused.
void BM_Activate(benchmark::State& state) {
    FixtureApp first("fixture-editor");
    FixtureApp second("fixture-editor");
    inFront(first);
    inFront(second);
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        platform::activateApplication((turn ? first : second).pid(), platform::ActivationOptions::ignoringOtherApps);
    }
}

bool editorReady(FixtureApp& editor) {
    return inFront(editor) && editor.ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
           editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "The quick brown fox jumps"}}).contains("ok") &&
           editor.ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}}).contains("ok");
}

Json ask(LiveProcess& bridge, const Json& request) { return Json::parse(bridge.ask(request.dump()), nullptr, false); }

void BM_Capture(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    LiveProcess bridge(BRIDGE_GNOME, {"--daemon"});
    if (!editorReady(editor)) return state.SkipWithError("the editor did not come up in front");
    bridge::testing::eventually(
        [&] { return ask(bridge, {{"action", "target"}, {"selection", true}}).value("selection", "") == "brown fox"; });
    for (auto _ : state) {
        const Json target = ask(bridge, {{"action", "target"}, {"selection", true}});
        if (target.value("selection", "") != "brown fox") return state.SkipWithError(target.dump().c_str());
    }
}

void BM_Deliver(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    copyAsAnotherProcess(text, "text/plain;charset=utf-8");
    LiveProcess bridge(BRIDGE_GNOME, {"--daemon"});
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
    // No RemoteDesktop session: the screen-sharing indicator shows for 0 s per delivery.
    state.counters["indicator_seconds"] = 0;
}

BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontmostApplication)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Activate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deliver)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    desktop = bridge::testing::Desktop::start("gnome");
    if (desktop->outcome != bridge::testing::Desktop::Outcome::running) {
        std::printf("no private desktop: %s\n", desktop->message.c_str());
        return 0;
    }
    desktop->enter();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop->stop();
    return 0;
}
