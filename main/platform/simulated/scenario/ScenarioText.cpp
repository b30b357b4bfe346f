/*
 * Converts text between UTF-8 and UTF-16, and bytes to and from hexadecimal and base64 text.
 * toUtf16 and isValidUtf8 both step through their input by the length decodeUtf8 returns, so they
 * agree on which sequences are bad. The text conversions put a replacement character for what they
 * cannot carry over and go on, while the hexadecimal and base64 decoders give nothing at the first
 * fault. No state is kept between calls.
 */
#include "platform/simulated/scenario/ScenarioText.h"

#include <cstdint>

namespace bridge::sim::scenario {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point starting at `at` and the number of bytes it takes; a bad
// sequence gives the replacement character for its first byte only.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t at) {
    // Read as unsigned, because a plain char may be signed and a byte from 0x80 up would then
    // compare as negative.
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t need = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; 0xF5 and
    // above would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {replacement, 1};
    }
    // at + need is the index of the sequence's last byte, so a two-byte lead at the very end of
    // the text is refused here, before the loop reads past it.
    if (at + need >= text.size()) return {replacement, 1};
    for (std::size_t i = 1; i <= need; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {replacement, 1};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
    // minimum 0x800, and ED A0 80 decodes to the surrogate 0xD800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {replacement, 1};
    return {code, need + 1};
}

int hexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The padding sign is no digit, so decodeBase64 refuses one that stands before the final padding.
int base64Digit(char digit) {
    if (digit >= 'A' && digit <= 'Z') return digit - 'A';
    if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
    if (digit >= '0' && digit <= '9') return digit - '0' + 52;
    if (digit == '+') return 62;
    if (digit == '/') return 63;
    return -1;
}

}  // namespace

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto [code, length] = decodeUtf8(text, at);
        at += length;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        bool leading = code >= 0xD800 && code <= 0xDBFF;
        if (leading && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The trailing half is used up with its leading half; visited again, it would count as
            // unpaired and add a replacement character.
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = replacement;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto [code, length] = decodeUtf8(bytes, at);
        if (code == replacement && length == 1) return false;  // a written U+FFFD takes three bytes
        at += length;
    }
    return true;
}

std::optional<platform::Bytes> decodeHex(std::string_view text) {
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
    // An empty text passes and gives an empty byte list, which differs from giving nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two signs count as padding; a third stays among the digits and is refused there.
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
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            digits = 0;
        }
    }
    // With a length divisible by four, padding of two leaves two digits and padding of one leaves
    // three; a single digit cannot remain. "QQ==" leaves 0x410, twelve bits, and dropping the low
    // four gives 0x41.
    if (digits == 2) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (digits == 3) {
        // Three digits hold eighteen bits: two whole bytes above two spare bits.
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
