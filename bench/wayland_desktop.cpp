// The wlroots backend in the private Wayland desktop (sway headless), beside
// the X11 figures of linux_desktop.cpp and linux_capture.cpp: the benchmarks
// every data-control desktop shares (DataControlDesktopBench.h), with the
// frontmost-application lookup through sway's IPC, an activation as sway's
// focus by container id, and the capture and delivery through
// bridge-wayland --daemon; and a delivery into gedit, a stock application,
// natively on sway. Runs as the desktop's user
// (scripts/as-desktop-user bench_wayland_desktop); skips (exit 0, one line)
// where no desktop can start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DataControlDesktopBench.h"
#include "Smoke.h"
#include "TimedDeliveries.h"
#include "platform/Clipboard.h"
#include "support/DesktopPrograms.h"
#include "support/WaylandUser.h"

namespace {

using namespace bridge;
using namespace bridge::bench::dataControl;

// sway tells a new selection at once: the copy is there once the clipboard
// changed.
struct Sway {
    static inline const char* const executable = BRIDGE_WAYLAND;
    static bool inFront(FixtureApp& app) { return bridge::testing::wayland::inFront(app); }
    static bool copyShown(std::int64_t before, const std::string&) { return platform::clipboardChangeCount() != before; }
};

Json ask(LiveProcess& bridge, const Json& request) { return Json::parse(bridge.ask(request.dump()), nullptr, false); }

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

}  // namespace

int main(int argc, char** argv) {
    registerShared<Sway>();
    benchmark::RegisterBenchmark("BM_DeliverInGedit", BM_DeliverInGedit)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(bridge::bench::measuredOr(20, 1));
    return runInPrivateDesktop("wayland", argc, argv);
}
