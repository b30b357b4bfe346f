#include "scenario/ScenarioReading.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace bridge::sim::scenario {

namespace {

bool isFiniteNumber(const Json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// An integer literal that fits in 64 bits signed.
std::optional<std::int64_t> integerOf(const Json& value) {
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The array's numbers, when it holds exactly `count` finite numbers.
template <std::size_t count>
std::optional<std::array<double, count>> numbersOf(const Json& value) {
    if (!value.is_array() || value.size() != count) return std::nullopt;
    std::array<double, count> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        if (!isFiniteNumber(value[i])) return std::nullopt;
        numbers[i] = value[i].get<double>();
    }
    return numbers;
}

// One character of a text copied into a message: control characters as JSON
// escapes, and with `quotes` also the double quote and the backslash.
void appendEscaped(std::string& out, char character, bool quotes) {
    auto byte = static_cast<unsigned char>(character);
    if (quotes && (character == '"' || character == '\\')) {
        out += '\\';
        out += character;
        return;
    }
    if (byte >= 0x20) {
        out += character;
        return;
    }
    switch (character) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

struct NamedCode {
    std::string_view name;
    platform::AXError code;
};

constexpr NamedCode namedCodes[] = {
    {"success", platform::axSuccess},
    {"failure", platform::axFailure},
    {"illegal_argument", platform::axIllegalArgument},
    {"invalid_element", platform::axInvalidUIElement},
    {"cannot_complete", platform::axCannotComplete},
    {"attribute_unsupported", platform::axAttributeUnsupported},
    {"action_unsupported", platform::axActionUnsupported},
    {"not_implemented", platform::axNotImplemented},
    {"api_disabled", platform::axAPIDisabled},
    {"no_value", platform::axNoValue},
};

}  // namespace

std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char character : text) appendEscaped(out, character, false);
    return out;
}

std::string inQuotes(std::string_view text) {
    std::string out = "\"";
    for (char character : text) appendEscaped(out, character, true);
    return out + "\"";
}

std::string memberPath(const std::string& path, std::string_view key) {
    if (path.empty()) return withoutControls(key);
    return path + "." + withoutControls(key);
}

std::string itemPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

std::string fault(const std::string& path, const std::string& message) {
    if (path.empty()) return message;
    return path + ": " + message;
}

std::string mustBe(const Place& place, std::string_view key, std::string_view what) {
    return fault(place.path, inQuotes(key) + " must be " + std::string(what));
}

Problem expectObject(const Json& value, const std::string& path) {
    if (value.is_object()) return std::nullopt;
    if (path.empty()) return std::string("the scenario must be a JSON object");
    return path + " must be an object";
}

Problem onlyKeys(const Place& place, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : place.object.items()) {
        if (key == "comment") {
            if (!value.is_string()) return mustBe(place, "comment", "a text");
            continue;
        }
        bool known = false;
        for (std::string_view name : allowed) known = known || key == name;
        if (!known) return fault(place.path, "unknown key " + inQuotes(key));
    }
    return std::nullopt;
}

const Json* member(const Place& place, std::string_view key) {
    auto found = place.object.find(key);
    if (found == place.object.end()) return nullptr;
    return &*found;
}

bool has(const Place& place, std::string_view key) {
    return member(place, key) != nullptr;
}

Problem required(const Place& place, std::string_view key) {
    if (has(place, key)) return std::nullopt;
    return fault(place.path, inQuotes(key) + " is missing");
}

Problem readText(const Place& place, std::string_view key, std::string& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return mustBe(place, key, "a text");
    out = value->get<std::string>();
    return std::nullopt;
}

Problem readTextOrNull(const Place& place, std::string_view key, std::optional<std::string>& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (value->is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (!value->is_string()) return mustBe(place, key, "a text or null");
    out = value->get<std::string>();
    return std::nullopt;
}

Problem readBoolean(const Place& place, std::string_view key, bool& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) return mustBe(place, key, "true or false");
    out = value->get<bool>();
    return std::nullopt;
}

