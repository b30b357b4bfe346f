#include "Descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/RunLoop.h"

namespace bridge {

namespace {

// Waits until `fd` is ready for `events`. False when the wait itself fails;
// a descriptor in error counts as ready, so that the next call reports it.
bool waitUntilReady(int fd, short events) {
    pollfd waiting{.fd = fd, .events = events, .revents = 0};
    return ::poll(&waiting, 1, -1) >= 0 || errno == EINTR;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// The wait for input goes through the platform, which serves the desktop
// meanwhile: a clipboard we own stays pasteable while the host is quiet.
std::size_t readSome(int fd, char* into, std::size_t capacity) {
    while (true) {
        platform::waitUntilReadable(fd);
        const ssize_t got = ::read(fd, into, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (!wouldBlock(errno) || !waitUntilReady(fd, POLLIN)) return 0;
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // A host that reads late has not gone away: its answers wait for it.
        if (written < 0 && wouldBlock(errno) && waitUntilReady(fd, POLLOUT)) continue;
        return false;
    }
    return true;
}

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void releaseDescriptor(int fd) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, fd);
    ::close(null);
}

}  // namespace bridge
