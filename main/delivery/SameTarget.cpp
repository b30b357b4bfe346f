#include "delivery/SameTarget.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <utf8proc.h>

#include "wire/Members.h"
#include "wire/Utf8.h"

namespace bridge {

namespace {

// The canonical decomposition (NFD) of a text, or nothing when it is not
// valid UTF-8 or the decomposition cannot be made. The length is passed, so
// a NUL inside the text is a character like any other.
std::optional<std::string> canonicalDecomposition(std::string_view text) {
    utf8proc_uint8_t* decomposed = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &decomposed,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    if (length < 0) {
        std::free(decomposed);
        return std::nullopt;
    }
    std::optional<std::string> result;
    try {
        result.emplace(reinterpret_cast<const char*>(decomposed), static_cast<std::size_t>(length));
    } catch (...) {
        result.reset();
    }
    std::free(decomposed);
    return result;
}

bool isAscii(std::string_view text) {
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) >= 0x80) return false;
    return true;
}

bool hasMembers(const Json& description) { return description.is_object() && !description.empty(); }

}  // namespace

bool sameText(std::string_view first, std::string_view second) {
    if (first == second) return true;
    if (!isValidUtf8(first) || !isValidUtf8(second)) return sameText(repairedUtf8(first), repairedUtf8(second));
    // ASCII has no other canonical form.
    if (isAscii(first) && isAscii(second)) return false;
    const auto firstDecomposed = canonicalDecomposition(first);
    const auto secondDecomposed = canonicalDecomposition(second);
    if (!firstDecomposed || !secondDecomposed) return false;
    return *firstDecomposed == *secondDecomposed;
}

bool sameTarget(const Json& first, const Json& second) {
    if (!hasMembers(first)) return false;
    const auto firstPid = integerMember(first, "pid");
    if (!firstPid) return false;
    if (!hasMembers(second)) return false;
    const auto secondPid = integerMember(second, "pid");
    if (!secondPid) return false;
    if (*firstPid != *secondPid) return false;

    const auto firstRole = textMember(first, "role");
    if (!firstRole || firstRole->empty()) return false;
    const auto secondRole = textMember(second, "role");
    if (!secondRole || !sameText(*firstRole, *secondRole)) return false;

    // Absent and 0 differ here: a field that reports no selection is not one
    // with the caret at the start.
    if (integerMember(first, "offset") != integerMember(second, "offset")) return false;
    if (integerMember(first, "length") != integerMember(second, "length")) return false;

    if (!sameText(textMember(first, "identifier").value_or(""), textMember(second, "identifier").value_or("")))
        return false;
    return integerMember(first, "window").value_or(0) == integerMember(second, "window").value_or(0);
}

}  // namespace bridge
