#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {
namespace {

// A request whose member "m" is spelled as given.
Json requestWith(const std::string& spelling) {
    // The spelling is spliced in unchanged, so it must be one complete JSON value. If it does not
    // parse, the failure is recorded and the caller goes on with an empty object, where "m" is
    // absent.
    auto request = parseJson(R"({"action":"x","m":)" + spelling + "}");
    EXPECT_TRUE(request) << spelling;
    return request.value_or(Json::object());
}

struct IntegerCase {
    const char* spelling;
    std::optional<std::int64_t> expected;
};

void PrintTo(const IntegerCase& integer, std::ostream* stream) { *stream << integer.spelling; }

class IntegerMemberCase : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerMemberCase, ReadsAnIntegralNumberWhateverItsSpelling) {
    EXPECT_EQ(integerMember(requestWith(GetParam().spelling), "m"), GetParam().expected);
}

// The hard cases lie where doubles are coarser than integers. -9223372036854775809.0 rounds to
// -2^63, which would fit, but the double no longer shows whether the text was in range, so it
// counts as absent. The next double towards zero, 1024 away, is -9223372036854774784 and is
// accepted. Written as a plain integer, -2^63 is exact and accepted too.
INSTANTIATE_TEST_SUITE_P(
    Spellings, IntegerMemberCase,
    testing::Values(IntegerCase{"5", 5}, IntegerCase{"-5", -5}, IntegerCase{"5.0", 5}, IntegerCase{"1e2", 100},
                    IntegerCase{"-0", 0}, IntegerCase{"-0.0", 0}, IntegerCase{"5.5", std::nullopt},
                    IntegerCase{"1e-2", std::nullopt}, IntegerCase{"9223372036854775807", INT64_MAX},
                    IntegerCase{"9223372036854775808", std::nullopt}, IntegerCase{"-9223372036854775808", INT64_MIN},
                    IntegerCase{"-9223372036854775809", std::nullopt},
                    IntegerCase{"-9223372036854775809.0", std::nullopt},
                    IntegerCase{"-9.223372036854775808e18", std::nullopt},  // the same double as the one above
                    IntegerCase{"-9.223372036854774784e18", -9223372036854774784},
                    IntegerCase{"9.223372036854775807e18", std::nullopt},  // that double is 2^63
                    IntegerCase{"1e19", std::nullopt}, IntegerCase{"18446744073709551615", std::nullopt},
                    IntegerCase{"true", std::nullopt}, IntegerCase{"false", std::nullopt},
                    IntegerCase{"\"5\"", std::nullopt}, IntegerCase{"null", std::nullopt},
                    IntegerCase{"[5]", std::nullopt}, IntegerCase{"{}", std::nullopt}));

TEST(ClampedCountMember, ClampsEveryIntegralNumberToThe32BitCounters) {
    const struct {
        const char* spelling;
        std::optional<std::uint32_t> expected;
    } cases[] = {{"7", 7},
                 {"-5", 0},
                 {"4294967295", UINT32_MAX},
                 {"4294967296", UINT32_MAX},
                 {"9223372036854775808", UINT32_MAX},
                 {"18446744073709551615", UINT32_MAX},
                 {"18446744073709551616", UINT32_MAX},
                 {"1e19", UINT32_MAX},
                 {"1e300", UINT32_MAX},
                 {"-1e19", 0},
                 {"2.0", 2},
                 {"1.5", std::nullopt},
                 {"true", std::nullopt},
                 {"\"3\"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(clampedCountMember(requestWith(c.spelling), "m"), c.expected) << c.spelling;
}

TEST(ProcessIdMember, TakesOnlyPositiveIntegersWithinThe32BitRange) {
    const struct {
        const char* spelling;
        std::optional<std::int32_t> expected;
    } cases[] = {{"4242", 4242},         {"4242.0", 4242},           {"2147483647", INT32_MAX},
                 {"1", 1},                {"0", std::nullopt},        {"-1", std::nullopt},
                 {"-2147483648", std::nullopt}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
                 {"4294971538", std::nullopt},  // 2^32 + 4242
                 {"42.5", std::nullopt},     {"\"42\"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(processIdMember(requestWith(c.spelling), "m"), c.expected) << c.spelling;
}

struct BooleanCase {
    const char* spelling;
    std::optional<bool> expected;
};

void PrintTo(const BooleanCase& boolean, std::ostream* stream) { *stream << boolean.spelling; }

class BooleanMemberCase : public testing::TestWithParam<BooleanCase> {};

// Nothing is converted: 1, 0 and "true" are absent, not true or false.
TEST_P(BooleanMemberCase, ReadsOnlyTrueAndFalse) {
    EXPECT_EQ(booleanMember(requestWith(GetParam().spelling), "m"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Spellings, BooleanMemberCase,
                         testing::Values(BooleanCase{"true", true}, BooleanCase{"false", false},
                                         BooleanCase{"1", std::nullopt}, BooleanCase{"0", std::nullopt},
                                         BooleanCase{"\"true\"", std::nullopt}, BooleanCase{"null", std::nullopt}));

TEST(TextMember, ReadsAStringAsItIs) {
    EXPECT_EQ(textMember(requestWith(R"("a\/b 中")"), "m"), "a/b 中");
    // An empty string is a value, distinct from an absent member.
    EXPECT_EQ(textMember(requestWith(R"("")"), "m"), "");
    // The length is given because a string built from the pointer alone would end at the NUL after
    // one byte.
    EXPECT_EQ(textMember(requestWith(R"("a\u0000b")"), "m"), std::string("a\0b", 3));
}

TEST(TextMember, TakesAnyOtherTypeForAbsent) {
    // The array and the object hold a string, the object even under the same key, so a reader that
    // looked inside them would fail.
    for (const char* spelling : {"5", "true", "null", R"(["x"])", R"({"m":"x"})"})
        EXPECT_EQ(textMember(requestWith(spelling), "m"), std::nullopt) << spelling;
}

TEST(ObjectMember, PointsIntoTheRequest) {
    // Kept in a variable because target points into it; a temporary would be gone before the next
    // line used the pointer.
    const Json request = requestWith(R"({"pid":42})");
    const Json* target = objectMember(request, "m");
    ASSERT_NE(target, nullptr);
    // Equal addresses show that the member was not copied.
    EXPECT_EQ(target, &request["m"]);
    EXPECT_EQ(integerMember(*target, "pid"), 42);
}

TEST(ObjectMember, TakesAnyOtherTypeForAbsent) {
    for (const char* spelling : {"5", "\"{}\"", "null", "[{}]"})
        EXPECT_EQ(objectMember(requestWith(spelling), "m"), nullptr) << spelling;
}

TEST(Members, AreAbsentWhenMissingOrWhenTheArgumentIsNoObject) {
    const Json request = requestWith("1");
    EXPECT_EQ(textMember(request, "other"), std::nullopt);
    EXPECT_EQ(integerMember(request, "M"), std::nullopt);  // keys are case-sensitive
    EXPECT_EQ(objectMember(request, ""), nullptr);
    // The array holds "m" as an element and the string is "m" itself; neither makes it a member.
    for (const Json& notAnObject : {Json(nullptr), Json::array({"m", 1}), Json("m"), Json(1)}) {
        EXPECT_EQ(textMember(notAnObject, "m"), std::nullopt);
        EXPECT_EQ(integerMember(notAnObject, "m"), std::nullopt);
        EXPECT_EQ(booleanMember(notAnObject, "m"), std::nullopt);
        EXPECT_EQ(objectMember(notAnObject, "m"), nullptr);
    }
}

}  // namespace
}  // namespace bridge
