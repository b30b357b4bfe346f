// The reads a request may keep, on every Linux desktop. While the bridge
// serves one request and does nothing but read, the desktop is taken to stand
// still: a state set, a selection, a text, the window manager's list of
// windows, read once, stand for the rest of that stretch of reads. Each
// application answers over the bus (and the X server over its socket) in a
// round trip of its own, and a capture asks for the same few values several
// times over.
//
// The request opens the scope (RequestScope, around every request the loop
// serves); anything the bridge does besides reading ends the stretch: a wait,
// a sleep, a posted event, an attribute set, an action performed, a
// clipboard written. The next read asks afresh, so a wait that polls sees
// every change, and the next request reads everything anew. Outside a
// request nothing is kept at all: whoever calls the platform directly, a
// test that polls a value, gets a fresh answer every time.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace bridge::platform::reads {

// Opened and closed by RequestScope; a scope opened inside another one
// keeps to the outer one's stretches.
void openScope();
void closeScope();

// The stretch that reads are kept for now; nothing outside a request.
std::optional<std::uint64_t> currentStretch();

// The request being served; nothing outside one. What an element or a window
// is (its role, its owner, its class) is kept for the whole request, what it
// holds (its states, its text, which window is active) for a stretch.
std::optional<std::uint64_t> currentRequest();

// The bridge has done something besides reading: what was kept is read afresh.
void endStretch();

// Registers what lets go of kept values once the request's scope closes, so
// that nothing a request read (a long text, an application's object) is held
// while the bridge waits for the next one. Registered as the program starts:
//     const bool registered = (reads::releaseWhenClosed(release), true);
void releaseWhenClosed(void (*release)());

enum class Span { stretch, request };

// A value kept for the stretch (or the request) it was read in.
template <typename T, Span span = Span::stretch>
struct Kept {
    std::uint64_t when = 0;
    std::optional<T> value;

    static std::optional<std::uint64_t> now() { return span == Span::stretch ? currentStretch() : currentRequest(); }
    // The value when it was read in the current stretch (request), else nullptr.
    const T* get() const {
        const auto current = now();
        return current && value && when == *current ? &*value : nullptr;
    }
    T* get() { return const_cast<T*>(static_cast<const Kept*>(this)->get()); }
    void release() { value.reset(); }
    // Keeps the value for the current stretch (request); outside a request, nothing.
    void keep(T read) {
        const auto current = now();
        if (!current) return;
        when = *current;
        value = std::move(read);
    }
};

}  // namespace bridge::platform::reads
