// Copying the selection through the application's own Copy command, for
// fields whose selected text accessibility cannot read, with the user's
// clipboard put back afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace bridge {

// A clipboard larger than this (in bytes of data) is not touched at all; its
// reading stops once it is passed.
inline constexpr std::size_t copyClipboardByteLimit = 10'485'760;
// How long the application has to put its copy on the clipboard, and how
// often the clipboard is looked at meanwhile (blocking sleeps: the run loop
// does not run).
inline constexpr double copyWaitSeconds = 0.65;
inline constexpr double copyPollSeconds = 0.015;
// An application that did not copy in time may do so later (it was stopped,
// or busy, when the press came), over the user's clipboard. For this long
// after the copy was given up the clipboard is watched for it.
inline constexpr double lateCopyWatchSeconds = 5.0;

// Presses the application's Copy item and answers the plain text it put on
// the clipboard (the empty text included); the user's clipboard is then put
// back unless someone else wrote to it after the copy.
//
// `application` is the application element of `pid` (callers give it a 0.3 s
// messaging timeout); `selectionLength` is the length of the element's
// selected range when the caller could read it.
//
// Nothing, in the order tested, when:
// - the selection length is known to be 0;
// - the application has no Copy item (copyMenu);
// - the application is not frontmost;
// - the user's clipboard cannot be saved (saveUsersClipboard: unreadable, or
//   another bridge keeps the clipboard's turn, or it holds more than
//   copyClipboardByteLimit bytes);
//   (up to here the clipboard is untouched)
// - the clipboard does not change within copyWaitSeconds of the press: the
//   clipboard is then watched for a late copy (serveLateCopyWatch);
// - the press reported an error: a slow application may copy all the same,
//   so its change is waited for and undone like any other;
// - the application is no longer frontmost after the copy;
// - the copy holds no plain text.
// Once the clipboard has changed, it is restored unless its change count has
// moved again since the copy and the clipboard holds something (another
// writer's content stays; an application that took the clipboard and went
// before serving it leaves nothing to keep).
std::optional<std::string> copySelection(const platform::Element& application, platform::ProcessId pid,
                                         std::optional<std::int64_t> selectionLength);

// The watch for a late copy: kept after copySelection gave up waiting, for
// lateCopyWatchSeconds. Serving it looks at the clipboard once: when it has
// changed and the copied application owns it (or nobody: it took the
// clipboard and went), that is the late copy, and the user's items go back.
// A desktop that never names owners (platform::clipboardOwnersNamed) has the
// content tell instead: one item of plain text, of the selection's length when
// it was known, without the concealed or transient marker, while the copied
// application is still in front.
// Another bridge's paste is waited out: what it puts back is either the
// user's items (the watch goes on) or the copy it found (the user's items go
// back). Any other change ends the watch: another writer's content stays,
// and so does the bridge's own. The
// request loop serves it before every request, while it waits for the next
// one, and until the watch is over when the input ends; every save of the
// user's clipboard serves it first. Answers whether the watch goes on.
bool serveLateCopyWatch();

// When the watch ends (uptime), or nothing when there is none.
std::optional<double> lateCopyWatchEnd();

// Drops the watch without serving it (a fresh process state).
void dropLateCopyWatch();

}  // namespace bridge
