// The wire format: strict JSON in, the bridge's own compact sorted JSON out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// Request and answer values. Objects keep their keys in byte order, which for
// UTF-8 is the order of code values.
using Json = nlohmann::json;

// Parses one JSON text (RFC 8259, nothing before or after it but white space).
// Nothing for anything the RFC rejects: invalid UTF-8, lone surrogate escapes,
// NUL bytes, trailing content, numbers too large for a double.
std::optional<Json> parseJson(std::string_view bytes);

// Writes a value compactly: no white space, keys sorted by code value at every
// level, non-ASCII as raw UTF-8, "/" as "\/", control characters escaped.
// Text that is not valid UTF-8 has each bad sequence replaced with U+FFFD.
// Nothing when the value cannot be written (a number that is not finite).
std::optional<std::string> writeJson(const Json& value);

}  // namespace bridge
