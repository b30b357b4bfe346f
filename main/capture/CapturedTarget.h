// What the bridge keeps of a captured input target so that a later "deliver"
// or "return_source" can come back to that very field, the process-wide
// registry that holds it under a capture token, and the input-activity
// counters with which the bridge notices clicks and key presses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "accessibility/FieldSnapshot.h"
#include "platform/Platform.h"

namespace bridge {

// What the captured element is, and so how a delivery checks and pastes:
// the focused input field ("focused"), a chat window's message composer
// ("composer"), or the focused window itself ("window_paste").
enum class TargetMode { focused, composer, windowPaste };

struct CapturedTarget {
    platform::Element element;                // receives the text: field, composer or window
    std::optional<platform::Element> window;  // the application's focused window at capture
    TargetMode mode = TargetMode::focused;
    std::uint32_t mouseCount = 0;             // mouseCount() at capture
    std::uint32_t keyCount = 0;               // keyCount() at capture
    std::optional<FieldSnapshot> snapshot;    // the element's state at capture, when readable
    std::optional<std::string> bundle;        // bundle identifier; nothing when the application has none
};

// Capture token to record. Holds at most registryCapacity entries; a token is
// used once. Only the main thread touches it.
using CapturedElements = std::map<std::string, CapturedTarget>;
inline constexpr std::size_t registryCapacity = 4;

// The process-wide registry, empty at start. It lives until the process ends
// (never destroyed, so its elements outlive no part of the platform).
CapturedElements& capturedElements();

// Registering, step by step. Capture reads the input counters and the field
// snapshot between making the token and storing the record, so the steps are
// separate:
//     resetRegistryIfFull();
//     std::string token = newCaptureToken();
//     ... build the record: mouseCount(), keyCount(), FieldSnapshot::read ...
//     storeTarget(token, std::move(record));
// registerTarget does the same for a record that is already complete.

// Empties the registry when it holds registryCapacity or more entries: a
// fifth capture without a use in between drops the four earlier ones.
void resetRegistryIfFull();

// A fresh random UUID in upper-case canonical form (36 characters).
std::string newCaptureToken();

// Stores the record under the token, replacing any record already there.
void storeTarget(const std::string& token, CapturedTarget record);

// Empties a full registry, stores the record under a new token and answers it.
std::string registerTarget(CapturedTarget record);

// Removes the token's record and answers it; nothing when there is none.
std::optional<CapturedTarget> takeTarget(const std::string& token);

// The system-wide mouse-button presses so far (combined session state): the
// counters of left, right and other buttons, read in that order and summed
// with wrap-around at 2^32. Only differences between two readings mean
// anything.
std::uint32_t mouseCount();

// The system-wide key presses so far (combined session state), wrapping.
std::uint32_t keyCount();

}  // namespace bridge
