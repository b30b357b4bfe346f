// Time on an X11 desktop. The run loop serves the X connection (the
// clipboard we own, the input counters) and GLib's main context; a blocking
// sleep serves the X connection only, since an application fetches a paste
// from us while the bridge sleeps after posting the paste key.
//
// SIGTERM, SIGINT and SIGHUP end the bridge as the end of its input does
// (EndingSignals.h).
#include "platform/RunLoop.h"

#include <cerrno>
#include <limits>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/linux/Clock.h"
#include "platform/linux/EndingSignals.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/atspi/FocusEvents.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

// One descriptor that is readable when the input, the signal pipe or the
// announced focus is, for the X connection's wait to watch beside its own; -1
// when there is none (a regular file cannot be watched so, and is always
// readable anyway).
int inputOrSignal(int descriptor, int announcements) {
    const int signals = endingSignals::descriptor();
    if (signals < 0) return -1;
    const int either = ::epoll_create1(EPOLL_CLOEXEC);
    if (either < 0) return -1;
    for (int watched : {descriptor, signals, announcements}) {
        if (watched < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        if (::epoll_ctl(either, EPOLL_CTL_ADD, watched, &event) != 0) {
            ::close(either);
            return -1;
        }
    }
    return either;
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
// The focus the desktop announces is read as it comes while the bridge waits
// (FocusEvents.h), and the wait goes on until the input or a signal is there.
void waitUntilReadable(int descriptor) {
    endingSignals::take();
    for (;;) {
        const int announcements = atspi::focusEvents::waitDescriptor();
        const int either = inputOrSignal(descriptor, announcements);
        const int watched = either >= 0 ? either : descriptor;
        if (!x11::connected()) {
            pollfd waiting{watched, POLLIN, 0};
            while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
            }
        } else {
            x11::waitUntil(nullptr, std::numeric_limits<double>::infinity(), watched);
        }
        if (either >= 0) ::close(either);
        endingSignals::exitIfNoted();
        if (either < 0 || announcements < 0 || atspi::focusEvents::inputWaiting(descriptor)) return;
        atspi::focusEvents::serveUntilInput(descriptor);
    }
}

double systemUptime() { return clocks::seconds(CLOCK_MONOTONIC); }

double currentDate() { return clocks::seconds(CLOCK_REALTIME); }

// The request keeps its reads while it only reads (ReadScope.h).
RequestScope::RequestScope() { reads::openScope(); }

// What a request asked of the server is sent before its answer is. A
// request that never reached the server (a malformed line, a request for the
// accessibility bus alone) does not open the connection here.
RequestScope::~RequestScope() {
    reads::closeScope();
    if (!x11::connected()) return;
    if (x11::Connection* c = x11::connection()) XFlush(c->display);
}

}  // namespace bridge::platform
