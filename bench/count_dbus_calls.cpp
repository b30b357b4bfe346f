// Preloaded into a process (LD_PRELOAD), counts the D-Bus method calls it
// sends that wait for an answer, on any connection: the accessibility bus and
// the direct connections libatspi opens to each application, which no monitor
// on the bus sees. The count goes to the 8 bytes at the start of the file that
// BENCH_DBUS_CALL_COUNTER names, shared with the benchmark that reads it.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t>* counter() {
    static std::atomic<std::uint64_t>* shared = [] () -> std::atomic<std::uint64_t>* {
        const char* path = std::getenv("BENCH_DBUS_CALL_COUNTER");
        if (!path) return nullptr;
        const int file = ::open(path, O_RDWR);
        if (file < 0) return nullptr;
        void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        ::close(file);
        return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
    }();
    return shared;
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
