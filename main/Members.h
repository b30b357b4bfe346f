// Reading request members. A member of the wrong type is exactly a missing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Json.h"

namespace bridge {

// A JSON string.
std::optional<std::string> textMember(const Json& object, std::string_view key);

// A JSON number with an integral value that fits in 64 bits signed.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);

// true or false.
std::optional<bool> booleanMember(const Json& object, std::string_view key);

// A JSON object; the pointer stays valid as long as `object` does.
const Json* objectMember(const Json& object, std::string_view key);

}  // namespace bridge
