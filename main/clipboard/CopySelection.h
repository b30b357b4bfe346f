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

// A clipboard larger than this (in bytes of data) is not touched at all.
inline constexpr std::size_t copyClipboardByteLimit = 10'485'760;
// How long the application has to put its copy on the clipboard, and how
// often the clipboard is looked at meanwhile (blocking sleeps: the run loop
// does not run).
inline constexpr double copyWaitSeconds = 0.65;
inline constexpr double copyPollSeconds = 0.015;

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
// - the clipboard gives no item list, or holds more than
//   copyClipboardByteLimit bytes;
//   (up to here the clipboard is untouched)
// - the clipboard does not change within copyWaitSeconds of the press;
// - the press reported an error: a slow application may copy all the same,
//   so its change is waited for and undone like any other;
// - the application is no longer frontmost after the copy;
// - the copy holds no plain text.
// Once the clipboard has changed, it is restored unless its change count has
// moved again since the copy (another writer's content stays).
std::optional<std::string> copySelection(const platform::Element& application, platform::ProcessId pid,
                                         std::optional<std::int64_t> selectionLength);

}  // namespace bridge
