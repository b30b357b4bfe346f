// The verdicts of the target comparison, by the member that decides them.
#include <string>

#include <gtest/gtest.h>

#include "delivery/SameTarget.h"

namespace bridge {
namespace {

// Checks sameTarget(), which decides whether two JSON descriptions mean the same place, and
// sameText(), which compares strings by canonical equivalence. Apart from a few empty or
// non-object values, the cases take one complete description and patch it on one or both sides, so
// that the patched member decides the verdict. The pid and the role must be present and well
// formed on both sides; offset, length, identifier and window may be missing, each with its own
// rule for what absence equals. Other members are not compared.
const Json synthetic = Json::parse(
    R"({"pid":123,"role":"AXTextArea","identifier":"synthetic","window":10,"offset":3,"length":0})");

// The synthetic description with members replaced (a null value removes one).
Json changed(const char* changes) {
    // The patch is applied to a copy, so each case starts from the same description. Members that
    // the patch does not name stay as they are, and new ones such as "captureToken" are added.
    Json description = synthetic;
    description.merge_patch(Json::parse(changes));
    return description;
}

struct Comparison {
    const char* name;
    Json first;
    Json second;
    // The verdict for this order of arguments; where the order might matter, the table has a case
    // for each side.
    bool same;
};

void PrintTo(const Comparison& comparison, std::ostream* out) { *out << comparison.name; }

class SameTarget : public ::testing::TestWithParam<Comparison> {};

TEST_P(SameTarget, Decides) {
    const Comparison& comparison = GetParam();
    EXPECT_EQ(sameTarget(comparison.first, comparison.second), comparison.same);
}

// "é" precomposed (U+00E9) and as "e" with a combining acute (U+0301).
const std::string composed = "\xC3\xA9";
// Three bytes against two for the same letter, so a comparison of bytes would call them different.
const std::string decomposed = "e\xCC\x81";

// Absence is treated differently by member. A pid missing on both sides, or a role empty on both,
// gives false, but an offset and length missing on both still match. A missing offset differs from
// 0, whereas a missing window equals 0 and a missing identifier equals an empty one. The text "3"
// as an offset counts as missing, so it matches a removed offset. In the last case the strings
// differ only behind a NUL character, so a comparison that ended there would wrongly find them
// equal.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, SameTarget,
    ::testing::Values(
        Comparison{"TwoEmptyDescriptions", Json::object(), Json::object(), false},
        Comparison{"NotObjects", Json::array(), Json::array(), false},
        Comparison{"Itself", synthetic, synthetic, true},
        Comparison{"OtherProcess", synthetic, changed(R"({"pid":124})"), false},
        Comparison{"CaretMoved", synthetic, changed(R"({"offset":4})"), false},
        Comparison{"SelectionLonger", synthetic, changed(R"({"length":2})"), false},
        Comparison{"SecondEmpty", synthetic, Json::object(), false},
        Comparison{"PidAsTextFirst", changed(R"({"pid":"123"})"), synthetic, false},
        Comparison{"PidAsTextSecond", synthetic, changed(R"({"pid":"123"})"), false},
        Comparison{"PidMissingOnBoth", changed(R"({"pid":null})"), changed(R"({"pid":null})"), false},
        Comparison{"EmptyRoleOnBoth", changed(R"({"role":""})"), changed(R"({"role":""})"), false},
        Comparison{"RoleMissingSecond", synthetic, changed(R"({"role":null})"), false},
        Comparison{"RoleNotTextSecond", synthetic, changed(R"({"role":1})"), false},
        Comparison{"OtherRole", synthetic, changed(R"({"role":"AXTextField"})"), false},
        Comparison{"NoOffsetNoLengthOnBoth", changed(R"({"offset":null,"length":null})"),
                   changed(R"({"offset":null,"length":null})"), true},
        Comparison{"OffsetZeroAgainstAbsent", changed(R"({"offset":0})"), changed(R"({"offset":null})"), false},
        Comparison{"OffsetAbsentAgainstZero", changed(R"({"offset":null})"), changed(R"({"offset":0})"), false},
        Comparison{"LengthAbsentOnOneSide", synthetic, changed(R"({"length":null})"), false},
        Comparison{"OffsetNotIntegerCountsAsAbsent", changed(R"({"offset":"3"})"), changed(R"({"offset":null})"),
                   true},
        Comparison{"IdentifierAbsentAgainstEmpty", changed(R"({"identifier":null})"),
                   changed(R"({"identifier":""})"), true},
        Comparison{"IdentifierAbsentAgainstSet", changed(R"({"identifier":null})"), synthetic, false},
        Comparison{"IdentifierCaseMatters", synthetic, changed(R"({"identifier":"Synthetic"})"), false},
        Comparison{"WindowAbsentAgainstZero", changed(R"({"window":null})"), changed(R"({"window":0})"), true},
        Comparison{"WindowAbsentAgainstSeven", changed(R"({"window":null})"), changed(R"({"window":7})"), false},
        Comparison{"OtherWindow", synthetic, changed(R"({"window":11})"), false},
        Comparison{"OtherMembersIgnored", changed(R"({"selection":"a","captureToken":"1","bundle":"x"})"),
                   changed(R"({"selection":"b","captureToken":"2","name":"y"})"), true},
        Comparison{"RoleInEitherCanonicalForm", changed(("{\"role\":\"" + composed + "\"}").c_str()),
                   changed(("{\"role\":\"" + decomposed + "\"}").c_str()), true},
        Comparison{"IdentifierInEitherCanonicalForm",
                   changed(("{\"identifier\":\"caf" + composed + "\"}").c_str()),
                   changed(("{\"identifier\":\"caf" + decomposed + "\"}").c_str()), true},
        Comparison{"IdentifierAccentedCaseMatters", changed(("{\"identifier\":\"" + composed + "\"}").c_str()),
                   changed(R"({"identifier":"\u00c9"})"), false},
        Comparison{"IdentifierDiffersAfterNul", changed(("{\"identifier\":\"" + composed + "\\u0000a\"}").c_str()),
                   changed(("{\"identifier\":\"" + composed + "\\u0000b\"}").c_str()), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameText, IsCanonicalNotCompatibilityEquivalence) {
    EXPECT_TRUE(sameText("\xC3\x85", "\xE2\x84\xAB"));   // Å and the angstrom sign
    EXPECT_TRUE(sameText("\xE1\xBB\x87", "e\xCC\xA3\xCC\x82"));  // ệ, and e with its marks in canonical order
    // Dot below and circumflex have different combining classes, so canonical ordering puts the
    // dot first: this string and the one above both reduce to e, U+0323, U+0302.
    EXPECT_TRUE(sameText("\xE1\xBB\x87", "e\xCC\x82\xCC\xA3"));  // ... and in the other order
    // Compatibility normalization would turn the ligature into the two letters and make this pair
    // equal.
    EXPECT_FALSE(sameText("\xEF\xAC\x81", "fi"));        // the ligature is only compatible
    // Decomposing must not drop the accent: the base letter alone is another text.
    EXPECT_FALSE(sameText("\xC3\xA9", "e"));
}

// The host sees, and sends back, invalid sequences as U+FFFD.
TEST(SameText, ComparesInvalidUtf8InTheFormTheWireWritesIt) {
    EXPECT_TRUE(sameText("caf\xC3", "caf\xC3"));
    EXPECT_TRUE(sameText("caf\xC3", "caf\xEF\xBF\xBD"));
    EXPECT_TRUE(sameText("caf\xC3", "caf\xC4"));  // both come to the host as "caf\uFFFD"
    EXPECT_FALSE(sameText("caf\xC3", "caf"));
    EXPECT_FALSE(sameText("caf\xC3\xA9", "caf\xEF\xBF\xBD"));  // valid: "café"
}

}  // namespace
}  // namespace bridge
