// A full "target" capture on the simulated desktop, with the selection read
// through accessibility and through the Copy command (the user's clipboard
// saved and put back), and the bridge's own time beside its platform calls.
#include <string>

#include <benchmark/benchmark.h>

#include "PlatformReplay.h"
#include "capture/Target.h"

namespace {

using namespace bridge;

// The process id of the simulated editor: its window, field and menu nodes are all created under
// it, so focus and menu bar refer to one application.
constexpr platform::ProcessId pid = 501;

// An editor in front whose text area holds a selection; a menu bar with the
// Copy item among a few others; a user's clipboard of two items.
void editorWorld(bool selectedTextReadable) {
    // Starts from an empty desktop and no captured elements, so that nothing from the world of an
    // earlier run is left when this one is built.
    sim::resetDesktop();
    capturedElements().clear();
    sim::Application app;
    app.pid = pid;
    app.bundleIdentifier = "com.example.editor";
    app.localizedName = "Editor";
    app.copyText = "world";
    sim::addApplication(app);
    const sim::NodeId window = sim::addWindow(pid, "window", {{0, 0}, {800, 600}}, 7);
    // The selection starts at character 6 and is 5 long, which in "hello world" is "world", the
    // same text as app.copyText. Both benchmarks therefore capture equal text by different ways.
    const sim::NodeId field = sim::addTextField(pid, window, "document", "AXTextArea", "hello world", {6, 5},
                                                {{20, 60}, {760, 520}});
    sim::setValue(field, platform::Attribute::identifier, std::string("document"));
    // Done after the field exists, because it replaces the selected text the field would report
    // otherwise. The selection range itself stays as it was.
    if (!selectedTextReadable) sim::setValue(field, platform::Attribute::selectedText, std::string());
    const sim::NodeId bar = sim::addNode(pid, "bar");
    sim::application(pid)->menuBar = bar;
    // Three menus of three items give nine items, none with the character "c", so the Copy item
    // added below is the only one that carries it.
    for (const char* title : {"File", "Edit", "View"}) {
        const sim::NodeId menu = sim::addNode(pid, title, bar);
        for (const char* character : {"n", "o", "s"}) {
            const sim::NodeId item = sim::addNode(pid, std::string(title) + character, menu);
            sim::setValue(item, platform::Attribute::menuItemCmdChar, std::string(character));
            sim::setValue(item, platform::Attribute::enabled, true);
        }
    }
    // Child 1 of the bar is "Edit", because the loop above adds File, Edit and View in that order.
    // Reordering the titles would move Copy into another menu.
    const sim::NodeId copy = sim::addNode(pid, "Copy", sim::desktop().nodes[bar].children[1]);
    sim::setValue(copy, platform::Attribute::menuItemCmdChar, std::string("c"));
    sim::setValue(copy, platform::Attribute::menuItemCmdModifiers, std::int64_t{0});
    sim::setValue(copy, platform::Attribute::enabled, true);
    sim::desktop().nodes[copy].actions[platform::Action::press] =
        sim::Action{platform::axSuccess, sim::ActionEffect::copy, 0};
    sim::focus(pid, window, field);
    sim::setFrontmost(pid);
    const std::string text = "what the user copied earlier";
    // The two items hold three representations of 28, 200 and 4096 bytes, 4324 in all, which is
    // what a save and a restore of this clipboard have to carry.
    sim::desktop().clipboard = {
        sim::ClipboardItem{{{std::string(platform::plainTextType), platform::Bytes(text.begin(), text.end())},
                            {"public.rtf", platform::Bytes(200, 'r')}}},
        sim::ClipboardItem{{{"public.png", platform::Bytes(4096, 0x89)}}}};
    sim::desktop().recordCalls = false;
}

// Builds the world once and repeats the same capture on it, first to record the platform calls and
// then to measure against that replay. A capture must therefore leave the desktop fit for the next
// one.
void captureBenchmark(benchmark::State& state, bool selectedTextReadable, const char* expectedSource) {
    editorWorld(selectedTextReadable);
    const Options options{};
    auto run = [&] {
        Json description = target(true, TargetFlags{.capture = true}, options);
        // Makes sure that the intended way is the one being timed: a capture that took the other
        // way, or that reports no source at all, stops the benchmark instead of giving a
        // misleading number.
        if (description.value("selection_source", "") != expectedSource)
            throw std::runtime_error("unexpected capture: " + description.dump());
        benchmark::DoNotOptimize(description);
    };
    const bench::Replay replay = bench::recordedCalls(run, bench::clipboardAsWritten());
    bench::measureOwnTime(state, run, replay);
}

void BM_TargetCaptureThroughAccessibility(benchmark::State& state) {
    captureBenchmark(state, true, "accessibility");
}
BENCHMARK(BM_TargetCaptureThroughAccessibility)->Unit(benchmark::kMicrosecond);

void BM_TargetCaptureThroughTheCopyCommand(benchmark::State& state) {
    captureBenchmark(state, false, "copy");
}
BENCHMARK(BM_TargetCaptureThroughTheCopyCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
