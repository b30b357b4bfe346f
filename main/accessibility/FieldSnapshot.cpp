#include "accessibility/FieldSnapshot.h"

#include <string>
#include <utility>
#include <variant>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "accessibility/Editable.h"
#include "accessibility/ElementAccess.h"

namespace bridge {

FieldSnapshot::FieldSnapshot(platform::Bytes valueDigest, std::optional<platform::Range> range,
                             std::optional<platform::Marker> marker)
    : valueDigest(std::move(valueDigest)), range(std::move(range)), marker(std::move(marker)) {}

std::optional<FieldSnapshot> FieldSnapshot::read(const platform::Element& element) {
    if (!isEditable(element)) return std::nullopt;

    // The text is hashed where the read put it: a field may hold a megabyte.
    auto value = attribute(element, platform::Attribute::value);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text) return std::nullopt;
    if (text->size() > fieldSnapshotByteLimit) return std::nullopt;

    std::optional<platform::Marker> marker;
    auto range = rangeAttribute(element, platform::Attribute::selectedTextRange);
    if (!range) {
        // Web views report their selection only as an opaque marker range. A
        // value of another type is no marker: comparing it later would mean
        // nothing.
        marker = markerAttribute(element, platform::Attribute::selectedTextMarkerRange);
        if (!marker) return std::nullopt;
    }

    return FieldSnapshot(sha256Digest(text->data(), text->size()), range, std::move(marker));
}

bool FieldSnapshot::matches(const platform::Element& element) const {
    auto fresh = read(element);
    if (!fresh) return false;
    if (fresh->valueDigest != valueDigest) return false;
    if (range && fresh->range) return *range == *fresh->range;
    return marker && fresh->marker && platform::sameMarker(*marker, *fresh->marker);
}

platform::Bytes sha256Digest(const void* data, std::size_t size) {
    // Looked up once and kept: looking the algorithm up on every call took
    // longer than hashing a field's text. Never released, as it is needed
    // until the process ends.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    platform::Bytes digest(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    if (algorithm == nullptr || EVP_Digest(data, size, digest.data(), &length, algorithm, nullptr) != 1)
        SHA256(static_cast<const unsigned char*>(data), size, digest.data());
    return digest;
}

}  // namespace bridge
