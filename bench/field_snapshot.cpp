// FieldSnapshot::read of a field holding the largest text it accepts, against
// SHA-256 of the same bytes alone: the snapshot should cost little beyond the
// hashing itself (one read of the text, then the digest over it in place).
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "accessibility/FieldSnapshot.h"
#include "platform/simulated/Desktop.h"

namespace {

using namespace bridge;

const std::string& fieldText() {
    static const std::string text = [] {
        std::string bytes(fieldSnapshotByteLimit, ' ');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        return bytes;
    }();
    return text;
}

// A focused text area holding the text, and a handle to it.
platform::Element largeField() {
    sim::resetDesktop();
    sim::desktop().recordCalls = false;
    sim::Application app;
    app.bundleIdentifier = "com.example.editor";
    platform::ProcessId pid = sim::addApplication(app);
    sim::NodeId window = sim::addWindow(pid, "window", {{0, 0}, {1000, 800}});
    sim::NodeId field = sim::addTextField(pid, window, "field", "AXTextArea", fieldText(), {10, 0},
                                          {{100, 600}, {800, 100}});
    sim::focus(pid, window, field);
    auto read = platform::copyAttributeValue(platform::applicationElement(pid), platform::Attribute::focusedUIElement);
    return std::get<platform::Element>(*read.value);
}

void sha256Alone(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
}

void BM_FieldSnapshotRead(benchmark::State& state) {
    platform::Element field = largeField();
    for (auto _ : state) {
        auto snapshot = FieldSnapshot::read(field);
        if (!snapshot) state.SkipWithError("no snapshot");
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fieldText().size()));
}
BENCHMARK(BM_FieldSnapshotRead)->Unit(benchmark::kMicrosecond);

void BM_Sha256Alone(benchmark::State& state) {
    const std::string& bytes = fieldText();
    for (auto _ : state) sha256Alone(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMicrosecond);

// Both, interleaved so that they meet the same machine state; the counter is
// the snapshot's throughput as a share of the bare hashing's.
void BM_SnapshotShareOfSha256(benchmark::State& state) {
    platform::Element field = largeField();
    const std::string& bytes = fieldText();
    using Clock = std::chrono::steady_clock;
    Clock::duration snapshotTime{}, hashTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        auto snapshot = FieldSnapshot::read(field);
        benchmark::DoNotOptimize(snapshot);
        auto middle = Clock::now();
        sha256Alone(bytes);
        auto end = Clock::now();
        snapshotTime += middle - start;
        hashTime += end - middle;
    }
    state.counters["snapshot_share"] =
        std::chrono::duration<double>(hashTime).count() / std::chrono::duration<double>(snapshotTime).count();
}
BENCHMARK(BM_SnapshotShareOfSha256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
