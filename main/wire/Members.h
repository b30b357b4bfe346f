// Reading request members. A member of the wrong type is exactly a missing one.
//
// Each reader answers nothing (or a null pointer) when `object` is not an
// object, when it has no member `key`, or when the member has another type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Json.h"

namespace bridge {

// A JSON string.
std::optional<std::string> textMember(const Json& object, std::string_view key);

// The same text where it stands, valid as long as `object` is: for a text
// that may be long and is only passed on.
std::optional<std::string_view> textMemberView(const Json& object, std::string_view key);

// A JSON number with an integral value that fits in 64 bits signed, however it
// is spelled: 5, 5.0, 1e2 and -0 (as 0) are integers. A number with a fraction
// (5.5), one beyond the signed 64-bit range (9223372036854775808,
// -9223372036854775809, 1e19) and true or false are not. A number written with
// a fraction or an exponent is read as a double first, so it must lie strictly
// between -2^63 and 2^63 (-9.223372036854775808e18 is not taken, as that
// double also stands for numbers beyond the range).
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);

// A JSON number with an integral value however large it is (1e19 and
// 18446744073709551616 are integers too), clamped to 0..4294967295: a count
// of presses, which the 32-bit counters can hold. A fraction, true or false
// are not.
std::optional<std::uint32_t> clampedCountMember(const Json& object, std::string_view key);

// An integer member (as integerMember reads it) that is a process id: from 1
// up to the largest signed 32-bit value. One beyond it names no process,
// rather than the one its lower 32 bits would name; 0 and negative numbers
// name none either (to the system they stand for groups of processes).
std::optional<std::int32_t> processIdMember(const Json& object, std::string_view key);

// true or false. Numbers, 0 and 1 included, are not booleans.
std::optional<bool> booleanMember(const Json& object, std::string_view key);

// A JSON object; the pointer stays valid as long as `object` does.
const Json* objectMember(const Json& object, std::string_view key);

}  // namespace bridge
