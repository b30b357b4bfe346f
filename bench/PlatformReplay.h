// The platform calls one run of the bridge's code makes, recorded from the
// simulated desktop's call log and replayed bare, so that a benchmark can
// tell the bridge's own time from the time spent in the platform.
//
// Element labels in the worlds replayed here hold no spaces; the call log
// names each element by its label ("app:501" for an application, "system"
// for the desktop-wide element).
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/Platform.h"
#include "platform/simulated/Desktop.h"

namespace bridge::bench {

using Replay = std::vector<std::function<void()>>;

// Scans the nodes in id order and takes the first match, so a repeated label answers the lowest
// node id. The handle belongs to the desktop as it stands at this moment; after a world is
// rebuilt, the labels have to be looked up again.
inline platform::Element handleLabelled(const std::string& label) {
    const auto& nodes = sim::desktop().nodes;
    for (std::size_t node = 0; node < nodes.size(); ++node)
        if (nodes[node].label == label) return sim::handleTo(static_cast<sim::NodeId>(node));
    throw std::runtime_error("no element is labelled " + label);
}

// `clipboardItems` is what a recorded clipboard write wrote (the replay
// writes the same number of items from it).
inline std::function<void()> replayOf(const std::string& line, std::map<std::string, platform::Element>& handles,
                                      const std::vector<platform::ClipboardItemContent>& clipboardItems) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    auto handle = [&](const std::string& label) {
        auto found = handles.find(label);
        if (found == handles.end()) found = handles.emplace(label, handleLabelled(label)).first;
        return found->second;
    };
    std::string label, name, rest;
    if (kind == "trusted") return [] { benchmark::DoNotOptimize(platform::isProcessTrusted()); };
    if (kind == "systemWide") return [] { benchmark::DoNotOptimize(platform::systemWideElement()); };
    if (kind == "uptime") return [] { benchmark::DoNotOptimize(platform::systemUptime()); };
    if (kind == "date") return [] { benchmark::DoNotOptimize(platform::currentDate()); };
    if (kind == "missingPart") return [] { benchmark::DoNotOptimize(platform::missingDesktopPart()); };
    if (kind == "frontmostApplication") return [] { benchmark::DoNotOptimize(platform::frontmostApplication()); };
    if (kind == "application" || kind == "runningApplication") {
        platform::ProcessId pid = 0;
        words >> pid;
        if (kind == "application") return [pid] { benchmark::DoNotOptimize(platform::applicationElement(pid)); };
        return [pid] { benchmark::DoNotOptimize(platform::runningApplication(pid)); };
    }
    if (kind == "read" || kind == "pid" || kind == "timeout" || kind == "set" || kind == "action") {
        words >> label >> name >> rest;
        platform::Element element = handle(label);
        if (kind == "pid") return [element] { benchmark::DoNotOptimize(platform::elementPid(element)); };
        if (kind == "timeout") {
            const float seconds = std::stof(name);
            return [element, seconds] { platform::setMessagingTimeout(element, seconds); };
        }
        if (kind == "action") {
            const platform::Action action = *platform::actionNamed(name);
            return [element, action] { benchmark::DoNotOptimize(platform::performAction(element, action)); };
        }
        const platform::Attribute attribute = *platform::attributeNamed(name);
        if (kind == "set") {
            const bool value = rest == "true";
            return [element, attribute, value] {
                benchmark::DoNotOptimize(platform::setAttributeValue(element, attribute, value));
            };
        }
        return [element, attribute] { benchmark::DoNotOptimize(platform::copyAttributeValue(element, attribute)); };
    }
    if (kind == "countsExact") return [] { benchmark::DoNotOptimize(platform::eventCountsExact()); };
    if (kind == "counter") {
        int type = 0;
        words >> type;
        const auto eventType = static_cast<platform::EventType>(type);
        return [eventType] {
            benchmark::DoNotOptimize(
                platform::eventSourceCounter(platform::EventSourceState::combinedSession, eventType));
        };
    }
    if (kind == "runLoop" || kind == "sleep") {
        double seconds = 0;
        words >> seconds;
        if (kind == "runLoop") return [seconds] { platform::runLoopFor(seconds); };
        return [seconds] { platform::sleepFor(seconds); };
    }
    if (kind == "fileExists") {
        std::getline(words >> std::ws, rest);
        return [rest] { benchmark::DoNotOptimize(platform::fileExists(rest)); };
    }
    if (kind == "clipboard") {
        words >> name;
        if (name == "changeCount") return [] { benchmark::DoNotOptimize(platform::clipboardChangeCount()); };
        if (name == "items") return [] { benchmark::DoNotOptimize(platform::clipboardItemCount()); };
        if (name == "clear") return [] { platform::clipboardClear(); };
        if (name == "ownerUnresponsive")
            return [] { benchmark::DoNotOptimize(platform::clipboardOwnerUnresponsive()); };
        if (name == "owner") return [] { benchmark::DoNotOptimize(platform::clipboardOwnerProcess()); };
        if (name == "fetched") return [] { benchmark::DoNotOptimize(platform::ownContentFetched()); };
        if (name == "serving") return [] { benchmark::DoNotOptimize(platform::ownContentServing()); };
        if (name == "take") return [] { benchmark::DoNotOptimize(platform::takeClipboardTurn()); };
        if (name == "give") return [] { platform::giveClipboardTurnBack(); };
        if (name == "hand") return [] { benchmark::DoNotOptimize(platform::handClipboardOver()); };
        if (name == "string") {
            words >> rest;
            return [rest] { benchmark::DoNotOptimize(platform::clipboardString(rest)); };
        }
        std::size_t index = 0;
        words >> index;
        if (name == "types") return [index] { benchmark::DoNotOptimize(platform::clipboardItemTypes(index)); };
        if (name == "data") {
            words >> rest;
            return [index, rest] { benchmark::DoNotOptimize(platform::clipboardItemData(index, rest)); };
        }
        if (name == "write") {
            std::vector<platform::ClipboardItemContent> items(clipboardItems.begin(),
                                                              clipboardItems.begin() + static_cast<long>(index));
            return [items] { benchmark::DoNotOptimize(platform::clipboardWriteItems(items)); };
        }
    }
    if (kind == "activate") {
        platform::ProcessId pid = 0;
        words >> pid;
        return [pid] { platform::activateApplication(pid, platform::ActivationOptions::ignoringOtherApps); };
    }
    if (kind == "layout") {
        words >> name;
        if (name == "current")
            return [] { benchmark::DoNotOptimize(platform::currentKeyboardLayoutInputSource()); };
        if (name == "ascii")
            return [] { benchmark::DoNotOptimize(platform::currentAsciiCapableKeyboardLayoutInputSource()); };
        if (name == "data") {
            const auto source = platform::currentKeyboardLayoutInputSource();
            if (source) return [source] { benchmark::DoNotOptimize(platform::keyLayoutData(*source)); };
        }
    }
    if (kind == "keyboardType") return [] { benchmark::DoNotOptimize(platform::keyboardType()); };
    if (kind == "translate") {
        std::uint16_t keyCode = 0;
        words >> keyCode;
        const auto source = platform::currentKeyboardLayoutInputSource();
        const auto layout = source ? platform::keyLayoutData(*source) : std::nullopt;
        if (layout) {
            return [layout, keyCode] {
                std::uint32_t deadKeyState = 0;
                benchmark::DoNotOptimize(platform::translateKey(*layout, keyCode, platform::keyActionDown,
                                                                platform::commandModifierState, 0,
                                                                platform::translateNoDeadKeys, deadKeyState, 4));
            };
        }
    }
    if (kind == "eventSource") {
        return [] {
            benchmark::DoNotOptimize(platform::createEventSource(platform::EventSourceState::combinedSession));
        };
    }
    if (kind == "keyEvent") {
        std::uint16_t keyCode = 0;
        words >> keyCode >> name;
        const bool down = name == "down";
        return [keyCode, down] {
            benchmark::DoNotOptimize(platform::createKeyboardEvent(
                platform::EventSource{platform::EventSourceState::combinedSession}, keyCode, down));
        };
    }
    if (kind == "post") {
        int type = 0;
        platform::Event event;
        words >> type >> event.keyCode >> std::hex >> event.flags;
        event.type = static_cast<platform::EventType>(type);
        return [event] { platform::postEvent(platform::EventTap::hid, event); };
    }
    throw std::runtime_error("no replay for the call \"" + line + "\"");
}

