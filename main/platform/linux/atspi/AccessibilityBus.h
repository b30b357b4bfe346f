// The accessibility bus of a Linux desktop (AT-SPI2), as the accessibility
// service of the contract uses it: connected once, every call bounded by the
// caller's timeout, the process ids of the applications on it kept in a map.
//
// What the macOS-shaped contract means over AT-SPI, decided here once:
// - An element is an AT-SPI accessible (a bus name and an object path). An
//   application's element is the desktop child owned by that process; the
//   desktop-wide element stands for the desktop itself.
// - The focused element is found inside the application's active frame, and
//   that frame is the element's window: with one Collection search where the
//   application has Collection, else with a bounded walk (FocusSearch.h),
//   since walking costs a round trip per node. While a frame reports no focused element after one of
//   its menu items was pressed, the element focused before the press stands
//   for it (GTK hides the focus then; Accessibility.cpp says more).
// - An application's element that never reached its application (no such
//   process) cannot complete; an element whose application has gone (its
//   process ended, or its bus name left the bus) is invalid and still knows
//   its process.
// - Text offsets are characters on the bus and UTF-16 units in the contract.
// - libatspi blocks while it waits for an answer and serves nothing else, so
//   every call first hands the display server's events that have arrived to
//   their owners (DisplayServer.h): an application may be fetching the
//   clipboard we own.
// - States and children are asked of libatspi with its cache settings left as
//   they are. Its cache is fed by the applications' events, which it reads
//   only while its own main loop runs, and the bridge runs none between calls:
//   so each such read is a round trip (the reads a capture makes are counted
//   in the capture benchmark). A narrower cache setting is worse: its event
//   handlers then ask the application from inside a pending call and never
//   return. What the bridge keeps instead is what one request has read
//   while it only reads (ReadScope.h, ElementReads.h): the request opens
//   that scope, and every wait or act of the bridge ends what it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <atspi/atspi.h>

#include "platform/Values.h"

