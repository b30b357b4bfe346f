#include "platform/linux/EndingSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace bridge::platform::endingSignals {

namespace {

// The signals noted, one byte each, for the wait for a request to find.
int signalPipe[2] = {-1, -1};

void noteSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

// Any thread may take the signal (GDBus runs its own); the handler only
// writes a byte, which is safe anywhere.
void take() {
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

int descriptor() { return signalPipe[0]; }

std::optional<int> noted() {
    unsigned char number = 0;
    if (signalPipe[0] < 0 || ::read(signalPipe[0], &number, 1) != 1) return std::nullopt;
    return number;
}

void exitIfNoted() {
    if (const auto signal = noted()) std::exit(128 + *signal);
}

}  // namespace bridge::platform::endingSignals
