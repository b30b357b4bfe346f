// Time on an X11 desktop. The run loop serves the X connection (the
// clipboard we own, the input counters) and GLib's main context; a blocking
// sleep serves the X connection only, since an application fetches a paste
// from us while the bridge sleeps after posting the paste key.
#include "platform/RunLoop.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include <poll.h>

#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

double clockSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void runLoopFor(double seconds) {
    x11::waitUntil(nullptr, x11::monotonicNow() + seconds, -1, true);
}

void sleepFor(double seconds) {
    x11::waitUntil(nullptr, x11::monotonicNow() + seconds);
}

// Until the bridge has reached the X server there is nothing of ours to
// serve: the wait does not open the connection (a one-shot bridge would
// connect before it has even read its request).
void waitUntilReadable(int descriptor) {
    if (!x11::connected()) {
        pollfd waiting{descriptor, POLLIN, 0};
        while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    x11::waitUntil(nullptr, std::numeric_limits<double>::infinity(), descriptor);
}

double systemUptime() { return clockSeconds(CLOCK_MONOTONIC); }

double currentDate() { return clockSeconds(CLOCK_REALTIME); }

// The request keeps its reads while it only reads (ReadScope.h).
RequestScope::RequestScope() { reads::openScope(); }

// What a request asked of the server is sent before its answer is.
RequestScope::~RequestScope() {
    reads::closeScope();
    if (x11::Connection* c = x11::connection()) XFlush(c->display);
}

}  // namespace bridge::platform
