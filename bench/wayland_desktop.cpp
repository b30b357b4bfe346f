// The wlroots backend in the private Wayland desktop (sway headless), beside
// the X11 figures of linux_desktop.cpp and linux_capture.cpp: the clipboard's
// save (from wl-copy, another client) and restore, the frontmost-application
// lookup through sway's IPC, and, through bridge-wayland --daemon asked as
// its host asks it, a "target" capture of the fixture editor's selection and
// a "deliver" into it (its 0.35 s wait for the paste included), each timed
// from request line to answer line, and the same delivery into gedit, a stock
// application, natively on sway. Runs as the desktop's user
// (scripts/as-desktop-user bench_wayland_desktop); skips (exit 0, one line)
// where no desktop can start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "Smoke.h"
#include "TimedDeliveries.h"
#include "support/PrivateDesktop.h"
#include "support/Subprocess.h"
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
        const std::int64_t before = platform::clipboardChangeCount();
        copier.emplace(data, type);
        while (platform::clipboardChangeCount() == before) platform::runLoopFor(0.001);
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
    bridge::testing::wayland::inFront(editor);
    for (auto _ : state) benchmark::DoNotOptimize(platform::frontmostApplication());
}

// Two editors brought to the front by turns: sway's focus by container id,
// until sway shows it focused.
void BM_Activate(benchmark::State& state) {
    FixtureApp first("fixture-editor");
    FixtureApp second("fixture-editor");
    bridge::testing::wayland::inFront(first);
    bridge::testing::wayland::inFront(second);
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        platform::activateApplication((turn ? first : second).pid(), platform::ActivationOptions::ignoringOtherApps);
    }
}

// The editor in front with "brown fox" selected in its text view.
bool editorReady(FixtureApp& editor) {
    return bridge::testing::wayland::inFront(editor) &&
           editor.ask({{"do", "focus"}, {"field", "text"}}).contains("ok") &&
           editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "The quick brown fox jumps"}}).contains("ok") &&
           editor.ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 9}}).contains("ok");
}

Json ask(LiveProcess& bridge, const Json& request) { return Json::parse(bridge.ask(request.dump()), nullptr, false); }

void BM_Capture(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    LiveProcess bridge(BRIDGE_WAYLAND, {"--daemon"});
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
    LiveProcess bridge(BRIDGE_WAYLAND, {"--daemon"});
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

// A stock application's delivery, request line to answer line, in gedit
// natively on sway: the user's image on the clipboard, "jumps" selected with
// the user's keys and captured before each (untimed), and the image back byte
// for byte after it. gedit starts once, in a home of its own; the median and
// the slowest delivery are counters beside the mean.
void BM_DeliverInGedit(benchmark::State& state) {
    const std::string program = bridge::testing::programPath("gedit");
    if (program.empty()) return state.SkipWithError("gedit is not installed");
    const std::string folder = std::string(std::getenv("BRIDGE_DESKTOP_DIR")) + "/bench-gedit";
    std::filesystem::create_directories(folder + "/home");
    std::ofstream(folder + "/note.txt") << "The quick brown fox jumps";
    if (!bridge::testing::wayland::user().keyboard) return state.SkipWithError("the user has no keyboard");
    int input = -1, output = -1;
    const pid_t gedit = bridge::testing::detail::startChild(
        {"/usr/bin/env", "HOME=" + folder + "/home", "XDG_CONFIG_HOME=" + folder + "/home/.config",
         "XDG_DATA_HOME=" + folder + "/home/.local/share", program, "--standalone", folder + "/note.txt"},
        input, output, nullptr, true);
    ::close(input);
    std::optional<platform::sway::Window> window;
    Copier users(image, "image/png");
    LiveProcess bridge(BRIDGE_WAYLAND, {"--daemon"});
    bridge::bench::TimedDeliveries took;
    const bool shown = bridge::testing::eventually(
        [&] { return (window = bridge::testing::wayland::windowOf(gedit)).has_value(); },
        bridge::testing::milliseconds(30000));
    for (auto _ : state) {
        if (!shown || !platform::sway::focus(window->id)) {
            state.SkipWithError("gedit showed no window");
            break;
        }
        bridge::testing::wayland::pressKey(XKB_KEY_End, {XKB_MOD_NAME_CTRL});
        bridge::testing::wayland::pressKey(XKB_KEY_Left, {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_SHIFT});
        Json target;
        bridge::testing::eventually([&] {
            target = ask(bridge, {{"action", "target"}, {"selection", true}});
            return target.value("selection", "") == "jumps";
        }, bridge::testing::milliseconds(10000));
        const Json answer = took.ask(state, bridge, {{"action", "deliver"}, {"text", "jumps"}, {"target", target}});
        if (answer != Json{{"status", "paste_sent"}}) {
            state.SkipWithError(answer.dump().c_str());
            break;
        }
        if (bridge::testing::outputOf({bridge::testing::programPath("wl-paste"), "--no-newline", "--type", "image/png"}) != image) {
            state.SkipWithError("the user's image came back altered");
            break;
        }
    }
    took.report(state);
    bridge::testing::detail::endChild(gedit, bridge::testing::milliseconds(0));
    ::close(output);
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
BENCHMARK(BM_DeliverInGedit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(
    bridge::bench::measuredOr(20, 1));

}  // namespace

int main(int argc, char** argv) {
    desktop = bridge::testing::Desktop::start("wayland");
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
