// Time on the simulated desktop, and the per-request scope.
#include "platform/RunLoop.h"
#include "platform/Process.h"

#include <cerrno>
#include <utility>

#include <poll.h>

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

// Both waits move the one clock: other applications act meanwhile either way.
// On the real desktop only the run loop lets this process's own events in.
void runLoopFor(double seconds) {
    sim::logCall([&] { return "runLoop " + sim::formatSeconds(seconds); });
    sim::advance(seconds);
}

void sleepFor(double seconds) {
    sim::logCall([&] { return "sleep " + sim::formatSeconds(seconds); });
    sim::advance(seconds);
}

// Nothing on the simulated desktop needs serving while the bridge waits.
void waitUntilReadable(int descriptor) {
    pollfd waiting{.fd = descriptor, .events = POLLIN, .revents = 0};
    while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
    }
}

// The simulated desktop starts no helper of its own.
std::optional<int> runHelperMode(const std::vector<std::string>&) { return std::nullopt; }

double systemUptime() {
    sim::logCall("uptime");
    return sim::desktop().uptime;
}

double currentDate() {
    sim::logCall("date");
    const sim::Desktop& world = sim::desktop();
    return world.uptime + world.dateOffset;
}

// The scripted steps for the coming request run before it is served; they
// are taken out first so that a step may schedule steps of its own.
RequestScope::RequestScope() {
    sim::Desktop& world = sim::desktop();
    auto due = world.beforeRequest.find(world.requestsServed + 1);
    if (due == world.beforeRequest.end()) return;
    std::vector<std::function<void()>> steps = std::move(due->second);
    world.beforeRequest.erase(due);
    for (auto& step : steps) {
        if (step) step();
    }
}

RequestScope::~RequestScope() {
    ++sim::desktop().requestsServed;
}

}  // namespace bridge::platform
