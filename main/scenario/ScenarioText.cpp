/*
 * Converts between text and bytes strictly: one character outside the alphabet, white space
 * included, or a wrong length refuses the whole text, so no partial result gets out. The digit
 * helpers answer -1 for a bad character, which both decoders check before using the value. An
 * empty text decodes to zero bytes, not to a refusal.
 */
#include "scenario/ScenarioText.h"

#include <cstdint>

namespace bridge::sim::scenario {

namespace {

int hexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

int base64Digit(char digit) {
    if (digit >= 'A' && digit <= 'Z') return digit - 'A';
    if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
    if (digit >= '0' && digit <= '9') return digit - '0' + 52;
    if (digit == '+') return 62;
    if (digit == '/') return 63;
    return -1;
}

}  // namespace

std::optional<platform::Bytes> decodeHex(std::string_view text) {
    // An even length also keeps text[i + 1] below in range.
    if (text.size() % 2 != 0) return std::nullopt;
    platform::Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<platform::Bytes> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' count as padding; a third stays among the digits, where base64Digit refuses
    // it.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    platform::Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        int value = base64Digit(text[i]);
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++digits == 4) {
            // Each cast keeps the low eight bits: "TWFu" gathers 0x4D616E and gives 0x4D, 0x61,
            // 0x6E.
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            digits = 0;
        }
    }
    // One digit can't be left over, as the length is a multiple of four less at most two. Two
    // digits hold 12 bits, so the shift drops four: "TQ==" gives 1232 >> 4 = 0x4D.
    if (digits == 2) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (digits == 3) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

std::string encodeHex(const platform::Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

}  // namespace bridge::sim::scenario