// Runs `run` once with the call log on and answers its calls, ready to replay.
inline Replay recordedCalls(const std::function<void()>& run,
                            const std::vector<platform::ClipboardItemContent>& clipboardItems = {}) {
    // Drops calls left over from building the world, so that the log holds those of `run` alone.
    sim::desktop().calls.clear();
    sim::desktop().recordCalls = true;
    run();
    // Recording must stop before the replay is built: replayOf itself calls the platform for
    // "layout data" and "translate" lines, and those calls would be added to the very list the
    // loop below walks.
    sim::desktop().recordCalls = false;
    std::map<std::string, platform::Element> handles;
    Replay replay;
    for (const std::string& line : sim::desktop().calls) replay.push_back(replayOf(line, handles, clipboardItems));
    // The closures hold their own copies of what they need, so the log can go.
    sim::desktop().calls.clear();
    return replay;
}

// This thread's CPU time, so that other work on the machine does not count.
inline std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The simulated clipboard's items as a write would give them, for the
// replay of clipboard writes.
inline std::vector<platform::ClipboardItemContent> clipboardAsWritten() {
    std::vector<platform::ClipboardItemContent> items;
    for (const sim::ClipboardItem& item : sim::desktop().clipboard) {
        platform::ClipboardItemContent content;
        // A type listed without data is written with empty bytes, so the item keeps its full list
        // of types.
        for (const sim::ClipboardType& type : item.types)
            content.entries.push_back({type.type, type.data.value_or(platform::Bytes{})});
        items.push_back(std::move(content));
    }
    return items;
}

