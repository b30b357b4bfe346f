// Time: the run loop, blocking sleeps and the two clocks.
#pragma once

namespace bridge::platform {

// Runs the main run loop for this many seconds, so that pending events and
// timers are handled meanwhile.
void runLoopFor(double seconds);

// Blocks the thread for this many seconds; the run loop does not run.
void sleepFor(double seconds);

// Waits until the descriptor has something to read, has reached its end or
// has failed, while the desktop is served: a clipboard this process owns stays
// pasteable while the bridge waits for its next request.
void waitUntilReadable(int descriptor);

// Monotonic seconds since boot.
double systemUptime();

// The wall clock (the system date), in seconds.
double currentDate();

}  // namespace bridge::platform

namespace bridge::platform {

// Everything temporary that the platform makes while one request is served is
// released when the scope ends. The request loop opens one per request.
struct RequestScope {
    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
};

}  // namespace bridge::platform
