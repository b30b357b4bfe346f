// Bringing a captured application and window back to the front: whether the
// window still exists, the bounded wait while the desktop settles, and the
// activation itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/CapturedTarget.h"
#include "platform/Platform.h"

namespace bridge {

// Every application element made while restoring gives up after this long.
inline constexpr float restorationMessagingTimeout = 0.3f;
// waitFor: how long the desktop may take, and one run-loop turn between two tests.
inline constexpr double waitForSeconds = 1.0;
inline constexpr double waitForTurnSeconds = 0.015;

inline constexpr std::string_view windowUnavailableMessage = "原窗口已关闭，结果已保留 / Original window unavailable";
inline constexpr std::string_view windowNotRestoredMessage =
    "无法恢复原窗口，结果已保留 / Could not restore the original window";
// The window is back in front, but a press may have reached the desktop
// meanwhile (the counters moved, or the desktop cannot count them).
inline constexpr std::string_view inputMeanwhileMessage =
    "原窗口已恢复，但无法排除期间的输入，结果已保留 / Original window restored, but input in the meantime cannot be ruled out";

// The record's own window handle when it is still one of the application's
// windows ("AXWindows" of the application element, compared by identity, in
// list order). Nothing when no running application has the pid or it has
// terminated, when the record has no window, when the record's element does
// not report the pid as its process (or cannot say), or when "AXWindows" is
// unreadable, not a list of elements, or does not hold the window. Checked in
// that order.
std::optional<platform::Element> liveLockedWindow(const CapturedTarget& record, platform::ProcessId pid);

// Tests the condition at once, then after every run-loop turn of
// waitForTurnSeconds while the monotonic clock is before the deadline
// (waitForSeconds from the start), and once more after the deadline has
// passed. Answers true as soon as the condition holds, false when it never
// held. The deadline is taken on the monotonic clock, so that a wall clock
// set back cannot stretch the wait.
bool waitFor(const std::function<bool()>& condition);

// Brings the record's application and window to the front: un-minimizes the
// window when it reads as minimized, raises it, activates the application,
// makes the window main and raises it again, then waits until the frontmost
// application is the pid and its focused window is the record's window.
// The outcomes of those writes are not examined, only the state reached.
// Answers nothing on success; windowUnavailableMessage when liveLockedWindow
// finds nothing or the application is no longer running (the window is not
// touched then); windowNotRestoredMessage when the wait fails or the user
// pressed a mouse button or key since just before the first write.
std::optional<std::string> activateLockedWindow(const CapturedTarget& record, platform::ProcessId pid);

}  // namespace bridge
