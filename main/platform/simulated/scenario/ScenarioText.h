// Text and byte forms a scenario uses: UTF-16 units for field selections and
// keys, hexadecimal and base64 for clipboard data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clipboard.h"

namespace bridge::sim::scenario {

// UTF-8 to UTF-16 and back. Bad sequences and unpaired surrogates become
// U+FFFD, so that no text can stop a scenario from loading or reporting.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

bool isValidUtf8(std::string_view bytes);

// The bytes of a hexadecimal text (two digits a byte, either case), or nothing.
std::optional<platform::Bytes> decodeHex(std::string_view text);
// The bytes of a base64 text (standard alphabet, padded), or nothing.
std::optional<platform::Bytes> decodeBase64(std::string_view text);
// Lower-case hexadecimal, two digits a byte.
std::string encodeHex(const platform::Bytes& bytes);

}  // namespace bridge::sim::scenario
