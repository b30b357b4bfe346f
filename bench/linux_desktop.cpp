// The Linux backend's clipboard save and restore and its frontmost-application
// lookup, in the private desktop with a fixture application as the other side.
// Skips (exit 0, one line) where no desktop can start.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "PrivateDesktopBench.h"

namespace {

using namespace bridge;
using bridge::testing::FixtureApp;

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

BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontmostApplication)->Unit(benchmark::kMillisecond);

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
