#include "accessibility/FieldSnapshot.h"

#include <string>
#include <utility>
#include <variant>

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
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

    auto digest = sha256Digest(text->data(), text->size());
    if (!digest) return std::nullopt;
    return FieldSnapshot(std::move(*digest), range, std::move(marker));
}

bool FieldSnapshot::matches(const platform::Element& element) const {
    auto fresh = read(element);
    if (!fresh) return false;
    if (fresh->valueDigest != valueDigest) return false;
    if (range && fresh->range) return *range == *fresh->range;
    return marker && fresh->marker && platform::sameMarker(*marker, *fresh->marker);
}

namespace {

#define BRIDGE_NUMBER_TEXT(number) #number
#define BRIDGE_LIBCRYPTO(version) "libcrypto.so." BRIDGE_NUMBER_TEXT(version)

// OpenSSL's SHA-256, loaded when the first digest is made and kept, its
// algorithm looked up once (looking it up on every call took longer than
// hashing a field's text). The library is bound whole as it loads, which was
// a third of the Linux bridge's start, and a bridge that only shows a file
// panel or copies a text never hashes. Never unloaded: the algorithm is
// needed until the process ends.
struct Sha256 {
    decltype(&EVP_Digest) digest = nullptr;
    EVP_MD* algorithm = nullptr;
};

const Sha256& sha256() {
    static const Sha256 loaded = [] {
        Sha256 found;
        void* library = ::dlopen(BRIDGE_LIBCRYPTO(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (!library) return found;
        const auto fetch = reinterpret_cast<decltype(&EVP_MD_fetch)>(::dlsym(library, "EVP_MD_fetch"));
        found.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(library, "EVP_Digest"));
        if (fetch) found.algorithm = fetch(nullptr, "SHA256", nullptr);
        return found;
    }();
    return loaded;
}

}  // namespace

std::optional<platform::Bytes> sha256Digest(const void* data, std::size_t size) {
    const Sha256& sha = sha256();
    if (!sha.digest || !sha.algorithm) return std::nullopt;
    platform::Bytes digest(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    if (sha.digest(data, size, digest.data(), &length, sha.algorithm, nullptr) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace bridge
