// The Linux backend's clipboard save and restore and its frontmost-application
// lookup, in the private desktop with a fixture application as the other side;
// and deliveries into stock editors through bridge-linux, as the host asks.
// Skips (exit 0, one line) where no desktop can start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "PrivateDesktopBench.h"
#include "Smoke.h"
#include "TimedDeliveries.h"
#include "support/DesktopPrograms.h"
#include "support/Subprocess.h"

// Xlib's macros after everything that has members of those names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace bridge;
using bridge::testing::FixtureApp;
using bridge::testing::LiveProcess;
using Json = nlohmann::json;

// Set by main before any benchmark body runs, and kept until the last has ended, because the
// fixture applications and clipboard calls work inside it.
std::unique_ptr<bridge::testing::Desktop> desktop;

// Packs three bytes into 24 bits and writes them as four digits of six bits: "Man" becomes "TWFu".
// Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    std::size_t index = 0;
    // Written as index + 2 < size() because size() - 2 would wrap round for input shorter than two
    // bytes.
    for (; index + 2 < bytes.size(); index += 3) {
        // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spoil
        // the bits of its neighbours.
        const unsigned value = (static_cast<unsigned char>(bytes[index]) << 16) |
                               (static_cast<unsigned char>(bytes[index + 1]) << 8) | static_cast<unsigned char>(bytes[index + 2]);
        for (int shift : {18, 12, 6, 0}) encoded += digits[(value >> shift) & 63];
    }
    if (index < bytes.size()) {
        // One or two bytes are left, padded to four characters: "M" becomes "TQ==" and "Ma"
        // becomes "TWE=".
        unsigned value = static_cast<unsigned char>(bytes[index]) << 16;
        if (index + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[index + 1]) << 8;
        encoded += digits[(value >> 18) & 63];
        encoded += digits[(value >> 12) & 63];
        encoded += index + 1 < bytes.size() ? digits[(value >> 6) & 63] : '=';
        encoded += '=';
    }
    return encoded;
}

