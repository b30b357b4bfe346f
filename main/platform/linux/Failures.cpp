#include "platform/linux/Failures.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <unistd.h>

namespace bridge::platform::failures {

namespace {

// The name this program was started as, so a user who runs several bridges
// (or a host that starts one) sees which one spoke.
std::string programName() {
    const char* name = program_invocation_short_name;
    return name && *name ? name : "bridge";
}

// Writes the whole line, retrying short writes and interruptions; gives up
// silently on any other error (standard error closed, a full pipe).
void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

bool enabled() {
    static const bool on = [] {
        const char* value = std::getenv("BRIDGE_DEBUG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

std::string line(const Failure& failure) {
    std::string text = programName() + ": " + failure.call + " failed";
    if (failure.code != 0) text += " (code " + std::to_string(failure.code) + ")";
    if (!failure.detail.empty()) text += ": " + failure.detail;
    return text;
}

void report(const Failure& failure) {
    if (!enabled()) return;
    int saved = errno;
    writeAll(line(failure) + "\n");
    errno = saved;
}

void reportErrno(std::string_view call, int error) {
    if (!enabled()) return;
    report(Failure{std::string(call), error, std::strerror(error)});
}

void tell(std::string_view message) {
    // GLib's and GTK's threads may meet a cause too.
    static std::mutex guard;
    static std::set<std::string, std::less<>> told;
    const std::lock_guard<std::mutex> lock(guard);
    if (!told.emplace(message).second) return;
    int saved = errno;
    writeAll(programName() + ": " + std::string(message) + "\n");
    errno = saved;
}

}  // namespace bridge::platform::failures
