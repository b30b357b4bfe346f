// Requests that try the reader's limits, each with the answer it must get.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "wire/Json.h"

namespace bridge::wiretest {

inline const std::string invalidRequest = R"({"error":"invalid request"})";

struct HostileInput {
    std::string name;
    std::string bytes;
    // The whole answer line without its line feed; empty: any answer but
    // "invalid request" (the request is valid; what it does is not tested here).
    std::string answer;
    // When not 0, the request is a "permissions" request carrying a text of
    // this many bytes, made when a test asks for it rather than in every
    // test program's start-up.
    std::size_t hugeText = 0;

    std::string request() const;
};

inline std::string permissionsWith(const std::string& member) {
    return R"({"action":"permissions","x":)" + member + "}";
}

inline std::string HostileInput::request() const {
    if (hugeText == 0) return bytes;
    return permissionsWith("\"" + std::string(hugeText, 'x') + "\"");
}

// Test listings name the case only; some of the inputs are megabytes long.
inline void PrintTo(const HostileInput& input, std::ostream* stream) { *stream << input.name; }

inline std::vector<HostileInput> hostileInputs() {
    using namespace std::string_literals;
    const std::string permissions = R"({"action":"permissions"})";
    return {
        {"Empty", "", invalidRequest},
        {"WhiteSpaceOnly", " \t \r ", invalidRequest},
        {"ByteOrderMarkBeforeRequest", "\xEF\xBB\xBF" + permissions, ""},
        {"ByteOrderMarkAlone", "\xEF\xBB\xBF", invalidRequest},
        {"RawNulAfterRequest", permissions + '\0', invalidRequest},
        {"RawNulInsideText", permissionsWith("\"a\0b\""s), invalidRequest},
        {"EscapedNulInsideText", R"({"action":"copy","text":"a\u0000b"})", R"({"status":"copied"})"},
        {"InvalidUtf8InText", R"({"action":"copy","text":")" "\xC3\x28" R"("})", invalidRequest},
        {"InvalidUtf8InKey", "{\"action\":\"permissions\",\"\xFF\":1}", invalidRequest},
        {"EncodedSurrogateInText", permissionsWith("\"\xED\xA0\x80\""), invalidRequest},
        {"LoneSurrogateEscape", R"({"action":"copy","text":"\ud800"})", invalidRequest},
        {"NumberTooLarge", permissionsWith("1e400"), invalidRequest},
        {"NegativeNumberTooLarge", permissionsWith("-1e400"), invalidRequest},
        {"IntegerBeyondSixtyFourBits", permissionsWith("123456789012345678901234567890"), ""},
        {"HundredThousandOpeningBrackets", std::string(100000, '['), invalidRequest},
        {"MemberNestedHundredThousandDeep",
         permissionsWith(std::string(100000, '[') + std::string(100000, ']')), invalidRequest},
        {"TopLevelArray", "[" + permissions + "]", invalidRequest},
        {"TopLevelText", R"("permissions")", invalidRequest},
        {"TwoRequestsInOne", permissions + permissions, invalidRequest},
        {"FiftyMegabyteLine", "", "", 50 * 1024 * 1024},
    };
}

}  // namespace bridge::wiretest