std::string noise(std::size_t size) {
    // The fixed seed yields the same bytes in each run, so timings of different runs compare the
    // same content.
    std::mt19937 random(7);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

using Saved = std::vector<platform::ClipboardEntry>;

// Reads the first item only, one entry per type. A missing or zero count gives an empty result,
// and a type whose data can't be had is left out.
Saved save() {
    Saved saved;
    if (platform::clipboardItemCount().value_or(0) == 0) return saved;
    for (const std::string& type : platform::clipboardItemTypes(0).value_or(std::vector<std::string>{}))
        if (auto data = platform::clipboardItemData(0, type)) saved.push_back({type, *data});
    return saved;
}

// The editor offers `items` anew before every iteration, so that every save
// asks it again (a save reads a clipboard once per change).
void saveFromEditor(benchmark::State& state, const nlohmann::json& items) {
    FixtureApp editor("fixture-editor");
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor.ask({{"do", "offer"}, {"items", items}});
        // Gives this process a moment to handle events from the new offer while the clock is still
        // paused.
        platform::runLoopFor(0.001);
        state.ResumeTiming();
        const Saved saved = save();
        // Counts what the saves really returned; one that found nothing adds 0 and shows up as a
        // lower byte rate.
        for (const auto& entry : saved) bytes += entry.data.size();
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Both the clear and the write are timed. The entries go back as a single item, matching save,
// which reads a single item.
void restore(benchmark::State& state, const Saved& saved) {
    for (auto _ : state) {
        platform::clipboardClear();
        benchmark::DoNotOptimize(platform::clipboardWriteItems({platform::ClipboardItemContent{saved}}));
    }
}

const std::string text = "A sentence the user had copied before the bridge pasted.";
// Divisible by three, so its base64 form is exactly 2,000,000 characters without padding.
const std::string image = noise(1'500'000);

void BM_SaveText(benchmark::State& state) {
    saveFromEditor(state, {{{"target", "UTF8_STRING"}, {"data", base64(text)}}});
}

void BM_SaveImage(benchmark::State& state) {
    saveFromEditor(state, {{{"target", "UTF8_STRING"}, {"data", base64(text)}},
                           {{"target", "image/png"}, {"data", base64(image)}}});
}

void BM_RestoreText(benchmark::State& state) {
    restore(state, {{"UTF8_STRING", platform::Bytes(text.begin(), text.end())}});
}

void BM_RestoreImage(benchmark::State& state) {
    restore(state, {{"UTF8_STRING", platform::Bytes(text.begin(), text.end())},
                    {"image/png", platform::Bytes(image.begin(), image.end())}});
}

void BM_FrontmostApplication(benchmark::State& state) {
    FixtureApp editor("fixture-editor");
    // Done once before the loop, so only the lookup is timed; the editor lives until the function
    // returns.
    platform::activateApplication(editor.pid(), platform::ActivationOptions::ignoringOtherApps);
    for (auto _ : state) benchmark::DoNotOptimize(platform::frontmostApplication());
}

// The user's keys through XTest on a connection of the benchmark's own: the
// key that types `symbol`, with Control (and Shift) held when asked.
void userPresses(KeySym symbol, bool control = false, bool shift = false) {
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const auto press = [&](KeySym key, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
    };
    if (control) press(XK_Control_L, true);
    if (shift) press(XK_Shift_L, true);
    press(symbol, true);
    press(symbol, false);
    if (shift) press(XK_Shift_L, false);
    if (control) press(XK_Control_L, false);
    XSync(display, False);
}

Json ask(LiveProcess& bridge, const Json& request) { return Json::parse(bridge.ask(request.dump()), nullptr, false); }

// A stock editor's delivery, request line to answer line, through
// bridge-linux --daemon asked as its host asks it: the user's text and image
// on the clipboard (another application's), the last word selected with the
// user's keys and captured before each (untimed), and the image back byte for
// byte after it. The editor starts once, in a home of its own; the median and
// the slowest delivery are counters beside the mean. Kate's document part
// (KWrite's) shows no text, so there the capture holds no selection to wait
// for: the focused capture in KWrite's window is enough.
void BM_DeliverInStockEditor(benchmark::State& state, const char* name, std::vector<std::string> arguments) {
    const std::string program = bridge::testing::programPath(name);
    if (program.empty()) return state.SkipWithError((std::string(name) + " is not installed").c_str());
    const std::string folder = std::filesystem::temp_directory_path() / ("bench-" + std::string(name));
    std::filesystem::create_directories(folder + "/home");
    std::ofstream(folder + "/note.txt") << "The quick brown fox jumps";
    FixtureApp owner("fixture-composer");
    owner.ask({{"do", "offer"}, {"items", {{{"target", "UTF8_STRING"}, {"data", base64(text)}},
                                           {{"target", "image/png"}, {"data", base64(image)}}}}});
    std::vector<std::string> command{"/usr/bin/env", "HOME=" + folder + "/home",
                                     "XDG_CONFIG_HOME=" + folder + "/home/.config",
                                     "XDG_DATA_HOME=" + folder + "/home/.local/share", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(folder + "/note.txt");
    int input = -1, output = -1;
    const pid_t editor = bridge::testing::detail::startChild(command, input, output, nullptr, true);
    ::close(input);
    LiveProcess bridge(BRIDGE_LINUX, {"--daemon"});
    const auto focusedCapture = [&] {
        const Json target = ask(bridge, {{"action", "target"}, {"selection", true}});
        return target.value("pid", 0) == editor && target.value("target_mode", "") == "focused";
    };
    const bool shown = bridge::testing::eventually(
        [&] {
            platform::activateApplication(editor, platform::ActivationOptions::ignoringOtherApps);
            return focusedCapture();
        },
        bridge::testing::milliseconds(30000));
    bridge::bench::TimedDeliveries took;
    for (auto _ : state) {
        if (!shown) {
            state.SkipWithError((std::string(name) + " showed no focused field").c_str());
            break;
        }
        userPresses(XK_End, true);
        userPresses(XK_Left, true, true);
        Json target;
        bridge::testing::eventually([&] {
            target = ask(bridge, {{"action", "target"}, {"selection", true}});
            return target.value("selection", "") == "jumps" || !target.contains("offset");
        }, bridge::testing::milliseconds(10000));
        const Json answer = took.ask(state, bridge, {{"action", "deliver"}, {"text", "jumps"}, {"target", target}});
        if (answer != Json{{"status", "paste_sent"}}) {
            state.SkipWithError(answer.dump().c_str());
            break;
        }
        if (bridge::testing::xclipOutput("image/png") != image) {
            state.SkipWithError("the user's image came back altered");
            break;
        }
    }
    took.report(state);
    bridge::testing::detail::endChild(editor, bridge::testing::milliseconds(0));
    ::close(output);
}

BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontmostApplication)->Unit(benchmark::kMillisecond);
const int deliveries = bridge::bench::measuredOr(20, 1);
BENCHMARK_CAPTURE(BM_DeliverInStockEditor, gedit, "gedit", {"--standalone"})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(deliveries);
BENCHMARK_CAPTURE(BM_DeliverInStockEditor, gnome_text_editor, "gnome-text-editor", {"--standalone"})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(deliveries);
BENCHMARK_CAPTURE(BM_DeliverInStockEditor, kwrite, "kwrite", {})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(deliveries);

}  // namespace

int main(int argc, char** argv) {
    // The BENCHMARK lines above only register; the bodies run inside RunSpecifiedBenchmarks, when
    // the desktop is already in place.
    desktop = bridge::bench::enterPrivateDesktop();
    if (!desktop) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::clipboardClear();  // nothing to hand over when we end
    desktop->stop();
    return 0;
}
