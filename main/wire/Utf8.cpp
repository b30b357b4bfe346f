#include "Utf8.h"

namespace bridge {

namespace {

bool isLeadingSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailingSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t code) {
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

}  // namespace

char32_t codePoint(std::string_view text, std::size_t at, const Utf8Step& step) {
    if (!step.valid) return replacementCodePoint;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (step.length == 1) return lead;
    // The lead carries 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes, each
    // continuation byte 6 more.
    char32_t code = lead & (0x7Fu >> step.length);
    for (std::size_t offset = 1; offset < step.length; ++offset)
        code = (code << 6) | (static_cast<unsigned char>(text[at + offset]) & 0x3Fu);
    return code;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Step step = utf8Step(text, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

std::string repairedUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8Step(text, at);
        if (step.valid) {
            repaired.append(text.substr(at, step.length));
        } else {
            repaired.append(replacementCharacter);
        }
        at += step.length;
    }
    return repaired;
}

std::u16string utf16(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // ASCII, most of most texts, is widened a run at a time.
        std::size_t runEnd = at;
        while (runEnd < text.size() && static_cast<unsigned char>(text[runEnd]) < 0x80) ++runEnd;
        if (runEnd > at) {
            units.append(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(runEnd));
            at = runEnd;
            continue;
        }
        const Utf8Step step = utf8Step(text, at);
        char32_t code = codePoint(text, at, step);
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        at += step.length;
    }
    return units;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t runEnd = i;
        while (runEnd < text.size() && text[runEnd] < 0x80) ++runEnd;
        if (runEnd > i) {
            out.append(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(runEnd));
            i = runEnd - 1;
            continue;
        }
        char32_t code = text[i];
        if (isLeadingSurrogate(code) && i + 1 < text.size() && isTrailingSurrogate(text[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isLeadingSurrogate(code) || isTrailingSurrogate(code)) {
            code = replacementCodePoint;
        }
        appendUtf8(out, code);
    }
    return out;
}

}  // namespace bridge
