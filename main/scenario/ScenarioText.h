// Byte forms a scenario uses: hexadecimal and base64 for clipboard data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clipboard.h"

namespace bridge::sim::scenario {

// The bytes of a hexadecimal text (two digits a byte, either case), or nothing.
std::optional<platform::Bytes> decodeHex(std::string_view text);
// The bytes of a base64 text (standard alphabet, padded), or nothing.
std::optional<platform::Bytes> decodeBase64(std::string_view text);
// Lower-case hexadecimal, two digits a byte.
std::string encodeHex(const platform::Bytes& bytes);

}  // namespace bridge::sim::scenario