// The times of runs, each beside the bare replay of its platform calls.
struct OwnTimes {
    std::vector<std::chrono::nanoseconds> run, platform;

    void add(std::chrono::nanoseconds runTime, std::chrono::nanoseconds platformTime) {
        run.push_back(runTime);
        platform.push_back(platformTime);
    }
};

inline double medianMicros(std::vector<std::chrono::nanoseconds> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
}

// Reports per run, in microseconds, the median of the runs' time, of the
// platform's part (the replays' time) and of the bridge's own (each run's
// time less its replay's). The bridge's own is a few per cent of a run: a
// mean of the differences would be the machine's load as much as ours, the
// median of paired differences is not.
inline void reportOwnTime(benchmark::State& state, const OwnTimes& times, std::size_t platformCalls) {
    std::vector<std::chrono::nanoseconds> own;
    for (std::size_t index = 0; index < times.run.size(); ++index)
        own.push_back(times.run[index] - times.platform[index]);
    state.counters["run_us"] = medianMicros(times.run);
    state.counters["platform_us"] = medianMicros(times.platform);
    state.counters["bridge_us"] = medianMicros(own);
    state.counters["platform_calls"] = static_cast<double>(platformCalls);
}

// Times `run` and the bare replay of its platform calls, interleaved, on the
// thread's CPU clock, and reports them with reportOwnTime.
inline void measureOwnTime(benchmark::State& state, const std::function<void()>& run, const Replay& replay) {
    OwnTimes times;
    for (auto _ : state) {
        const auto start = threadCpuTime();
        run();
        const auto middle = threadCpuTime();
        for (const auto& call : replay) call();
        const auto end = threadCpuTime();
        times.add(middle - start, end - middle);
    }
    reportOwnTime(state, times, replay.size());
}

}  // namespace bridge::bench
