// Time on an X11 desktop. The run loop serves the X connection (the
// clipboard we own, the input counters) and GLib's main context; a blocking
// sleep serves the X connection only, since an application fetches a paste
// from us while the bridge sleeps after posting the paste key.
//
// SIGTERM, SIGINT and SIGHUP end the bridge as the end of its input does, so
// that the clipboard it owns is handed over at exit: each is noted when it
// comes, and acted on when the bridge next waits for a request (a request
// under way is finished first, which leaves the user's own clipboard in
// place); the exit status is then 128 plus the signal's number.
#include "platform/RunLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/linux/ReadScope.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

double clockSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The signals noted, one byte each, for the wait for a request to find.
int signalPipe[2] = {-1, -1};

void noteSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

// Any thread may take the signal (GDBus runs its own); the handler only
// writes a byte, which is safe anywhere.
void takeEndingSignals() {
    static const bool taken = [] {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
        return true;
    }();
    (void)taken;
}

std::optional<int> notedSignal() {
    unsigned char number = 0;
    if (signalPipe[0] < 0 || ::read(signalPipe[0], &number, 1) != 1) return std::nullopt;
    return number;
}

// One descriptor that is readable when the input or the signal pipe is, for
// the X connection's wait to watch beside its own; -1 when there is none (a
// regular file cannot be watched so, and is always readable anyway).
int inputOrSignal(int descriptor) {
    if (signalPipe[0] < 0) return -1;
    const int either = ::epoll_create1(EPOLL_CLOEXEC);
    if (either < 0) return -1;
    for (int watched : {descriptor, signalPipe[0]}) {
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
void waitUntilReadable(int descriptor) {
    takeEndingSignals();
    const int either = inputOrSignal(descriptor);
    const int watched = either >= 0 ? either : descriptor;
    if (!x11::connected()) {
        pollfd waiting{watched, POLLIN, 0};
        while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
        }
    } else {
        x11::waitUntil(nullptr, std::numeric_limits<double>::infinity(), watched);
    }
    if (either >= 0) ::close(either);
    if (const auto signal = notedSignal()) std::exit(128 + *signal);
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
