// The bounded wait for a value that an application builds only a moment after
// it is asked (the focused element of an Electron application whose tree is
// switched on by the first request).
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/RunLoop.h"

namespace bridge {

// How long to wait and how time passes. The clock and the pause are
// replaceable so that the wait can run on a simulated clock (the self-checks
// and the tests do); neither may be empty.
struct FocusWait {
    // Seconds after the start during which attempts may continue. The first
    // attempt is made whatever the timeout, zero and below included.
    double timeout = 0.5;
    // The clock, in seconds: read once at the start and once after every pause.
    std::function<double()> now = platform::systemUptime;
    // What happens between two attempts: a short turn of the run loop, so that
    // pending events and timers are handled meanwhile.
    std::function<void()> pause = [] { platform::runLoopFor(0.015); };
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// A function of no arguments that answers a std::optional of the value waited for.
template <typename Read>
concept FocusRead = std::invocable<Read&> && detail::IsOptional<std::invoke_result_t<Read&>>::value;

// Attempts `read` until it gives a value, `unchanged` answers false, or the
// deadline (the clock at the start plus `wait.timeout`) has passed.
//
// Answers the value of the first successful attempt when `unchanged` answered
// true both before and right after it; nothing when `unchanged` answers false
// before an attempt (the attempt is not made), when it answers false right
// after the successful one (the value is dropped, since the situation may have
// changed while it was read), or when after a pause the clock is no longer
// before the deadline (no further attempt is made). `wait.pause` runs only
// after a failed attempt, never before the first one.
//
// The order of calls is: now, then for each attempt unchanged, read, and
// either unchanged (success) or pause followed by now (failure).
template <FocusRead Read>
std::invoke_result_t<Read&> initialFocus(const std::function<bool()>& unchanged, Read&& read,
                                         const FocusWait& wait = {}) {
    const double deadline = wait.now() + wait.timeout;
    while (true) {
        if (!unchanged()) return std::nullopt;
        if (auto value = read()) {
            if (!unchanged()) return std::nullopt;
            return value;
        }
        wait.pause();
        if (!(wait.now() < deadline)) return std::nullopt;
    }
}

}  // namespace bridge
