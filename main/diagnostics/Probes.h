// The probes that the host's verification runs drive against the fixture
// applications. They act on the real clipboard and post real input events, so
// each runs only in a bridge started with --verify-selection.
#pragma once

#include <cstdint>
#include <string_view>

#include "FixtureApplications.h"
#include "Options.h"
#include "wire/Json.h"

namespace bridge {

// What "probe_clipboard" puts on the clipboard, so that a later "check" can
// tell whether anybody has written over it.
inline constexpr std::string_view probeSentinelText = "synthetic-sentinel";
inline constexpr std::string_view probeMarkerType = "app.lyrlyr.synthetic";

// How far a counter moved from `earlier` to `later`, across its wrap at 2^32.
std::uint32_t counterDifference(std::uint32_t later, std::uint32_t earlier);

// "probe_clipboard": by the text member "mode",
//   "begin"    keeps the user's clipboard in probeClipboard and writes the
//              sentinel: probeSentinelText as plain text and the bytes 01 02 03
//              as probeMarkerType. A snapshot already held is kept, so that a
//              second "begin" before "restore" cannot lose the user's clipboard
//              to one that holds the sentinel. {"ok": true}.
//   "check"    {"ok": true} exactly when the plain text is the sentinel and the
//              first item's probeMarkerType data is 01 02 03, else {"ok": false}.
//   "restore"  puts the held snapshot back, whoever wrote since, and lets it
//              go; with nothing held nothing happens. {"ok": true}.
// {"error": "Diagnostic only"} without --verify-selection (nothing is read);
// {"error": "Invalid probe"} for any other or a missing mode;
// {"error": "Clipboard unavailable"} for a "begin" that finds the user's
// clipboard unsavable (saveUsersClipboard: unreadable, or another bridge's
// paste stays on it); the clipboard is untouched and nothing is held.
Json handleProbeClipboard(const Json& request, const Options& options);

// "probe_copy_selection": copies the selection of the application in front
// through its Copy command (the clipboard is put back) and answers
// {"text": the copied text or "", "pid": its process id}. The application is
// found by a target description made without registering anything or reading
// the selection; its element gets a 0.3 s timeout. {"error": "Diagnostic
// only"} without --verify-selection; {"error": "No fixture"} when the
// description has no integer "pid" (nothing in front).
Json handleProbeCopySelection(const Json& request, const Options& options);

// "probe_locked_interaction": clicks into the focused field of the synthetic
// browser fixture and types one key there, then answers what the input
// counters saw: {"mouse": presses, "keys": key-downs}. In order: the mouse and
// key counters and the pointer are read; a left click at the centre of the
// field, key 0 down and up are posted; 0.15 s of sleep; the pointer is put back
// where it was (when it could be read). Refuses, before any event:
// "Synthetic browser only" without --verify-selection, without a frontmost
// application or when that is not fixtureBrowser; "Missing synthetic input"
// without a focused element, without its rectangle, or when it is not editable.
Json handleProbeLockedInteraction(const Json& request, const Options& options);

// "probe_fixture": drives the fixture in front by the text member "mode":
//   "read"            {"text": the composer's "AXValue" text, "" when not text};
//   "fn_chord_count"  Fn+Space as the keyboard sends it (Fn as flags changed,
//                     Space down and up with the Fn flag, Fn released), 0.15 s
//                     of sleep, {"delta": key-downs counted meanwhile};
//   "mouse"           a left click 60 right of and 100 below the window's
//                     top-left corner, the pointer moved back by a mouse-moved
//                     event (when it could be read), 0.08 s, {"ok": true};
//   "key"             Left Arrow down and up, 0.08 s, {"ok": true}.
// Refuses, in this order: "Fixture only" without --verify-selection, without a
// frontmost application or when it is not one of fixtureComposer,
// fixtureAmbiguous and fixtureOpaque; "Missing fixture window" without a
// focused window; "No fixture bounds" for "mouse" on a window without a
// rectangle; "Invalid fixture request" for any other or missing mode and for
// "read" when no composer is found.
Json handleProbeFixture(const Json& request, const Options& options);

}  // namespace bridge
