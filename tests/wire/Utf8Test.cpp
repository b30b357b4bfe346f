#include "wire/Utf8.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace bridge {
namespace {

// How ill-formed bytes are replaced is held to the writer's table in
// JsonWriteTest; here: code points, surrogates and the validity test.

struct Conversion {
    const char* name;
    std::string bytes;
    std::u16string units;
    bool valid;
};

void PrintTo(const Conversion& conversion, std::ostream* out) { *out << conversion.name; }

class Utf8Conversion : public testing::TestWithParam<Conversion> {};

TEST_P(Utf8Conversion, DecodesToUtf16UnitsAndBack) {
    const Conversion& conversion = GetParam();
    EXPECT_EQ(utf16(conversion.bytes), conversion.units);
    EXPECT_EQ(isValidUtf8(conversion.bytes), conversion.valid);
    // Ill-formed input cannot come back unchanged, so the round trip is held to the repaired
    // bytes: E2 82 61 decodes to U+FFFD and 'a', then encodes as EF BF BD 61.
    EXPECT_EQ(utf8(conversion.units), repairedUtf8(conversion.bytes));
    if (conversion.valid) {
        EXPECT_EQ(repairedUtf8(conversion.bytes), conversion.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Conversion,
    testing::Values(Conversion{"Empty", "", u"", true},
                    Conversion{"Ascii", "a\x7F", u"a\x7F", true},
                    Conversion{"TwoBytes", "\xC3\xA9", u"\u00E9", true},
                    Conversion{"ThreeBytes", "\xE4\xB8\xAD", u"\u4E2D", true},
                    Conversion{"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF", true},
                    Conversion{"FourBytesAsSurrogatePair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
                    Conversion{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
                    Conversion{"OverlongIsThreeReplacements", "\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD", false},
                    Conversion{"CutShortIsOneReplacement", "\xE2\x82" "a", u"\xFFFD" "a", false},
                    Conversion{"EncodedSurrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", false},
                    Conversion{"ReplacementItselfIsValid", "\xEF\xBF\xBD", u"\xFFFD", true},
                    Conversion{"AsciiRunsAroundOthers", "ab\xC3\xA9" "cd\xF0\x9F\x98\x80" "e", u"ab\u00E9cd\xD83D\xDE00" u"e",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, LoneSurrogateUnitsBecomeReplacements) {
    EXPECT_EQ(utf8(u"a\xD83D"), "a\xEF\xBF\xBD");        // leading, at the end
    EXPECT_EQ(utf8(u"\xDE00\xD83D" "b"), "\xEF\xBF\xBD\xEF\xBF\xBD" "b");  // trailing first, leading before text
    // In the right order the same two units form one code point: 10000 + (3D << 10) + 200 = 1F600,
    // all in hex.
    EXPECT_EQ(utf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

// The ASCII run stops at the first byte that is not ASCII wherever it falls
// against the eight-byte reads, and at the limit or the text's end.
TEST(Utf8, AsciiRunStopsAtTheFirstOtherByte) {
    struct Case {
        std::string text;
        std::size_t at;
        std::size_t limit;
        std::size_t run;
    };
    const std::string twenty(20, 'a');
    const Case cases[] = {
        {"", 0, 10, 0},
        {"\xC3\xA9", 0, 10, 0},
        {twenty, 0, 100, 20},
        {twenty, 3, 100, 17},
        {twenty, 0, 9, 9},
        {twenty, 0, 16, 16},
        {twenty.substr(0, 7) + "\xC3\xA9", 0, 100, 7},
        {twenty.substr(0, 8) + "\xC3\xA9", 0, 100, 8},
        {twenty.substr(0, 9) + "\xC3\xA9" + twenty, 0, 100, 9},
        {twenty.substr(0, 15) + "\x80" + twenty, 2, 100, 13},
        {twenty + "\xFF", 0, 21, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asciiRun(c.text, c.at, c.limit), c.run) << c.text.size() << " from " << c.at;
    }
}

}  // namespace
}  // namespace bridge
