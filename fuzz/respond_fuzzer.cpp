// Feeds arbitrary bytes to the request path and holds it to the answer-line
// rule: exactly one line, ending in its line feed, that reads back as a JSON
// object. Each input starts from a fresh desktop and process state, so an
// answer depends on its input alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Bridge.h"
#include "Json.h"
#include "platform/simulated/Desktop.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "answer line broken (%s): %.300s\n", what, line.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bridge::sim::resetDesktop();
    bridge::sim::desktop().recordCalls = false;
    bridge::resetProcessState();

    const std::string line =
        bridge::answerLine(std::string_view(reinterpret_cast<const char*>(data), size), bridge::Options{});
    if (line.empty() || line.back() != '\n') fail("no line feed at the end", line);
    if (std::count(line.begin(), line.end(), '\n') != 1) fail("a line feed inside", line);
    const auto answer = bridge::parseJson(std::string_view(line).substr(0, line.size() - 1));
    if (!answer || !answer->is_object()) fail("not a JSON object", line);
    return 0;
}
