// Time on a wlroots desktop. The run loop serves our Wayland connection (the
// clipboard we own and its transfers) and GLib's main context; a blocking
// sleep serves the connection only, since an application fetches a paste from
// us while the bridge sleeps after posting the paste key.
//
// SIGTERM, SIGINT and SIGHUP end the bridge as the end of its input does
// (EndingSignals.h), so that the clipboard it owns goes to the keeper.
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
#include "platform/linux/atspi/FocusEvents.h"
#include "platform/linux/datacontrol/Wayland.h"

namespace bridge::platform {

namespace {

// Serves the connection (and GLib's main context, when asked) until
// `deadline`, or until `descriptor` (or `signals`, or `announcements`) has
// something to read when one is given.
void serveUntil(double deadline, int descriptor, bool mainContext, int signals = -1, int announcements = -1) {
    for (;;) {
        // Time passes while we wait: what was read is read afresh.
        reads::endStretch();
        wayland::serve();
        if (mainContext) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        std::vector<pollfd> first;
        if (descriptor >= 0) first.push_back({descriptor, POLLIN, 0});
        if (signals >= 0) first.push_back({signals, POLLIN, 0});
        if (announcements >= 0) first.push_back({announcements, POLLIN, 0});
        std::vector<pollfd> waiting = wayland::waitSet(std::move(first));
        const double left = deadline - clocks::seconds(CLOCK_MONOTONIC);
        if (left <= 0) return;
        // GLib's sources are looked at again every few milliseconds.
        int timeout = std::isinf(left) ? -1 : std::max(1, int(std::ceil(left * 1000)));
        if (mainContext) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
        ::poll(waiting.data(), waiting.size(), timeout);
        const bool readable = descriptor >= 0 && waiting.front().revents;
        const bool signalled = signals >= 0 && waiting[descriptor >= 0 ? 1 : 0].revents;
        const bool announced =
            announcements >= 0 && waiting[(descriptor >= 0 ? 1 : 0) + (signals >= 0 ? 1 : 0)].revents;
        if (readable || signalled || announced) {
            wayland::serve();
            return;
        }
    }
}

}  // namespace

void runLoopFor(double seconds) { serveUntil(clocks::seconds(CLOCK_MONOTONIC) + seconds, -1, true); }

void sleepFor(double seconds) { serveUntil(clocks::seconds(CLOCK_MONOTONIC) + seconds, -1, false); }

// The focus the desktop announces is read as it comes while the bridge waits
// (FocusEvents.h), and the wait goes on until the input or a signal is there.
void waitUntilReadable(int descriptor) {
    endingSignals::take();
    for (;;) {
        const int announcements = atspi::focusEvents::waitDescriptor();
        serveUntil(std::numeric_limits<double>::infinity(), descriptor, false, endingSignals::descriptor(),
                   announcements);
        endingSignals::exitIfNoted();
        if (announcements < 0 || atspi::focusEvents::inputWaiting(descriptor)) return;
        atspi::focusEvents::serveUntilInput(descriptor);
    }
}

double systemUptime() { return clocks::seconds(CLOCK_MONOTONIC); }

double currentDate() { return clocks::seconds(CLOCK_REALTIME); }

// The request keeps its reads while it only reads (ReadScope.h).
RequestScope::RequestScope() { reads::openScope(); }

// What a request asked of the compositor is sent before its answer is.
RequestScope::~RequestScope() {
    reads::closeScope();
    wayland::serve();
}

}  // namespace bridge::platform