namespace bridge::platform::atspi {

// A call's timeout when the caller set none. Well below libatspi's own first
// call timeout (15 s for an application it has not heard from).
inline constexpr float defaultTimeoutSeconds = 1.0f;

// True once the bus is reached (connected on first use); false when the
// desktop has no accessibility bus. Without one the bridge says so once on
// standard error, in its own words (failures::tell): "no accessibility bus:
// <why>", or "no session bus: ..." where the session bus that would name it
// is missing; none is launched for it (SessionBus.h).
bool connected();

// True while our connection to the bus stands, as far as what has arrived
// tells (no round trip): a bus daemon that has gone has closed it.
bool busConnected();

// Gets the bus ready for one call bounded by `seconds`: the display server's
// events are served, the timeout set.
void beforeCall(float seconds);

// The contract's code for a failed call, decided by the error's domain and
// code (its message is translated): libatspi's "application gone" is
// axInvalidUIElement; its failures of the call itself (the bus's answers, a
// timeout, a hung process) and any other error are axCannotComplete. Whether
// an element's application has left the bus is told by the bus (hasLeft),
// not by an error. The failure is reported under the name of the call that
// gave the error (failures::report: its domain, code and message). Takes the
// error (transfer full) and frees it.
AXError codeOf(std::string_view call, GError* error);

// libatspi answers a call that ran out of time with the call's failure value
// (-1, ATSPI_ROLE_INVALID, nothing) and no error: dbind sets none for a reply
// that never came. A call whose result `isFailureValue` while `error` is
// unset (or nullptr) is reported all the same; what it means stays the
// caller's.
void noteSilentFailure(std::string_view call, float seconds, GError** error, bool isFailureValue);

// Whether a state set holds DEFUNCT and nothing else: what libatspi answers
// for a GetState that failed. The set stays the caller's (transfer none).
bool onlyDefunct(AtspiStateSet* states);

// A reference to a GObject (an accessible, a state set, a match rule) that
// its owner holds: given back when the owner goes.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Held = std::unique_ptr<T, Unref>;

// A new reference to `object`, held; nothing for nothing.
template <typename T>
Held<T> share(T* object) {
    return Held<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The accessible's state set as atspi_accessible_get_state_set answers it
// (transfer full, held). libatspi gives no error there: a read that failed
// or timed out answers DEFUNCT alone (onlyDefunct), which is reported as the
// failure of that call; the caller decides what it means.
Held<AtspiStateSet> stateSetOf(AtspiAccessible* accessible);

// What a call to an application came to: a value; nothing with axSuccess
// (nothing there: no match, no such child); or the code of its failure.
template <typename T>
struct Outcome {
    AXError code = axSuccess;
    std::optional<T> value;
    bool failed() const { return code != axSuccess; }
};

namespace detail {
// The value a call's result stands for: an optional's content, a held
// object unless it is none, anything else as it is.
template <typename R>
struct Present {
    using Type = R;
    static std::optional<R> of(R result) { return std::optional<R>(std::move(result)); }
};
template <typename T>
struct Present<std::optional<T>> {
    using Type = T;
    static std::optional<T> of(std::optional<T> result) { return result; }
};
template <typename T>
struct Present<Held<T>> {
    using Type = Held<T>;
    static std::optional<Held<T>> of(Held<T> result) {
        if (!result) return std::nullopt;
        return std::optional<Held<T>>(std::move(result));
    }
};
}  // namespace detail

// Whether the bus has answered for our trust since the last call that
// failed: the trust check is made again only after a failure.
bool trustStands();
void establishTrust();
void doubtTrust();

// The failure values that libatspi answers without an error, for ask.
inline bool noCount(gint count) { return count < 0; }
inline bool noRole(AtspiRole role) { return role == ATSPI_ROLE_INVALID; }

// One call to an application, bounded by `seconds`: the bus made ready
// (beforeCall), then `call`, handed the GError that libatspi fills when the
// call fails. A failed call answers the contract's code for its error, and
// whatever result it gave beside the error is let go; `call` hands back its
// result in a form that lets go of itself (a text copied, an object held).
// `name` is libatspi's name for what `call` calls ("atspi_text_get_selection"),
// which a failure is reported under; `isFailureValue`, where given, tells the
// result libatspi answers without an error for a call that timed out
// (noteSilentFailure), which is reported too and answered as it is.
template <typename Call, typename IsFailureValue = std::nullptr_t>
auto ask(std::string_view name, float seconds, Call&& call, IsFailureValue isFailureValue = nullptr) {
    using Result = decltype(call(static_cast<GError**>(nullptr)));
    using Value = typename detail::Present<Result>::Type;
    beforeCall(seconds);
    GError* error = nullptr;
    Result result = call(&error);
    if (error) {
        doubtTrust();
        return Outcome<Value>{codeOf(name, error), std::nullopt};
    }
    if constexpr (!std::is_null_pointer_v<IsFailureValue>)
        noteSilentFailure(name, seconds, nullptr, isFailureValue(static_cast<const Result&>(result)));
    return Outcome<Value>{axSuccess, detail::Present<Result>::of(std::move(result))};
}

// The process that owns this bus name (asked once per name: unique names are
// never reused on a bus), or nothing when the bus cannot tell.
std::optional<ProcessId> processOf(const std::string& busName, float seconds);

// The process of this bus name when it has been asked before (no round trip),
// also after the name has left the bus; else nothing.
std::optional<ProcessId> recordedProcessOf(const std::string& busName);

// True once the bus has said that this name left it (the messages that have
// arrived are handled first). A name that was never asked about is not known
// to have left.
bool hasLeft(const std::string& busName);

// True while a process with this id exists (a zombie counts until reaped).
// A process that ended takes its applications off the bus, but the bus says
// so only a moment later.
bool processExists(ProcessId pid);

// The desktop child of this process, or nothing: nothing at once for a
// process that does not exist. Found once and kept while its bus name stays
// on the bus.
Held<AtspiAccessible> applicationOf(ProcessId pid, float seconds);

// The accessibility switch the desktop announces to applications
// (org.a11y.Status IsEnabled on the session bus); Chromium and Electron build
// their tree once it is on. Answers whether the write was taken.
bool enableAccessibilityStatus();

}  // namespace bridge::platform::atspi
