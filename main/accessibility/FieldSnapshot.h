// The state of an input field at capture time, so that a later delivery can
// tell whether the field still holds the same text with the same caret or
// selection. The text itself is not kept, only its SHA-256 digest.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/Platform.h"

namespace bridge {

// Longer texts (in UTF-8 bytes) are never hashed; such fields get no snapshot.
inline constexpr std::size_t fieldSnapshotByteLimit = 1'048'576;

struct FieldSnapshot {
    platform::Bytes valueDigest;           // SHA-256 of the `value` text's UTF-8 bytes (32 bytes from read)
    std::optional<platform::Range> range;  // `selectedTextRange`
    std::optional<platform::Marker> marker;  // `selectedTextMarkerRange`, for fields without ranges

    FieldSnapshot(platform::Bytes valueDigest, std::optional<platform::Range> range,
                  std::optional<platform::Marker> marker);

    // The field's snapshot, holding exactly one of range and marker. Nothing
    // when the element is not editable, its `value` is unreadable or not
    // text, the text is longer than fieldSnapshotByteLimit bytes, or it
    // reports neither a selected range nor (read only when there is no range)
    // a selected text-marker range; a value of another type counts as neither.
    static std::optional<FieldSnapshot> read(const platform::Element& element);

    // True when a fresh snapshot of the element has the same digest and the
    // same range, or, when either side lacks a range, both sides hold markers
    // that are the same marker. False when no fresh snapshot can be taken; a
    // snapshot with a range never matches one with only a marker.
    bool matches(const platform::Element& element) const;
};

// The SHA-256 digest of the bytes (32 bytes); nothing when the system's
// cryptography library cannot be loaded, and then no snapshot can be taken.
std::optional<platform::Bytes> sha256Digest(const void* data, std::size_t size);

}  // namespace bridge
