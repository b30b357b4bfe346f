// The clocks every Linux display server's waits are measured on, in seconds.
#pragma once

#include <ctime>

namespace bridge::platform::clocks {

inline double seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace bridge::platform::clocks
