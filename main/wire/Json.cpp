#include "Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "Utf8.h"

namespace bridge {

namespace {

// The library stops at a NUL byte as if the input ended there, so "{}\0junk"
// would pass; and its own parser copes with any depth, but what callers do
// with a value afterwards may not. One pass settles both before it parses.
bool withinLimits(std::string_view bytes) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : bytes) {
        if (c == '\0') return false;
        if (inString) {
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
                if (++depth > jsonDepthLimit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

// The fast reader: simdjson's document reader, which checks strictly (UTF-8,
// escapes, surrogates, control characters, nesting) at many bytes a step.
// It is trusted only with what it is sure of; for anything else the general
// reader decides, so the two can never disagree on what a request says:
// - a text it rejects, for any reason (a byte-order mark among them);
// - a number with a fraction or an exponent, or an integer beyond 64 bits:
//   the general reader's doubles are the reference; and -0;
// - an object with a key given twice, where the value given last must win;
// - a text longer than fastReaderByteLimit: its room, some 14 bytes of
//   address space for every byte read, may not be had where the general
//   reader still fits.
constexpr std::size_t fastReaderByteLimit = 64u << 20;

// The room the reader keeps for good; what a longer text needed is kept while
// long texts follow each other, and given back by releaseReaderRoom.
constexpr std::size_t fastReaderRetainedBytes = 64u << 10;

// A value of the document, and where its copy goes.
struct PendingValue {
    simdjson::dom::element source;
    Json* into;
};

struct FastReader {
    simdjson::dom::parser parser{fastReaderByteLimit};
    bool ready = false;  // its nesting bound is set
    // The values still to copy, kept from text to text: most requests are
    // read without a new allocation for it.
    std::vector<PendingValue> queue;
};

FastReader& fastReader() {
    static FastReader reader;
    return reader;
}

// A reader with room for short texts and the nesting bound of every
// request. Without the bound it would take texts nested deeper.
void prepare(FastReader& reader) {
    reader.parser = simdjson::dom::parser{fastReaderByteLimit};
    reader.ready = reader.parser.allocate(fastReaderRetainedBytes, jsonDepthLimit) == simdjson::SUCCESS;
}

// The copy of one document into a request value.
struct DocumentCopy {
    std::string_view bytes;  // the text the document was read from
    std::vector<PendingValue>& queue;
    std::optional<bool> negativeZero;  // whether the text may hold -0, once asked
};

// The general reader keeps "-0" as a signed integer and "0" as an unsigned
// one, where the fast reader reads both as 0. A "-0" that a digit follows is
// text (a date's "-01"): no number starts with 0 and goes on.
bool mayHoldNegativeZero(std::string_view bytes) {
    for (std::size_t at = bytes.find("-0"); at != std::string_view::npos; at = bytes.find("-0", at + 1))
        if (at + 2 == bytes.size() || bytes[at + 2] < '0' || bytes[at + 2] > '9') return true;
    return false;
}

// Copies one value; arrays and objects get their members' places, which are
// queued to be filled (places in a vector sized once and in a map do not move).
// False where the fast reader is not sure.
bool copyValue(const PendingValue& value, DocumentCopy& copy) {
    using simdjson::dom::element_type;
    Json& into = *value.into;
    switch (value.source.type()) {
        case element_type::OBJECT: {
            simdjson::dom::object object;
            if (value.source.get(object) != simdjson::SUCCESS) return false;
            into = Json::object();
            auto& members = *into.get_ptr<Json::object_t*>();
            for (const auto field : object) {
                const auto [place, added] = members.try_emplace(std::string(field.key));
                if (!added) return false;
                copy.queue.push_back({field.value, &place->second});
            }
            return true;
        }
        case element_type::ARRAY: {
            simdjson::dom::array array;
            if (value.source.get(array) != simdjson::SUCCESS) return false;
            into = Json::array();
            auto& elements = *into.get_ptr<Json::array_t*>();
            elements.resize(array.size());
            std::size_t index = 0;
            for (const auto element : array) copy.queue.push_back({element, &elements[index++]});
            return true;
        }
        case element_type::STRING:
            into = Json::string_t(value.source.get_string().value_unsafe());
            return true;
        case element_type::INT64: {
            const std::int64_t number = value.source.get_int64().value_unsafe();
            if (number < 0) {
                into = static_cast<Json::number_integer_t>(number);
                return true;
            }
            // Asked once per text: a text of many zeros would be searched once for each.
            if (number == 0) {
                if (!copy.negativeZero) copy.negativeZero = mayHoldNegativeZero(copy.bytes);
                if (*copy.negativeZero) return false;
            }
            into = static_cast<Json::number_unsigned_t>(number);
            return true;
        }
        case element_type::UINT64:
            into = static_cast<Json::number_unsigned_t>(value.source.get_uint64().value_unsafe());
            return true;
        case element_type::BOOL:
            into = value.source.get_bool().value_unsafe();
            return true;
        case element_type::NULL_VALUE:
            into = nullptr;
            return true;
        case element_type::DOUBLE:
            return false;
    }
    return false;
}

// The value when the fast reader is sure of it. Walks the document with a
// queue rather than by recursion, though the reader bounds its nesting.
std::optional<Json> readFast(std::string_view bytes) {
    FastReader& reader = fastReader();
    if (!reader.ready) prepare(reader);
    if (!reader.ready || bytes.size() > fastReaderByteLimit) return std::nullopt;
    const auto document = reader.parser.parse(bytes.data(), bytes.size());
    std::optional<Json> value;
    if (document.error() == simdjson::SUCCESS) {
        value.emplace();
        reader.queue.clear();
        reader.queue.push_back({document.value_unsafe(), &*value});
        DocumentCopy copy{bytes, reader.queue, std::nullopt};
        while (!copy.queue.empty()) {
            const PendingValue next = copy.queue.back();
            copy.queue.pop_back();
            if (!copyValue(next, copy)) {
                value.reset();
                break;
            }
        }
    }
    // A failed allocation may have left the reader without room or bound.
    if (reader.parser.max_depth() != jsonDepthLimit) prepare(reader);
    return value;
}

std::optional<Json> readGenerally(std::string_view bytes) {
    if (!withinLimits(bytes)) return std::nullopt;
    try {
        Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                                 /*ignore_comments=*/false);
        if (value.is_discarded()) return std::nullopt;
        return std::optional<Json>(std::move(value));
    } catch (...) {  // only running out of memory gets here
        return std::nullopt;
    }
}

// Printable ASCII that needs no escape: copied in runs. A table, because the
// writer asks it of nearly every byte it writes.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '/';
    return plain;
}();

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
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, end);
}