Problem readSeconds(const Place& place, std::string_view key, double& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (!isFiniteNumber(*value) || value->get<double>() < 0)
        return mustBe(place, key, "a number of seconds, not negative");
    out = value->get<double>();
    return std::nullopt;
}

Problem readNumber(const Place& place, std::string_view key, double& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (!isFiniteNumber(*value)) return mustBe(place, key, "a number");
    out = value->get<double>();
    return std::nullopt;
}

Problem readInteger(const Place& place, std::string_view key, std::int64_t& out, std::int64_t minimum,
                    std::int64_t maximum) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    auto integer = integerOf(*value);
    if (!integer || *integer < minimum || *integer > maximum)
        return mustBe(place, key, "an integer from " + std::to_string(minimum) + " to " + std::to_string(maximum));
    out = *integer;
    return std::nullopt;
}

Problem readPid(const Place& place, std::string_view key, platform::ProcessId& out) {
    std::int64_t pid = out;
    if (auto problem = readInteger(place, key, pid, 1, std::numeric_limits<platform::ProcessId>::max()))
        return mustBe(place, key, "a process id (an integer from 1 to 2147483647)");
    out = static_cast<platform::ProcessId>(pid);
    return std::nullopt;
}

Problem readPidOrNull(const Place& place, std::string_view key, std::optional<platform::ProcessId>& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (value->is_null()) {
        out.reset();
        return std::nullopt;
    }
    platform::ProcessId pid = 0;
    if (readPid(place, key, pid)) return mustBe(place, key, "a process id or null");
    out = pid;
    return std::nullopt;
}

Problem readPoint(const Place& place, std::string_view key, platform::Point& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    auto numbers = numbersOf<2>(*value);
    if (!numbers) return mustBe(place, key, "an array of two numbers");
    out = platform::Point{(*numbers)[0], (*numbers)[1]};
    return std::nullopt;
}

Problem readSize(const Place& place, std::string_view key, platform::Size& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    auto numbers = numbersOf<2>(*value);
    if (!numbers) return mustBe(place, key, "an array of two numbers");
    out = platform::Size{(*numbers)[0], (*numbers)[1]};
    return std::nullopt;
}

Problem readFrame(const Place& place, std::string_view key, platform::Rect& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    auto numbers = numbersOf<4>(*value);
    if (!numbers) return mustBe(place, key, "an array of four numbers");
    out = platform::Rect{{(*numbers)[0], (*numbers)[1]}, {(*numbers)[2], (*numbers)[3]}};
    return std::nullopt;
}

Problem readRange(const Place& place, std::string_view key, platform::Range& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (value->is_array() && value->size() == 2) {
        auto location = integerOf((*value)[0]);
        auto length = integerOf((*value)[1]);
        if (location && length && *location >= 0 && *length >= 0) {
            out = platform::Range{*location, *length};
            return std::nullopt;
        }
    }
    return mustBe(place, key, "an array of two integers, location and length, not negative");
}

Problem readCode(const Place& place, std::string_view key, platform::AXError& out) {
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (value->is_string()) {
        for (const NamedCode& named : namedCodes) {
            if (value->get<std::string>() == named.name) {
                out = named.code;
                return std::nullopt;
            }
        }
    } else if (auto integer = integerOf(*value)) {
        if (*integer >= std::numeric_limits<platform::AXError>::min() &&
            *integer <= std::numeric_limits<platform::AXError>::max()) {
            out = static_cast<platform::AXError>(*integer);
            return std::nullopt;
        }
    }
    std::string names;
    for (const NamedCode& named : namedCodes) names += (names.empty() ? "\"" : ", \"") + std::string(named.name) + "\"";
    return mustBe(place, key, "an error code: a 32-bit integer or one of " + names);
}

}  // namespace bridge::sim::scenario
