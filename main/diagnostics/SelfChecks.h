// The built-in self-checks: the "self_test" action, which checks the target
// comparison on synthetic descriptions, and the verification mode, which
// checks the focus settling wait on simulated scenarios. Neither touches the
// desktop, the clipboard or the input devices.
#pragma once

#include <functional>
#include <optional>

#include "Options.h"
#include "capture/InitialFocus.h"
#include "wire/Json.h"

namespace bridge {

// The synthetic target description of the checks: "pid" 123, "role"
// "AXTextArea", "identifier" "synthetic", "window" 10, "offset" 3, "length" 0.
Json syntheticTarget();

// "self_test": {"same", "differentPIDRejected", "differentCursorRejected",
// "missingTargetRejected"}, each true when sameTarget gives the expected
// verdict (the synthetic description equals itself; a copy with "pid" 124 and
// one with "offset" 4 differ from it; two empty descriptions differ). Reads no
// request member; the same answer with or without accessibility permission.
Json handleSelfTest(const Json& request, const Options& options);

// A settle wait as the verification scenarios call it, so that the checks can
// be shown to catch a wait that is wrong. The scenarios wait for an int.
using FocusWaitUnderCheck = std::function<std::optional<int>(
    const std::function<bool()>& unchanged, const std::function<std::optional<int>()>& read, const FocusWait& wait)>;

// The wait the bridge uses: initialFocus.
std::optional<int> bridgeFocusWait(const std::function<bool()>& unchanged,
                                   const std::function<std::optional<int>()>& read, const FocusWait& wait);

// Runs the five scenarios through `wait` in order and answers
// {"checks": {name: bool, ...}, "passed": bool}. "checks" holds
// "delayed_tree_is_captured", "changed_application_is_rejected",
// "interaction_during_read_is_rejected", "unavailable_tree_has_bounded_wait"
// and "ready_tree_is_not_delayed", plus "unexpected_pause" (false) when the
// last scenario's wait paused although its first attempt succeeded. "passed"
// is true exactly when every member of "checks" is true. Every scenario runs
// on its own simulated clock and ends even under a wait that would never stop
// by itself.
Json electronRecoveryReport(const FocusWaitUnderCheck& wait = bridgeFocusWait);

// The verification mode: writes the report of `wait` to `outputFd`, compact
// with sorted keys and without a line feed, and answers the exit status: 0
// when it passed, 1 when not. Reads no input.
int verifyElectronRecovery(int outputFd, const FocusWaitUnderCheck& wait = bridgeFocusWait);

}  // namespace bridge
