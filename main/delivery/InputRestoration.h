// Putting the keyboard focus back into a captured input field, but only when
// the field is exactly as the user left it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/CapturedTarget.h"
#include "platform/Platform.h"

namespace bridge {

inline constexpr std::string_view inputChangedMessage =
    "原输入内容或光标已变化，结果已保留 / Original input or caret changed";
inline constexpr std::string_view inputFieldUnavailableMessage =
    "原输入框已失效，结果已保留 / Original input field unavailable";
inline constexpr std::string_view inputNotRestoredMessage =
    "无法恢复原输入位置，结果已保留 / Could not restore the original input";

// Brings the record's window back (activateLockedWindow) and focuses the
// record's element, checking the field before and after. The field itself is
// never edited. Answers nothing on success, else the first failure:
// - windowUnavailableMessage: the window is gone (liveLockedWindow);
// - inputChangedMessage: the record has no snapshot, or the field's text or
//   selection differs from it (no window is touched then);
// - inputFieldUnavailableMessage: the field's "AXWindow" is unreadable, not an
//   element, or not the record's window;
// - the message of activateLockedWindow, unchanged;
// - inputNotRestoredMessage: focus did not reach the field within waitFor,
//   or afterwards the field no longer matches its snapshot, the window is gone,
//   or the user pressed a mouse button or key at any time since just before
//   the window was activated.
std::optional<std::string> restoreLockedInput(const CapturedTarget& record, platform::ProcessId pid);

// The same for a field that gave no snapshot at capture (a terminal's screen,
// a document the application draws itself): its window is brought back and
// the focus put into it all the same, with the same answers but for
// inputChangedMessage; what can be checked of the field itself (its fresh
// description, or the presses since capture) is the delivery's to check.
std::optional<std::string> restoreUncheckedInput(const CapturedTarget& record, platform::ProcessId pid);

}  // namespace bridge
