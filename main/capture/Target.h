// Where the user is typing: the "target" action, which describes the input
// target of the frontmost application, reads the selected text there when
// asked, and registers the target under a capture token so that a later
// "deliver" or "return_source" can come back to that very field.
#pragma once

#include <cstddef>
#include <string_view>

#include "Options.h"
#include "capture/CapturedTarget.h"
#include "wire/Json.h"

namespace bridge {

// A selection longer than this (UTF-8 bytes) is reported as "selection_error"
// instead of being answered, to keep answer lines short.
inline constexpr std::size_t selectionByteLimit = 20'000;
// Every call on the captured application's element gives up after this long.
inline constexpr float targetMessagingTimeout = 0.3f;

struct TargetFlags {
    // Register the target and answer its "captureToken"; also allows the wait
    // for an Electron application's tree.
    bool capture = false;
    // When accessibility gives no selected text, copy it with the
    // application's Copy command (the user's clipboard is put back).
    bool allowCopy = true;
    // In a chat application whose focused element is no text input, search
    // the focused window for the message composer.
    bool discover = true;
};

// The wire name of a mode: "focused", "composer", "window_paste".
std::string_view targetModeName(TargetMode mode);

// The target description of the frontmost application; `selection` asks for
// the selected text. Members:
// - {} when no application is in front;
// - always else "pid", "bundle" and "name" ("" when it has none) and
//   "target_mode": "unavailable", "focused", "composer" or "window_paste";
// - "capture_reason" when unavailable: "accessibility_unavailable" without
//   permission, "interaction_changed_during_initialization" when the user
//   clicked, switched application or window while an Electron application
//   built its tree, "focused_element_unavailable" when no target fits;
// - with a target: "captureToken" (only with flags.capture), "role" and
//   "identifier" of the target element ("" when unreadable), "window" (the
//   focused window's number, 0 when unreadable; absent without a focused
//   window), "offset" and "length" of its selected range (absent when
//   unreadable);
// - with `selection`, outside mode "composer": "selection" and
//   "selection_source" ("accessibility" or "copy") for a non-empty text of at
//   most selectionByteLimit bytes, else "selection_error": true for a longer
//   text or for a selected range of non-zero length whose text could not be
//   obtained. A text obtained without any target element is reported the same
//   way beside "focused_element_unavailable" (nothing for the empty text).
// Never fails otherwise; unreadable attributes only leave members out or
// empty as said.
Json target(bool selection, const TargetFlags& flags, const Options& options);

// "target": the boolean member "selection" (false when absent) both asks for
// the selected text and captures the target; the copy fallback and the
// composer search are allowed. Answers the target description.
Json handleTarget(const Json& request, const Options& options);

}  // namespace bridge
