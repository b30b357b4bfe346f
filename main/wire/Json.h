// The wire format: strict JSON in, the bridge's own compact sorted JSON out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// Request and answer values. Objects keep their keys in byte order, which for
// UTF-8 is the order of code values.
using Json = nlohmann::json;

// The deepest nesting of arrays and objects a request may have. Every request
// the host sends is a few levels deep; the bound keeps copies and comparisons
// of request values (which recurse) far away from the end of the stack.
inline constexpr std::size_t jsonDepthLimit = 512;

// Parses one JSON text (RFC 8259, nothing before or after it but white space).
// Any value may stand at the top level; only the caller decides that a request
// must be an object.
// Nothing for anything the RFC rejects: invalid UTF-8, lone surrogate escapes,
// NUL bytes (raw; the escape \u0000 inside a string is text like any other),
// trailing content, numbers too large for a double (1e400), and also for
// nesting deeper than jsonDepthLimit.
// A UTF-8 byte-order mark before the text is ignored, as the RFC allows a
// reader to do; a mark anywhere else is an error.
// An object with a key given twice keeps the value given last.
// Integers are kept exactly when they fit in 64 bits (signed, or unsigned when
// not negative); larger ones become doubles. Never throws.
// Most requests are read by a fast reader that is trusted only where it is
// sure; parseJsonGenerally is the general reader alone, and the two answer
// the same for every text.
std::optional<Json> parseJson(std::string_view bytes);
std::optional<Json> parseJsonGenerally(std::string_view bytes);

// The fast reader keeps the room a long text needed, so that long texts that
// follow each other are read without new memory; this gives it back.
void releaseReaderRoom();

// Writes a value compactly: no white space, keys sorted by code value at every
// level, non-ASCII as raw UTF-8, "/" as "\/", '"' and '\' escaped, control
// characters escaped (\b \f \n \r \t, the others as \u00xx); DEL stays raw.
// Text that is not valid UTF-8 (keys included) has each maximal invalid
// subsequence replaced with U+FFFD; overlong forms, surrogates and code points
// above U+10FFFF are invalid. Integers are written as integers, doubles in
// their shortest form that reads back to the same double.
// Nothing when the value cannot be written: a number that is not finite, or a
// value that has no JSON form (binary data, a discarded value).
// Keys that differ only in their invalid bytes can become equal once
// replaced; all of them are written, in the order of their original bytes.
// Works without recursion, so any depth can be written. Never throws.
std::optional<std::string> writeJson(const Json& value);

// Appends what writeJson writes to `out`; false, with `out` as it was, where
// writeJson answers nothing.
bool appendJson(std::string& out, const Json& value);

// A failure answer: an object whose only member is "error".
Json errorAnswer(std::string_view message);

}  // namespace bridge
