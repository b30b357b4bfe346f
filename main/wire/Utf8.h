// UTF-8 text as the bridge reads it, whoever wrote it: the wire writer, the
// desktops' text conversion and the scenario loader all decode through here,
// so the same bytes become the same characters everywhere.
//
// Ill-formed UTF-8 is never fatal: each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, the substitution the Unicode standard
// recommends. A maximal subpart is the longest prefix of a well-formed
// sequence that the bytes begin with, or a single byte when no well-formed
// sequence begins with it; so E0 80 80 (an overlong form) is three U+FFFD,
// and E2 82 (a character cut short) is one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr char32_t replacementCodePoint = 0xFFFD;
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One step through UTF-8 text: a well-formed character, or the maximal subpart
// of an ill-formed sequence (at least one byte), which stands for one U+FFFD.
struct Utf8Step {
    std::size_t length = 1;
    bool valid = false;
};

// How many bytes from `at` on, at most `limit`, are ASCII: read eight at a
// time while every one of them is.
inline std::size_t asciiRun(std::string_view text, std::size_t at, std::size_t limit) {
    const std::size_t end = at + std::min(limit, text.size() - at);
    std::size_t next = at;
    for (; next + 8 <= end; next += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + next, sizeof word);
        if (word & 0x8080808080808080u) break;
    }
    while (next < end && static_cast<unsigned char>(text[next]) < 0x80) ++next;
    return next - at;
}

// The step that begins at byte `at` (which must be inside the text).
// Follows the table of well-formed byte sequences: the second byte's range
// depends on the lead byte, which rules out overlong forms, surrogates
// (ED A0..BF) and anything above U+10FFFF (F4 90.. and F5..FF).
// Inline: the writer takes this step for every non-ASCII character it writes.
inline Utf8Step utf8Step(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(text[at + offset]); };
    const unsigned lead = byte(0);
    std::size_t continuations = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return {1, true};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead == 0xE0) {
        continuations = 2;
        low = 0xA0;
    } else if (lead == 0xED) {
        continuations = 2;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuations = 2;
    } else if (lead == 0xF0) {
        continuations = 3;
        low = 0x90;
    } else if (lead == 0xF4) {
        continuations = 3;
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuations = 3;
    } else {
        return {1, false};  // a continuation byte without a lead, C0, C1, F5..FF
    }
    for (std::size_t offset = 1; offset <= continuations; ++offset) {
        if (at + offset >= text.size()) return {offset, false};
        const unsigned next = byte(offset);
        if (next < low || next > high) return {offset, false};
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true};
}

// The code point of the step at `at`: the character a valid step spells, or
// U+FFFD for an ill-formed one.
char32_t codePoint(std::string_view text, std::size_t at, const Utf8Step& step);

// True when the text is well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// The text with each maximal subpart of an ill-formed sequence replaced by
// U+FFFD; well-formed text comes back as it is.
std::string repairedUtf8(std::string_view text);

// UTF-16 units of UTF-8 text, ill-formed parts each as one U+FFFD (exactly the
// characters `repairedUtf8` keeps).
std::u16string utf16(std::string_view text);

// UTF-8 of UTF-16 units; a surrogate without its partner becomes U+FFFD.
std::string utf8(std::u16string_view text);

}  // namespace bridge
