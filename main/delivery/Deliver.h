// "deliver": pastes the host's result into the input target an earlier
// "target" request captured, and puts the user's clipboard back afterwards.
#pragma once

#include <string_view>

#include "Options.h"
#include "clipboard/ClipboardSnapshot.h"
#include "wire/Json.h"

namespace bridge {

// The delivered text carries the clipboard markers of ClipboardSnapshot.h.

// The wait between posting the paste key and restoring the clipboard. The
// application reads the clipboard when it takes the key, a few milliseconds
// after posting, or much later when its main loop is busy. Where the desktop
// tells the requests for the text, the wait ends once every request has been
// served whole and none has come for pasteQuietSeconds (a terminal asks a
// second time right after the first); while nothing has been asked for, it
// goes on up to pastePatienceSeconds, since restoring before a late paste
// would paste the user's own clipboard. It looks every pastePollSeconds.
// Where the desktop cannot tell, it is pasteSettleSeconds.
inline constexpr double pasteSettleSeconds = 0.35;
inline constexpr double pasteQuietSeconds = 0.05;
inline constexpr double pastePatienceSeconds = 2.0;
inline constexpr double pastePollSeconds = 0.005;
// How long the check after the wait looks for the field again when the
// captured one no longer reads: once the application answers, and in all
// while it does not (a busy application takes the messaging timeout of every
// look); and how often.
inline constexpr double fieldSearchSeconds = 1.0;
inline constexpr double busyFieldSeconds = 8.0;
inline constexpr double fieldSearchPollSeconds = 0.05;
inline constexpr float fieldReadSeconds = 0.3f;  // the messaging timeout of each look
// A field's tree may show a paste a moment after the application took it (a
// browser's follows its page): a text not seen in place is read again every
// fieldRecheckSeconds, fieldRechecks times at the most, before the answer
// says it is not there.
inline constexpr double fieldRecheckSeconds = 0.01;
inline constexpr int fieldRechecks = 10;
// After focusing a chat window's composer, before its checks.
inline constexpr double composerFocusSeconds = 0.04;

// Refusals, in the order the steps test them.
inline constexpr std::string_view permissionRequiredMessage = "需要辅助功能权限 / Accessibility permission required";
inline constexpr std::string_view missingTargetMessage = "missing target";
inline constexpr std::string_view inputUnavailableMessage =
    "未找到可用的输入框，结果已保留，请复制 / Input field unavailable; copy the result";
inline constexpr std::string_view nulInTextMessage =
    "结果含有空字符，无法粘贴，请复制 / The result holds a NUL character and cannot be pasted; copy the result";
inline constexpr std::string_view desktopPartMissingMessage =
    "本工具的 GNOME Shell 扩展未启用，结果已保留 / The bridge's GNOME Shell extension is not active";
inline constexpr std::string_view targetExpiredMessage = "原目标已失效，请复制结果 / Original target expired";
inline constexpr std::string_view applicationChangedMessage = "当前应用已变化，结果已保留 / Active application changed";
inline constexpr std::string_view targetNotRespondingMessage =
    "目标应用未响应，结果已保留，请复制 / The application is not responding; copy the result";
inline constexpr std::string_view conversationChangedMessage =
    "窗口或会话操作已变化，请复制结果 / Conversation context changed; copy the result";
inline constexpr std::string_view composerUnfocusedMessage =
    "无法聚焦消息输入框，请复制结果 / Could not focus the message field";
inline constexpr std::string_view inputControlChangedMessage = "输入控件已变化，请复制结果 / Input field changed";
inline constexpr std::string_view composerSelectionMessage = "输入框中存在选区，请复核后复制 / Review the selected input text";
inline constexpr std::string_view targetChangedMessage = "目标或光标已变化，结果已保留，请复制 / Target changed; copy the result";
inline constexpr std::string_view uncheckedFieldMessage =
    "输入框无法核对光标位置，且无法排除此后的点击或按键，结果已保留，请复制 / The field shows no caret to check, "
    "and clicks or keys since capture cannot be ruled out; copy the result";
inline constexpr std::string_view terminalControlCharacterMessage =
    "结果含有换行或控制字符，粘贴到终端可能被当作命令执行，结果已保留，请复制 / The result holds a line break or "
    "control character that the terminal could run as a command; copy the result";
inline constexpr std::string_view clipboardUnreadableMessage =
    "无法读取剪贴板，结果已保留，请复制 / Could not read the clipboard; copy the result";
inline constexpr std::string_view clipboardTooLargeMessage =
    "剪贴板内容超过 128 MiB，无法保留，结果已保留，请复制 / Clipboard over 128 MiB, too large to keep; copy the result";
inline constexpr std::string_view clipboardBusyMessage =
    "剪贴板正被另一次粘贴占用，结果已保留，请复制 / Clipboard in use by another paste; copy the result";
inline constexpr std::string_view pasteKeyUnavailableMessage =
    "无法确认当前键盘布局的粘贴键，请复制结果 / Paste key unavailable for this keyboard layout";
inline constexpr std::string_view clipboardWriteFailedMessage =
    "无法写入剪贴板，结果已保留，请复制 / Could not write to the clipboard; copy the result";
inline constexpr std::string_view focusChangedMessage = "焦点发生变化，未发送粘贴 / Focus changed";
inline constexpr std::string_view inputChangedDuringDeliveryMessage =
    "原输入位置再次变化，未发送粘贴 / Original input changed during delivery";
inline constexpr std::string_view interactionChangedMessage = "会话操作已变化，未发送粘贴 / Conversation interaction changed";
inline constexpr std::string_view clipboardChangedMessage =
    "剪贴板已被其他程序改写，未发送粘贴 / Clipboard changed by another application";
inline constexpr std::string_view keyEventUnavailableMessage = "无法生成输入事件";

// "deliver" with the members "target" (the target description "target"
// answered), "text", "return_to_target" (boolean, default false),
// "allowed_mouse_events" and "allowed_key_events" (integers, default 0, clamped
// to 0..4294967295: the presses the host expects since capture, for composer
// and window-paste targets and fields without a caret to check). Answers {"status":"paste_sent"} once the paste key has
// been posted, or {"error": message} with the first refusal:
// - permissionRequiredMessage without accessibility permission;
// - missingTargetMessage without an object "target" or a text "text";
// - inputUnavailableMessage when the target has no "pid" that is a process id,
//   or no "captureToken"; the registry is not touched;
// - nulInTextMessage when the text holds U+0000: applications take a pasted
//   text only up to it, so it could only be pasted cut short; the registry
//   is not touched;
// - desktopPartMissingMessage when the desktop lacks its part of the bridge
//   (platform::missingDesktopPart: GNOME without the bridge's shell
//   extension), without which neither the clipboard nor the paste key can be
//   used; the registry is not touched, so that the target stays for a later
//   delivery;
// - targetExpiredMessage when the token is not registered. From here on the
//   token is used up, whatever the outcome;
// - with "return_to_target" and a field snapshot, the message of
//   restoreLockedInput; with "return_to_target", a focused target and no
//   snapshot, the message of restoreUncheckedInput (the checks that follow
//   are then those of a delivery that was not restored);
// - applicationChangedMessage when another application is in front;
//   targetNotRespondingMessage when it is stopped (a signal or a debugger
//   holds it): it would take the key only once continued, and paste whatever
//   the clipboard then holds, the user's own content once it is back;
// - composer and window-paste targets: conversationChangedMessage when the
//   presses since capture are not exactly the allowed ones (not tested when
//   restored) or the captured window is not the focused one;
//   composerUnfocusedMessage when the composer refuses the focus;
// - focused and composer targets: inputControlChangedMessage when another
//   element has the focus; composerSelectionMessage when the composer holds a
//   selection; targetChangedMessage when a fresh description of a focused
//   field differs from the one sent back, or its selected text does;
//   uncheckedFieldMessage when a focused field shows nothing a moved caret
//   would change (no selected range, no snapshot: a document the application
//   draws itself) and the presses since capture are not exactly the allowed
//   ones, or the desktop does not count them;
// - terminalControlCharacterMessage when the field is a terminal's screen and
//   the text holds a line break, a tab or another control character (C0, DEL,
//   C1): pasted, it reaches the program inside as typed, and where that
//   program does not take bracketed pastes a line break runs the line as a
//   command; the clipboard is untouched;
// - clipboardUnreadableMessage when the user's clipboard cannot be saved
//   whole (no item list, its owner does not answer, or none of its types
//   yields data): the restore would lose what could not be read;
//   clipboardTooLargeMessage when it holds more than clipboardSaveByteLimit
//   bytes of data (128 MiB; its reading stops there);
//   clipboardBusyMessage when another bridge keeps the clipboard's turn (see
//   saveUsersClipboard); the clipboard is untouched;
// - pasteKeyUnavailableMessage when no key types "v"; the clipboard is untouched.
// The clipboard is saved, then replaced by one item: the text as plain text
// and the two markers. Then:
// - clipboardWriteFailedMessage when the clipboard refuses that item;
// - focusChangedMessage when, right before the keystroke, another application
//   is in front, or another window or element has the focus, or a focused
//   field's fresh description differs; uncheckedFieldMessage again for a
//   field without a caret to check; targetNotRespondingMessage when the
//   application in front has been stopped since;
// - inputChangedDuringDeliveryMessage (restored deliveries) when a mouse
//   button or key was pressed since the application was found in front, or
//   the field no longer matches its snapshot;
// - interactionChangedMessage (composer and window-paste targets not restored)
//   when the presses since capture are no longer exactly the allowed ones;
//   each of these five restores the saved clipboard unless someone else has
//   written to it since the delivery's own write;
// - clipboardChangedMessage when someone else has written to the clipboard
//   since the delivery's own write: nothing is posted and their content stays;
// - keyEventUnavailableMessage when a key event cannot be made, or the
//   display server did not take the posted keys (it went away: a round trip
//   after them fails); the saved clipboard is restored whoever wrote since.
// The clipboard's turn is held from the save to the end of the delivery, and
// every restore hands the user's items to a process that outlives the bridge.
// On success Command and the paste key are posted (down, then up, flags
// exactly Command, or Command and Shift into a terminal's screen: see
// pasteKeyFlags), and after the wait above the saved clipboard is restored
// unless someone else has written to it meanwhile (the wait ends early then).
// When the desktop can tell that no application asked for the text within
// pastePatienceSeconds, the answer says so with "text_not_fetched": true
// beside the status (the key was posted, but the target has not pasted: the
// host can offer the result).
// Otherwise, when a focused field's text can be read then (the captured
// field's, or when that one is gone the focused field's of the same role,
// looked for as fieldSearchSeconds and busyFieldSeconds say) and does not hold
// the text whole where its selection was (cut short, pasted elsewhere), nor
// does in the moment of its rechecks (fieldRechecks),
// "text_not_in_field": true says so (see textInPlace in Deliver.cpp for what
// is not looked at).
Json handleDeliver(const Json& request, const Options& options);

}  // namespace bridge
