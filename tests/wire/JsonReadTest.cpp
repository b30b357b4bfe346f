/*
 * Tests what parseJson accepts, what it rejects and what the accepted values hold. Acceptance is
 * driven by two tables: the suite files, whose verdict letter says what must happen, and
 * readCases(), whose rows each state their own outcome. Both tables are used a second time to
 * compare parseJson with parseJsonGenerally, so a row added to either is also checked for
 * agreement between the two. The remaining tests look into single values for duplicated keys,
 * number types, an escaped NUL and a very long text.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "wire/Json.h"
#include "wire/SuiteFiles.h"

namespace bridge {
namespace {

using wiretest::SuiteFile;

class JsonTestSuiteFile : public testing::TestWithParam<SuiteFile> {};

TEST_P(JsonTestSuiteFile, ParserGivesTheVerdictItsNameAsks) {
    const SuiteFile& file = GetParam();
    const auto value = parseJson(file.bytes);
    if (file.verdict() == 'y') {
        EXPECT_TRUE(value.has_value()) << "must be accepted";
    } else if (file.verdict() == 'n') {
        EXPECT_FALSE(value.has_value()) << "must be rejected";
    }
    // i_ files may go either way; getting here without a crash is the test.
}

INSTANTIATE_TEST_SUITE_P(Parsing, JsonTestSuiteFile, testing::ValuesIn(wiretest::suiteFiles()),
                         wiretest::suiteTestName);

// Both limits are strict: at least 51 y files and 101 n files must be found. The i_ files are not
// counted.
TEST(JsonTestSuite, HasItsFiles) {
    // A moved folder must not turn the whole table into zero cases that pass.
    EXPECT_GT(wiretest::suiteFiles("y").size(), 50u);
    EXPECT_GT(wiretest::suiteFiles("n").size(), 100u);
}

// The bytes are a std::string rather than a C string so that a row can hold NUL bytes.
struct ReadCase {
    const char* name;
    std::string bytes;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// contents, which for some rows run to 200,000 bytes.
void PrintTo(const ReadCase& read, std::ostream* stream) { *stream << read.name; }

class ParseJsonCase : public testing::TestWithParam<ReadCase> {};

TEST_P(ParseJsonCase, AcceptsOnlyStrictJson) {
    EXPECT_EQ(parseJson(GetParam().bytes).has_value(), GetParam().accepted);
}

using namespace std::string_literals;

// Rows with a raw NUL need the s suffix. Built from a plain literal, the string would end at the
// first NUL: "{}\0" would shrink to "{}", which is valid JSON, and the row would no longer test
// the NUL.
std::vector<ReadCase> readCases() {
    return {
        // The library takes a NUL byte for the end of the input.
        ReadCase{"NulAfterValue", "{}\0"s, false},
        ReadCase{"NulAfterValueThenJunk", "{}\0junk"s, false},
        ReadCase{"NulInsideString", "[\"a\0b\"]"s, false},
        ReadCase{"NulAlone", "\0"s, false},
        ReadCase{"EscapedNulInsideString", R"(["a\u0000b"])", true},
        ReadCase{"TrailingValue", "{} {}", false},
        ReadCase{"TrailingWhiteSpace", " {} \r\n\t", true},
        ReadCase{"Empty", "", false},
        ReadCase{"WhiteSpaceOnly", " \n", false},
        ReadCase{"Comment", "{} // note", false},
        ReadCase{"ByteOrderMarkBeforeObject", "\xEF\xBB\xBF{}", true},
        ReadCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", false},
        ReadCase{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        ReadCase{"ByteOrderMarkAfterWhiteSpace", " \xEF\xBB\xBF{}", false},
        ReadCase{"NumberTooLargeForDouble", "[1e400]", false},
        ReadCase{"NegativeNumberTooLargeForDouble", "[-1e400]", false},
        ReadCase{"IntegerTooLargeForSixtyFourBits", "[123456789012345678901234567890]", true},
        ReadCase{"LoneHighSurrogate", R"(["\ud800"])", false},
        ReadCase{"LoneLowSurrogate", R"(["\udc00"])", false},
        ReadCase{"SurrogatePair", R"(["\ud83d\ude00"])", true},
        ReadCase{"OverlongUtf8", "[\"\xC0\xAF\"]", false},
        ReadCase{"SurrogateInUtf8", "[\"\xED\xA0\x80\"]", false},
        ReadCase{"AboveUnicodeInUtf8", "[\"\xF4\x90\x80\x80\"]", false},
        ReadCase{"TruncatedUtf8", "[\"\xE4\xB8\"]", false},
        ReadCase{"ValidUtf8", "[\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"]", true},
        ReadCase{"NestingAtTheLimit", std::string(jsonDepthLimit, '[') + std::string(jsonDepthLimit, ']'), true},
        ReadCase{"NestingPastTheLimit",
                 std::string(jsonDepthLimit + 1, '[') + std::string(jsonDepthLimit + 1, ']'), false},
        ReadCase{"ObjectsPastTheLimit",
                 [] {
                     std::string bytes;
                     // The loop includes level == jsonDepthLimit, so it opens one object more than
                     // the limit. With a limit of 2 it would give {"a":{"a":{"a":1}}}. The
                     // innermost 1 and the matching braces keep the text well formed, which leaves
                     // depth as the only ground for rejecting it.
                     for (std::size_t level = 0; level <= jsonDepthLimit; ++level) bytes += "{\"a\":";
                     return bytes + "1" + std::string(jsonDepthLimit + 1, '}');
                 }(),
                 false},
        // Brackets inside strings are text, not nesting.
        ReadCase{"BracketsInsideStringDoNotCount", "[\"" + std::string(100000, '[') + "\\\"\"]", true},
        ReadCase{"HundredThousandOpeningBrackets", std::string(100000, '['), false},
        ReadCase{"HundredThousandBalancedBrackets", std::string(100000, '[') + std::string(100000, ']'), false},
    };
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Limits, ParseJsonCase, testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The value with the type of every leaf: the library's own comparison takes
// 1 (unsigned) for 1 (signed) and 1.0.
std::string typedForm(const std::optional<Json>& value) {
    // No accepted value can give this same form: a JSON string holding the word would be dumped
    // with its quotes.
    if (!value) return "rejected";
    std::string form = value->dump();
    // flatten() maps the JSON pointer of each leaf to the leaf, but turns an empty array or object
    // into null; the dump in front is what keeps [] and {} apart. The result needs a name because
    // items() only refers to it, and a temporary would be gone before the loop ran.
    const Json leaves = value->flatten();
    for (const auto& [pointer, leaf] : leaves.items()) form += " " + pointer + ":" + std::to_string(static_cast<int>(leaf.type()));
    return form;
}

// Most requests are read by the fast reader, the rest by the general one:
// a request must read the same whichever takes it.
TEST(ParseJson, FastAndGeneralReadersAgree) {
    // The first rows set -0 as a number against the same two characters inside a string, as in
    // "2027-01-02". The long integers stand on either side of the signed and unsigned 64-bit
    // limits, where the type of the leaf changes.
    std::vector<std::string> texts = {
        "{\"a\":0}", "[-0]", "[0,\"2027-01-02\"]", "[0,-0]", "{\"a\":-0}", "[\"x-0\",0]", "[5,-5,0.0,1e2,1E-2,-1.5e-3]", "[9223372036854775807,9223372036854775808]",
        "[-9223372036854775808,-9223372036854775809]", "[18446744073709551615,18446744073709551616]",
        R"({"a":{"b":[1,{"c":2}]},"a":[3]})", R"({"a":1,"b":{"a":2,"a":3}})", R"({"":"","\u0000":"\u0000"})",
        R"(["\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00"])", "[[],{},[[]],{\"a\":{}}]", "[true,false,null]",
        R"({"action":"copy","text":"a\u0000b"})", "\"text\"", "17", "null",
        "{\"x\":\"" + std::string(1u << 20, 'x') + "\"}",
    };
    // Rejected texts count too: both readers must then give "rejected".
    for (const ReadCase& read : readCases()) texts.push_back(read.bytes);
    for (const wiretest::SuiteFile& file : wiretest::suiteFiles()) texts.push_back(file.bytes);
    // The message is cut to 200 bytes because one text alone holds a string of 1 MiB.
    for (const std::string& text : texts)
        EXPECT_EQ(typedForm(parseJson(text)), typedForm(parseJsonGenerally(text))) << text.substr(0, 200);
}

TEST(ParseJson, KeepsTheLastValueOfADuplicatedKey) {
    const auto value = parseJson(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"a":3,"b":2})"));
}

TEST(ParseJson, KeepsIntegersExactAndMakesLargerOnesDoubles) {
    const auto value = parseJson("[-9223372036854775808,18446744073709551615,18446744073709551616,1.5]");
    ASSERT_TRUE(value);
    // is_number_integer() is true for unsigned numbers as well; the exact negative value on the
    // next line settles that this one is signed.
    EXPECT_TRUE((*value)[0].is_number_integer());
    EXPECT_EQ((*value)[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE((*value)[1].is_number_unsigned());
    EXPECT_EQ((*value)[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*value)[2].is_number_float());
    // The third number is 2^64, one more than the largest unsigned value. As a power of two it
    // fits a double exactly.
    EXPECT_DOUBLE_EQ((*value)[2].get<double>(), 18446744073709551616.0);
}

TEST(ParseJson, KeepsAnEscapedNulAsText) {
    const auto value = parseJson(R"({"text":"a\u0000b"})");
    ASSERT_TRUE(value);
    // The explicit length 3 keeps the NUL and the b; without it the expected string would be just
    // "a".
    EXPECT_EQ((*value)["text"].get<std::string>(), std::string("a\0b", 3));
}

TEST(ParseJson, ReadsAHugeTextWhole) {
    const std::string text(50 * 1024 * 1024, 'x');
    const auto value = parseJson("{\"text\":\"" + text + "\"}");
    ASSERT_TRUE(value);
    // get_ref borrows the string, where get would copy all 50 MiB. Only the length is compared.
    EXPECT_EQ((*value)["text"].get_ref<const std::string&>().size(), text.size());
}

}  // namespace
}  // namespace bridge
