// Preloaded into a process (LD_PRELOAD), counts the D-Bus method calls it
// sends that wait for an answer, on any connection: the accessibility bus and
// the direct connections libatspi opens to each application, which no monitor
// on the bus sees; and its X round trips: the waits for a reply that had to
// send the request first (Xlib waits through xcb as well), so replies asked
// for together count once. The counts go to the file that BENCH_DBUS_CALL_COUNTER names,
// shared with the benchmark that reads it: four 8-byte counters, the D-Bus
// calls, the X round trips, and both as they stood when the process first
// synthesised a key press through XTest (the work before a delivery's key),
// stored plus one, so that 0 says that no key has been pressed since the
// benchmark cleared them.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Counter { dbusCalls, xRoundTrips, dbusCallsAtKey, xRoundTripsAtKey, counters };

std::atomic<std::uint64_t>* counter(Counter which = dbusCalls) {
    static std::atomic<std::uint64_t>* shared = [] () -> std::atomic<std::uint64_t>* {
        const char* path = std::getenv("BENCH_DBUS_CALL_COUNTER");
        if (!path) return nullptr;
        const int file = ::open(path, O_RDWR);
        if (file < 0) return nullptr;
        void* mapped = ::mmap(nullptr, counters * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        ::close(file);
        return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
    }();
    return shared ? shared + which : nullptr;
}

// libdbus may send a blocking call through its own non-blocking one: a call
// is counted once, where it entered.
thread_local int depth = 0;

void count(DBusMessage* message) {
    if (depth > 1 || !message || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    if (auto* shared = counter()) shared->fetch_add(1, std::memory_order_relaxed);
    static const bool logged = std::getenv("BENCH_DBUS_CALL_LOG") != nullptr;
    if (logged) {
        const char* destination = dbus_message_get_destination(message);
        const char* interface = dbus_message_get_interface(message);
        std::fprintf(stderr, "dbus call: %s %s.%s\n", destination ? destination : "(direct)",
                     interface ? interface : "", dbus_message_get_member(message));
    }
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

struct Entered {
    Entered() { ++depth; }
    ~Entered() { --depth; }
};

}  // namespace

extern "C" dbus_bool_t dbus_connection_send_with_reply(DBusConnection* connection, DBusMessage* message,
                                                       DBusPendingCall** pending, int timeout) {
    using Real = dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
    static const Real real = next<Real>("dbus_connection_send_with_reply");
    const Entered entered;
    count(message);
    return real(connection, message, pending, timeout);
}

extern "C" DBusMessage* dbus_connection_send_with_reply_and_block(DBusConnection* connection, DBusMessage* message,
                                                                   int timeout, DBusError* error) {
    using Real = DBusMessage* (*)(DBusConnection*, DBusMessage*, int, DBusError*);
    static const Real real = next<Real>("dbus_connection_send_with_reply_and_block");
    const Entered entered;
    count(message);
    return real(connection, message, timeout, error);
}

namespace {

// With BENCH_DBUS_CALL_LOG set, each X round trip is logged with where it
// was made: the return addresses within their objects, for addr2line.
void countXRoundTrip() {
    if (auto* shared = counter(xRoundTrips)) shared->fetch_add(1, std::memory_order_relaxed);
    static const bool logged = std::getenv("BENCH_DBUS_CALL_LOG") != nullptr;
    if (!logged) return;
    void* frames[12];
    const int count = ::backtrace(frames, 12);
    std::fprintf(stderr, "x round trip:");
    for (int index = 1; index < count; ++index) {
        Dl_info info{};
        if (::dladdr(frames[index], &info) && info.dli_fname)
            std::fprintf(stderr, " %s+0x%lx", std::strrchr(info.dli_fname, '/') ? std::strrchr(info.dli_fname, '/') + 1 : info.dli_fname,
                         static_cast<unsigned long>(static_cast<char*>(frames[index]) - static_cast<char*>(info.dli_fbase)) - 1);
    }
    std::fprintf(stderr, "\n");
}

// A wait for a reply is a round trip of its own when the wait had to send
// something first: xcb sends what is queued when a reply is awaited, so the
// replies to requests sent together come back on one round trip, and the
// waits for the later ones send nothing. Counted from the bytes the
// connection has written, which does not depend on how fast the server was.
std::uint64_t writtenAtLastWait = 0;

void countIfSent(xcb_connection_t* connection) {
    using Written = std::uint64_t (*)(xcb_connection_t*);
    static const Written written = next<Written>("xcb_total_written");
    const std::uint64_t now = written(connection);
    if (now > writtenAtLastWait) countXRoundTrip();
    writtenAtLastWait = now;
}

}  // namespace

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* connection, uint64_t request, xcb_generic_error_t** error) {
    using Real = void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**);
    static const Real real = next<Real>("xcb_wait_for_reply64");
    void* reply = real(connection, request, error);
    countIfSent(connection);
    return reply;
}

extern "C" void* xcb_wait_for_reply(xcb_connection_t* connection, unsigned int request, xcb_generic_error_t** error) {
    using Real = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
    static const Real real = next<Real>("xcb_wait_for_reply");
    void* reply = real(connection, request, error);
    countIfSent(connection);
    return reply;
}

// The first key press synthesised: the counts so far are the work before it.
extern "C" int XTestFakeKeyEvent(void* display, unsigned int keycode, int isPress, unsigned long delay) {
    using Real = int (*)(void*, unsigned int, int, unsigned long);
    static const Real real = next<Real>("XTestFakeKeyEvent");
    static const bool logged = std::getenv("BENCH_DBUS_CALL_LOG") != nullptr;
    if (logged && isPress) std::fprintf(stderr, "key press\n");
    if (isPress) {
        auto* before = counter(dbusCallsAtKey);
        std::uint64_t none = 0;
        if (before && before->compare_exchange_strong(none, counter(dbusCalls)->load() + 1)) {
            counter(xRoundTripsAtKey)->store(counter(xRoundTrips)->load() + 1);
        }
    }
    return real(display, keycode, isPress, delay);
}

// With BENCH_DBUS_CALL_LOG set, each request read from standard input is
// logged, so that the calls of one request stand together.
extern "C" ssize_t read(int descriptor, void* into, size_t size) {
    using Real = ssize_t (*)(int, void*, size_t);
    static const Real real = next<Real>("read");
    const ssize_t got = real(descriptor, into, size);
    static const bool logged = std::getenv("BENCH_DBUS_CALL_LOG") != nullptr;
    if (logged && descriptor == 0 && got > 0)
        std::fprintf(stderr, "request: %.*s\n", static_cast<int>(got > 40 ? 40 : got), static_cast<const char*>(into));
    return got;
}
