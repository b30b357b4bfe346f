// What a user sends when the bridge refuses on a real desktop and nobody can
// tell why: the call into a desktop library (AT-SPI, X, Wayland, D-Bus) that
// failed, named as the library names it, with the library's own code and
// message. Nothing is written unless the environment has BRIDGE_DEBUG=1,
// and then only to standard error, one line a failure: standard output
// carries answers only.
//
// The backends report a failure where the library's answer is turned into
// the contract's outcome, once per failed call, so a line stands for one
// request that broke and the order of lines is the order of the calls.
#pragma once

#include <string>
#include <string_view>

namespace bridge::platform::failures {

// One failed call.
struct Failure {
    // As the library names it, with what was asked in parentheses where the
    // name alone says too little: "atspi_text_get_selection",
    // "XGetWindowProperty(_NET_ACTIVE_WINDOW)",
    // "zwlr_data_control_offer_v1.receive(image/png)".
    std::string call;
    // The library's own code: an errno, a GError's code, an X error code;
    // 0 where the library gives none.
    long code = 0;
    // The library's own words (strerror, a GError's message, the X error's
    // text), or what we saw instead ("timed out after 1.0 s"); may be empty.
    std::string detail;
};

// True when BRIDGE_DEBUG=1 is in the environment (read once).
bool enabled();

// Writes the failure as one line to standard error when enabled():
// "<program>: <call> failed (code <code>): <detail>", the code and the detail
// left out where there are none. Never fails: a line that cannot be written
// is dropped.
void report(const Failure& failure);

// The same, for the common case of a call that set errno.
void reportErrno(std::string_view call, int error);

// The line report() writes for a failure, without its ending newline (for
// tests, and for whoever wants the same words elsewhere).
std::string line(const Failure& failure);

// A message of the bridge's own about the desktop it was started on, for
// the person who started it ("cannot open the X display :99", "no
// accessibility bus: ..."): written as "<program>: <message>" to standard
// error whatever BRIDGE_DEBUG says, and only the first time this process
// tells it, since the cause outlives the request that met it. The answers
// on standard output stay what the protocol says.
void tell(std::string_view message);

}  // namespace bridge::platform::failures
