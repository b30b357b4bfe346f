// Time on GNOME. Nothing of ours is served from the display server: the
// shell holds the clipboard content we write, and our calls to it are
// synchronous. The run loop serves GLib's main context (a file panel); a
// blocking sleep sleeps.
//
// SIGTERM, SIGINT and SIGHUP end the bridge as the end of its input does
// (EndingSignals.h).
#include "platform/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glib.h>
#include <poll.h>

#include "platform/linux/Clock.h"
#include "platform/linux/EndingSignals.h"
#include "platform/linux/ReadScope.h"

namespace bridge::platform {

namespace {

// Waits until `deadline`, or until `descriptor` (or `signals`) has something
// to read when one is given, serving GLib's main context when asked.
void serveUntil(double deadline, int descriptor, bool mainContext, int signals = -1) {
    for (;;) {
        // Time passes while we wait: what was read is read afresh.
        reads::endStretch();
        if (mainContext) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        std::vector<pollfd> waiting;
        if (descriptor >= 0) waiting.push_back({descriptor, POLLIN, 0});
        if (signals >= 0) waiting.push_back({signals, POLLIN, 0});
        const double left = deadline - clocks::seconds(CLOCK_MONOTONIC);
        if (left <= 0) return;
        int timeout = std::isinf(left) ? -1 : std::max(1, int(std::ceil(left * 1000)));
        if (mainContext) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
        const int ready = ::poll(waiting.data(), waiting.size(), timeout);
        if (ready > 0) return;
    }
}

}  // namespace

void runLoopFor(double seconds) { serveUntil(clocks::seconds(CLOCK_MONOTONIC) + seconds, -1, true); }

void sleepFor(double seconds) { serveUntil(clocks::seconds(CLOCK_MONOTONIC) + seconds, -1, false); }

void waitUntilReadable(int descriptor) {
    endingSignals::take();
    serveUntil(std::numeric_limits<double>::infinity(), descriptor, false, endingSignals::descriptor());
    endingSignals::exitIfNoted();
}

double systemUptime() { return clocks::seconds(CLOCK_MONOTONIC); }

double currentDate() { return clocks::seconds(CLOCK_REALTIME); }

RequestScope::RequestScope() { reads::openScope(); }

RequestScope::~RequestScope() { reads::closeScope(); }

}  // namespace bridge::platform
