/*
 * Tests the text writeJson produces: its layout, key order, escapes, repair of invalid UTF-8 and
 * number forms, and the values for which it gives no text at all. Exact output is compared through
 * written(), which makes a missing result an ordinary mismatch. The TextCase rows pass through
 * three tests, as a value, as a key and after a trip through utf16 and utf8, so one expected
 * string must hold for all three. Some tests also read the output back with parseJson, and so
 * depend on the reader as well.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "wire/Json.h"
#include "wire/Utf8.h"

namespace bridge {
namespace {

using namespace std::string_literals;

std::string written(const Json& value) { return writeJson(value).value_or("<nothing>"); }

TEST(WriteJson, IsCompactAndKeepsEveryKind) {
    Json value = Json::object();
    // Arrays and objects are named outright because the library reads a bare braced list as an
    // object when each of its elements is a pair that starts with a string.
    value["list"] = Json::array({1, -2, "x", nullptr, true, false, Json::object(), Json::array()});
    value["nested"] = Json::object({{"k", Json::array({Json::object({{"v", 0}})})}});
    EXPECT_EQ(written(value), R"({"list":[1,-2,"x",null,true,false,{},[]],"nested":{"k":[{"v":0}]}})");
}

TEST(WriteJson, SortsKeysByCodeValueAtEveryLevel) {
    // U+FF61 comes before U+10000 by code value (and in UTF-8 bytes), though
    // not in UTF-16 units; DEL comes after every other ASCII key.
    const auto shuffled = [] {
        // The keys go in exactly the reverse of the expected order, so output in insertion order
        // would fail.
        Json object = Json::object();
        for (const char* key : {"\xF0\x90\x80\x80", "\xEF\xBD\xA1", "中", "é", "\x7F", "z", "b", "a", "Z", "A1", "A"})
            object[key] = 0;
        return object;
    };
    // The expected object is split where "list" belongs, between "b" and "z". The inner objects
    // lack that key and are simply head + tail; the outer one has the list set between the two
    // halves. The commas and the closing brace are already part of the halves.
    const std::string tail = "\"z\":0,\"\x7F\":0,\"é\":0,\"中\":0,\"\xEF\xBD\xA1\":0,\"\xF0\x90\x80\x80\":0}";
    const std::string head = R"({"A":0,"A1":0,"Z":0,"a":0,"b":0,)";
    const std::string sorted = head + tail;
    Json value = shuffled();
    value["list"] = Json::array({shuffled(), Json::object({{"inner", shuffled()}})});
    EXPECT_EQ(written(value), head + R"("list":[)" + sorted + R"(,{"inner":)" + sorted + "}]," + tail);
}

// One row serves both as a value and as a key, so the expected text holds the quotes but nothing
// around them.
struct TextCase {
    const char* name;
    std::string text;
    std::string expected;  // the written string, quotes included
};

void PrintTo(const TextCase& text, std::ostream* stream) { *stream << text.name; }

class WriteJsonText : public testing::TestWithParam<TextCase> {};

TEST_P(WriteJsonText, EscapesAndRepairs) {
    EXPECT_EQ(written(Json(GetParam().text)), GetParam().expected);
}

TEST_P(WriteJsonText, TreatsKeysAsText) {
    Json object = Json::object();
    object[GetParam().text] = 1;
    EXPECT_EQ(written(object), "{" + GetParam().expected + ":1}");
}

// Text an application holds went through its UTF-16 and back; whatever the
// bytes were, it is written exactly as the bytes themselves are.
TEST_P(WriteJsonText, ReadsAsApplicationTextDoes) {
    // For the invalid rows this also fixes how many U+FFFD the conversion yields: C0 AF must come
    // back as two of them, just as the writer makes two from the raw bytes.
    EXPECT_EQ(written(Json(utf8(utf16(GetParam().text)))), GetParam().expected);
}

// U+FFFD as written: raw UTF-8.
#define FFFD "\xEF\xBF\xBD"

INSTANTIATE_TEST_SUITE_P(
    Escapes, WriteJsonText,
    testing::Values(TextCase{"Plain", "abc", R"("abc")"},
                    TextCase{"Slash", "a/b", R"("a\/b")"},
                    TextCase{"QuoteAndBackslash", "\"\\", R"("\"\\")"},
                    TextCase{"NamedControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    TextCase{"OtherControls", "\x01\x1F\x0B"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
                    TextCase{"DeleteStaysRaw", "\x7F", "\"\x7F\""},
                    TextCase{"NonAsciiStaysRaw", "é中😀\u2028", "\"é中😀\u2028\""},
                    TextCase{"Empty", "", R"("")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each maximal ill-formed subsequence becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, WriteJsonText,
    testing::Values(TextCase{"LoneContinuationByte", "a\x80z", "\"a" FFFD "z\""},
                    TextCase{"TwoContinuationBytes", "\x80\xBF", "\"" FFFD FFFD "\""},
                    TextCase{"OverlongTwoByteSlash", "\xC0\xAF", "\"" FFFD FFFD "\""},
                    TextCase{"OverlongC1", "\xC1\xBF", "\"" FFFD FFFD "\""},
                    TextCase{"OverlongThreeByte", "\xE0\x80\xAF", "\"" FFFD FFFD FFFD "\""},
                    TextCase{"OverlongFourByte", "\xF0\x80\x80\xAF", "\"" FFFD FFFD FFFD FFFD "\""},
                    TextCase{"EncodedSurrogate", "\xED\xA0\x80", "\"" FFFD FFFD FFFD "\""},
                    TextCase{"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", "\"" FFFD FFFD FFFD FFFD FFFD FFFD "\""},
                    TextCase{"AboveLastCodePoint", "\xF4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},
                    TextCase{"LeadByteF5", "\xF5\x80\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},
                    TextCase{"BytesFEAndFF", "\xFE\xFF", "\"" FFFD FFFD "\""},
                    TextCase{"TruncatedAtEnd", "a\xE4\xB8", "\"a" FFFD "\""},
                    TextCase{"TruncatedFourByteAtEnd", "\xF0\x9F\x98", "\"" FFFD "\""},
                    TextCase{"TruncatedBeforeAscii", "\xE4\xB8/", "\"" FFFD "\\/\""},
                    TextCase{"LeadByteAtEnd", "\xC3", "\"" FFFD "\""},
                    TextCase{"LastCodePointIsValid", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
                    TextCase{"LastBeforeSurrogatesIsValid", "\xED\x9F\xBF", "\"\xED\x9F\xBF\""},
                    // The Unicode Standard's example of maximal subparts.
                    TextCase{"MixedRun", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                             "\"a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteJson, SortsKeysByTheirRepairedText) {
    // Raw bytes put U+FFFE (EF BF BE) before F8; written, U+FFFD comes first.
    // FE and FF both become U+FFFD; both are written, in their byte order.
    Json object = Json::object();
    // The values show the move. In raw byte order the keys would give 0, 1, 2, 3, 4; written they
    // give 0, 2, 3, 4, 1, because the repaired EF BF BD sorts before EF BF BE. FF is inserted
    // ahead of FE, so the order of those two equal keys cannot come from insertion.
    object["\xEF\xBF\xBE"] = 1;
    object["\xF8"] = 2;
    object["\xFF"] = 4;
    object["\xFE"] = 3;
    object["a\xFF"] = 0;
    EXPECT_EQ(written(object), "{\"a" FFFD "\":0,\"" FFFD "\":2,\"" FFFD "\":3,\"" FFFD "\":4,\"\xEF\xBF\xBE\":1}");
}

TEST(WriteJson, WritesIntegersAsIntegers) {
    // A double has 53 bits of precision and cannot hold the two largest of these exactly, so a
    // writer that went through double would change their digits.
    const Json value = Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(written(value), "[0,-1,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(WriteJson, WritesDoublesInTheirShortestFormThatReadsBack) {
    // Among these are the smallest positive double (5e-324), the largest finite one, and
    // 0.30000000000000004, which needs all 17 digits to differ from 0.3.
    const double doubles[] = {0.1, 1.5, -2.25, 5.0, -0.0, 1e300, 1e21, 5e-324, 1.7976931348623157e308,
                              0.30000000000000004, 123456789012345678901234567890.0};
    EXPECT_EQ(written(Json::array({0.1, 1.5, 5.0, -0.0, 1e300, 0.30000000000000004})),
              "[0.1,1.5,5,-0,1e+300,0.30000000000000004]");
    // -0 reads back as the integer 0 here, which is equal; other readers keep the sign.
    for (double number : doubles) {
        // A whole double loses its fraction: 5.0 is written as 5 and read back as an integer,
        // which get<double>() converts again. The comparison is exact, with no tolerance, so one
        // digit too few would show.
        const std::string text = written(Json(number));
        const auto back = parseJson(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->get<double>(), number) << text;
    }
}

TEST(WriteJson, WritesNothingForANumberThatIsNotFinite) {
    for (double number : {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(writeJson(Json(number)));
        // The bad number sits inside an object in an array in an object, next to valid members.
        // One such number anywhere must leave the whole result empty rather than give partial
        // text.
        Json nested = Json::object();
        nested["ok"] = "x";
        nested["list"] = Json::array({1, Json::object({{"n", number}})});
        EXPECT_FALSE(writeJson(nested));
    }
}

TEST(WriteJson, WritesNothingForBinaryData) {
    // Binary is a type the library adds for its binary formats; JSON text has no form for it.
    EXPECT_FALSE(writeJson(Json::object({{"data", Json::binary({1, 2, 3})}})));
}

TEST(WriteJson, WritesAndDropsAValueNestedFarDeeperThanRequestsMayBe) {
    // Built by moves: neither building, writing nor destroying recurses.
    constexpr int depth = 100000;
    Json value = Json::array();
    // Starting at 1 counts the array made above, so the nest ends up exactly depth arrays deep.
    // Each round moves the nest into a new outer array; copying it instead would walk every level
    // again in each round.
    for (int level = 1; level < depth; ++level) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    EXPECT_EQ(written(value), std::string(depth, '[') + std::string(depth, ']'));
}

TEST(WriteJson, ReadsBackToTheSameValue) {
    const auto request = parseJson(
        R"({"action":"deliver","target":{"pid":42,"window":{"frame":[1.5,2,300,-4e-7]},"name":"Notes \/ 中文"},)"
        R"("text":"line\none\t\"quoted\" \\ \u0001","allowed_key_events":[],"n":null,"b":false})");
    ASSERT_TRUE(request);
    const auto text = writeJson(*request);
    ASSERT_TRUE(text);
    // The values are compared, not the texts: the writer sorts the keys, so "allowed_key_events"
    // now comes before "target". If the second read failed, the empty result would differ from the
    // request and fail here too.
    EXPECT_EQ(parseJson(*text), request);
}

}  // namespace
}  // namespace bridge
