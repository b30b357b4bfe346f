#include "Members.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bridge {

namespace {

const Json* member(const Json& object, std::string_view key) {
    const auto* members = object.get_ptr<const Json::object_t*>();
    if (members == nullptr) return nullptr;
    const auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

// Integers beyond 64 bits reach us as doubles, and those round to 2^63 or -2^63
// at least (both exact doubles). So only doubles strictly between the two are
// integers: -2^63 as a double may stand for -9223372036854775809.
constexpr double twoToThe63 = 9223372036854775808.0;

}  // namespace

std::optional<std::string> textMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    const auto* text = value->get_ptr<const Json::string_t*>();
    if (text == nullptr) return std::nullopt;
    return *text;
}

std::optional<std::string_view> textMemberView(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    const auto* text = value->get_ptr<const Json::string_t*>();
    if (text == nullptr) return std::nullopt;
    return std::string_view(*text);
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        // Read by type: the library's integer test also holds for unsigned values.
        case Json::value_t::number_integer:
            return *value->get_ptr<const Json::number_integer_t*>();
        case Json::value_t::number_unsigned: {
            const auto number = *value->get_ptr<const Json::number_unsigned_t*>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        case Json::value_t::number_float: {
            const double number = *value->get_ptr<const Json::number_float_t*>();
            // NaN fails every comparison, so it falls out with the fractions.
            if (!(number > -twoToThe63 && number < twoToThe63)) return std::nullopt;
            if (std::trunc(number) != number) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> clampedCountMember(const Json& object, std::string_view key) {
    constexpr auto largest = std::numeric_limits<std::uint32_t>::max();
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case Json::value_t::number_integer:
            return static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(*value->get_ptr<const Json::number_integer_t*>(), 0, largest));
        case Json::value_t::number_unsigned:
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(*value->get_ptr<const Json::number_unsigned_t*>(), largest));
        case Json::value_t::number_float: {
            // Integers beyond 64 bits are held as doubles; every double that
            // large is integral, so only a fraction is turned away.
            const double number = *value->get_ptr<const Json::number_float_t*>();
            if (std::isnan(number) || std::trunc(number) != number) return std::nullopt;
            return static_cast<std::uint32_t>(std::clamp<double>(number, 0, largest));
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::int32_t> processIdMember(const Json& object, std::string_view key) {
    const std::optional<std::int64_t> number = integerMember(object, key);
    if (!number || *number < 1 || *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

std::optional<bool> booleanMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    const auto* boolean = value->get_ptr<const Json::boolean_t*>();
    if (boolean == nullptr) return std::nullopt;
    return *boolean;
}

const Json* objectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_object()) return nullptr;
    return value;
}

}  // namespace bridge