// An array or object whose members are being written.
struct Frame {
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
    try {
        if (std::optional<Json> value = readFast(bytes)) return value;
    } catch (...) {  // only running out of memory gets here; the general reader may still fit
    }
    return readGenerally(bytes);
}

std::optional<Json> parseJsonGenerally(std::string_view bytes) { return readGenerally(bytes); }

void releaseReaderRoom() {
    FastReader& reader = fastReader();
    if (reader.ready && reader.parser.capacity() > fastReaderRetainedBytes) prepare(reader);
    if (reader.queue.capacity() > fastReaderRetainedBytes / sizeof(PendingValue)) {
        std::vector<PendingValue> none;
        reader.queue.swap(none);
    }
}

bool appendJson(std::string& out, const Json& value) {
    const std::size_t before = out.size();
    // Kept from value to value, one for each thread: most answers are
    // written without a new allocation for it. What a deep value needed is
    // not kept past the next.
    thread_local std::vector<Frame> stack;
    if (stack.capacity() > 64) std::vector<Frame>().swap(stack);
    stack.clear();
    try {
        if (!openValue(out, stack, value)) {
            out.resize(before);
            return false;
        }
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
            if (!openValue(out, stack, *next)) {
                out.resize(before);
                return false;
            }
        }
        return true;
    } catch (...) {  // only running out of memory gets here
        out.resize(before);
        return false;
    }
}

std::optional<std::string> writeJson(const Json& value) {
    try {
        std::string out;
        out.reserve(256);
        if (!appendJson(out, value)) return std::nullopt;
        return out;
    } catch (...) {  // only running out of memory gets here
        return std::nullopt;
    }
}

Json errorAnswer(std::string_view message) { return {{"error", message}}; }

}  // namespace bridge
