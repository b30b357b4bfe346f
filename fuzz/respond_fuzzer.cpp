// Feeds arbitrary bytes to the request path and holds it to the answer-line
// rule: exactly one line, ending in its line feed, that reads back as a JSON
// object. Each input starts from a fresh desktop and process state, so an
// answer depends on its input alone. The bytes are also read by the general
// reader alone, which must read them exactly as the fast one does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Bridge.h"
#include "platform/simulated/Desktop.h"
#include "wire/Json.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "answer line broken (%s): %.300s\n", what, line.c_str());
    std::abort();
}

[[noreturn]] void disagree(std::string_view bytes) {
    std::fprintf(stderr, "the fast and the general reader disagree on: %.300s\n", std::string(bytes).c_str());
    std::abort();
}

// Type for type and value for value: the library's own comparison takes 1
// (unsigned) for 1 (signed). Bounded by the nesting limit of the readers.
bool same(const bridge::Json& one, const bridge::Json& other) {
    if (one.type() != other.type()) return false;
    if (one.is_object()) {
        if (one.size() != other.size()) return false;
        for (auto a = one.begin(), b = other.begin(); a != one.end(); ++a, ++b)
            if (a.key() != b.key() || !same(a.value(), b.value())) return false;
        return true;
    }
    if (one.is_array()) {
        if (one.size() != other.size()) return false;
        for (std::size_t index = 0; index < one.size(); ++index)
            if (!same(one[index], other[index])) return false;
        return true;
    }
    return one == other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bridge::sim::resetDesktop();
    bridge::sim::desktop().recordCalls = false;
    bridge::resetProcessState();

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto fast = bridge::parseJson(bytes);
    const auto general = bridge::parseJsonGenerally(bytes);
    if (fast.has_value() != general.has_value() || (fast && !same(*fast, *general)))
        disagree(bytes);

    const std::string line = bridge::answerLine(bytes, bridge::Options{});
    if (line.empty() || line.back() != '\n') fail("no line feed at the end", line);
    if (std::count(line.begin(), line.end(), '\n') != 1) fail("a line feed inside", line);
    const auto answer = bridge::parseJson(std::string_view(line).substr(0, line.size() - 1));
    if (!answer || !answer->is_object()) fail("not a JSON object", line);
    return 0;
}
