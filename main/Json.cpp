#include "Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Utf8.h"

namespace bridge {

namespace {

// The library stops at a NUL byte as if the input ended there, so "{}\0junk"
// would pass; and its own parser copes with any depth, but what callers do
// with a value afterwards may not. One pass settles both before it parses.
bool withinLimits(std::string_view bytes) {
    // Brackets count only outside strings, so {"a":"[["} reaches depth 1. The kinds of brackets
    // are not matched here; malformed input is left to the parser.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : bytes) {
        if (c == '\0') return false;
        if (inString) {
            // An escaped byte is skipped whatever it is. In "a\\" the second backslash is used up
            // this way, so the quote after it does end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // The depth is compared after counting, so exactly jsonDepthLimit open containers
                // pass and one more is refused.
                if (++depth > jsonDepthLimit) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket leaves the depth at zero; an unsigned count would wrap
                // to a huge value and refuse the next opening bracket.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

// Printable ASCII that needs no escape: copied in runs. A table, because the
// writer asks it of nearly every byte it writes.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    // The slash is left out because the writer escapes it as well. 0x7F counts as plain, since
    // JSON asks for no escape there.
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '/';
    return plain;
}();

// The parameter is unsigned so that bytes from 0x80 on index the upper half of the table and not a
// negative position.
bool isPlain(unsigned char c) { return plainBytes[c]; }

void appendEscape(std::string& out, unsigned char c) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    using namespace std::string_view_literals;
    switch (c) {
        case '"': out.append("\\\""sv); break;
        case '\\': out.append("\\\\"sv); break;
        case '/': out.append("\\/"sv); break;
        case '\b': out.append("\\b"sv); break;
        case '\f': out.append("\\f"sv); break;
        case '\n': out.append("\\n"sv); break;
        case '\r': out.append("\\r"sv); break;
        case '\t': out.append("\\t"sv); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// Copies unchanged stretches in one append and breaks them only where a byte needs work. For a/b
// the run "a" is written at the slash, then \/, and runStart moves to 2, so the last append adds
// "b". Each step must advance by at least one byte, or the loop would not end.
void appendText(std::string& out, std::string_view text) {
    out += '"';
    std::size_t runStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (isPlain(c)) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Step step = utf8Step(text, at);
            if (step.valid) {  // raw UTF-8 joins the run
                at += step.length;
                continue;
            }
            out.append(text.substr(runStart, at - runStart));
            out.append(replacementCharacter);
            at += step.length;
        } else {
            out.append(text.substr(runStart, at - runStart));
            appendEscape(out, c);
            ++at;
        }
        runStart = at;
    }
    out.append(text.substr(runStart));
    out += '"';
}

template <typename Number>
void appendNumber(std::string& out, Number number) {
    // The shortest form of a double takes at most 24 characters and a 64-bit integer at most 20,
    // so the conversion cannot fail here. A whole double such as 1.0 is written as 1 and reads
    // back as an integer.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, end);
}

// An array or object whose members are being written.
struct Frame {
    // The kind decides which of the fields below are in use. The iterators and pointers refer into
    // the value being written, which must stay alive and unchanged until the write ends.
    enum class Kind { array, object, repairedObject };
    Kind kind = Kind::array;
    bool first = true;
    Json::array_t::const_iterator element, elementEnd;
    Json::object_t::const_iterator member, memberEnd;
    // Objects with a key that needed repair: the written keys, sorted anew.
    std::vector<std::pair<std::string, const Json*>> repairedMembers;
    std::size_t nextRepaired = 0;
};

Frame objectFrame(const Json::object_t& object) {
    Frame frame;
    const bool keysValid =
        std::all_of(object.begin(), object.end(), [](const auto& member) { return isValidUtf8(member.first); });
    if (keysValid) {
        // The map orders its keys bytewise (unsigned), which for UTF-8 is code value order.
        frame.kind = Frame::Kind::object;
        frame.member = object.begin();
        frame.memberEnd = object.end();
        return frame;
    }
    frame.kind = Frame::Kind::repairedObject;
    frame.repairedMembers.reserve(object.size());
    // Repair can change where a key sorts, hence the new order. Two different keys can also become
    // equal; both are then written, and the stable sort keeps them in the map's order.
    for (const auto& [key, value] : object) frame.repairedMembers.emplace_back(repairedUtf8(key), &value);
    std::stable_sort(frame.repairedMembers.begin(), frame.repairedMembers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return frame;
}

// Writes a scalar whole, or the opening of a container and pushes its frame.
// False when the value has no JSON form.
bool openValue(std::string& out, std::vector<Frame>& stack, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return true;
        case Json::value_t::boolean:
            out += *value.get_ptr<const Json::boolean_t*>() ? "true" : "false";
            return true;
        case Json::value_t::string:
            appendText(out, *value.get_ptr<const Json::string_t*>());
            return true;
        case Json::value_t::number_integer:
            appendNumber(out, *value.get_ptr<const Json::number_integer_t*>());
            return true;
        case Json::value_t::number_unsigned:
            appendNumber(out, *value.get_ptr<const Json::number_unsigned_t*>());
            return true;
        case Json::value_t::number_float: {
            const double number = *value.get_ptr<const Json::number_float_t*>();
            // JSON has no NaN or infinity. The false travels up through writeJson, which drops the
            // text written so far.
            if (!std::isfinite(number)) return false;
            appendNumber(out, number);
            return true;
        }
        case Json::value_t::array: {
            const auto& array = *value.get_ptr<const Json::array_t*>();
            out += '[';
            Frame frame;
            frame.element = array.begin();
            frame.elementEnd = array.end();
            stack.push_back(std::move(frame));
            return true;
        }
        case Json::value_t::object:
            out += '{';
            stack.push_back(objectFrame(*value.get_ptr<const Json::object_t*>()));
            return true;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

}  // namespace

std::optional<Json> parseJson(std::string_view bytes) {
    if (!withinLimits(bytes)) return std::nullopt;
    try {
        // With exceptions off, a syntax error comes back as a discarded value, which the next
        // check turns into nothing.
        Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                                 /*ignore_comments=*/false);
        if (value.is_discarded()) return std::nullopt;
        return std::optional<Json>(std::move(value));
    } catch (...) {  // only running out of memory gets here
        return std::nullopt;
    }
}

std::optional<std::string> writeJson(const Json& value) {
    try {
        std::string out;
        out.reserve(256);
        std::vector<Frame> stack;
        if (!openValue(out, stack, value)) return std::nullopt;
        // A top-level scalar pushes no frame and skips this loop. For {"a":[1,2]} the stack grows
        // to two frames; the array's frame closes and pops first, and the object's frame then
        // finds no further member.
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Json* next = nullptr;
            switch (frame.kind) {
                case Frame::Kind::array:
                    if (frame.element == frame.elementEnd) {
                        out += ']';
                        stack.pop_back();
                        continue;
                    }
                    if (!frame.first) out += ',';
                    // The iterator moves on before the element is opened, because opening a
                    // container may reallocate the stack and leave the frame reference dangling.
                    next = &*frame.element++;
                    break;
                case Frame::Kind::object:
                    if (frame.member == frame.memberEnd) {
                        out += '}';
                        stack.pop_back();
                        continue;
                    }
                    if (!frame.first) out += ',';
                    appendText(out, frame.member->first);
                    out += ':';
                    next = &frame.member->second;
                    ++frame.member;
                    break;
                case Frame::Kind::repairedObject:
                    if (frame.nextRepaired == frame.repairedMembers.size()) {
                        out += '}';
                        stack.pop_back();
                        continue;
                    }
                    if (!frame.first) out += ',';
                    appendText(out, frame.repairedMembers[frame.nextRepaired].first);
                    out += ':';
                    next = frame.repairedMembers[frame.nextRepaired].second;
                    ++frame.nextRepaired;
                    break;
            }
            frame.first = false;
            // May push a frame; `frame` is not used past this point.
            if (!openValue(out, stack, *next)) return std::nullopt;
        }
        return out;
    } catch (...) {  // only running out of memory gets here
        return std::nullopt;
    }
}

Json errorAnswer(std::string_view message) { return {{"error", message}}; }

}  // namespace bridge
