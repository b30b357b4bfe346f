// The request path inside the process: one request's bytes to its answer line,
// and the reader and writer alone.
#include <string>

#include <benchmark/benchmark.h>

#include "Bridge.h"
#include "platform/simulated/Desktop.h"
#include "wire/Json.h"

namespace {

const std::string permissionsRequest = R"({"action":"permissions"})";
const std::string copyRequest = R"({"action":"copy","text":"Meeting moved to 3 pm \/ 会议改到下午三点"})";

// A delivery as the host sends it: the target description it was given, the
// result text and the allowances.
const std::string nestedRequest =
    R"({"action":"permissions","allowed_key_events":2,"allowed_mouse_events":0,)"
    R"("target":{"bundle":"com.example.notes","captureToken":"6F1C2A9E-3B7D-4C55-9E0A-2D8B4F6C1A37",)"
    R"("capture_reason":"focused_element","identifier":"editor","length":12,"name":"Notes","offset":40,)"
    R"("pid":4242,"role":"AXTextArea","selection":"the old text","selection_error":null,)"
    R"("selection_source":"ax","target_mode":"focused","window":{"frame":[120.5,80,900,640],"title":"Untitled"}},)"
    R"("text":"The new text, with \"quotes\", a tab\t and 中文 and emoji \ud83d\ude00 in it."})";

void quietDesktop() {
    bridge::sim::resetDesktop();
    bridge::sim::desktop().recordCalls = false;  // the call log would grow with every request
    bridge::resetProcessState();
}

void answer(benchmark::State& state, const std::string& request) {
    quietDesktop();
    for (auto _ : state) benchmark::DoNotOptimize(bridge::answerLine(request, bridge::Options{}));
    state.SetItemsProcessed(state.iterations());
}

void BM_AnswerPermissions(benchmark::State& state) { answer(state, permissionsRequest); }
void BM_AnswerCopy(benchmark::State& state) { answer(state, copyRequest); }
void BM_AnswerNestedRequest(benchmark::State& state) { answer(state, nestedRequest); }

void BM_ParseNestedRequest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bridge::parseJson(nestedRequest));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nestedRequest.size()));
}

// A megabyte of zeros, read at the speed of any other megabyte: each zero
// once made the reader search the whole text for a "-0".
void BM_ParseMegabyteOfZeros(benchmark::State& state) {
    std::string zeros = "[0";
    while (zeros.size() < (1u << 20) - 1) zeros += ",0";
    zeros += "]";
    for (auto _ : state) benchmark::DoNotOptimize(bridge::parseJson(zeros));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(zeros.size()));
}

void BM_WriteTargetDescription(benchmark::State& state) {
    const bridge::Json description = bridge::parseJson(nestedRequest).value()["target"];
    for (auto _ : state) benchmark::DoNotOptimize(bridge::writeJson(description));
}

void BM_WriteLongText(benchmark::State& state) {
    // Mostly plain text with some escapes and non-ASCII, as a selection reads.
    std::string text;
    while (text.size() < 64 * 1024) text += "A line of the selection \xE2\x80\x94 with \"quotes\" / and a tab\t.\n";
    const bridge::Json answer = bridge::Json::object({{"selection", text}});
    for (auto _ : state) benchmark::DoNotOptimize(bridge::writeJson(answer));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_AnswerPermissions);
BENCHMARK(BM_AnswerCopy);
BENCHMARK(BM_AnswerNestedRequest);
BENCHMARK(BM_ParseNestedRequest);
BENCHMARK(BM_ParseMegabyteOfZeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTargetDescription);
BENCHMARK(BM_WriteLongText);

}  // namespace

BENCHMARK_MAIN();
