// The examples of the protocol reference are run against the built bridge, so
// that the document cannot drift from what the bridge answers.
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Subprocess.h"

namespace bridge {
namespace {

// Where an answer holds a capture token, the document writes this; a request
// that names it gets the token of the latest answer that held one.
constexpr std::string_view tokenPlaceholder = "<token>";

// One ```session block: the words after "session" (the bridge's switches, and
// "--scenario FILE" to run bridge-sim on that scenario of the repository), the
// request lines ("> ...", a lone ">" for the empty line) and the answer lines
// ("< ..."), answered one for one in order.
struct SessionBlock {
    int line = 0;  // where the block starts in the document
    std::vector<std::string> arguments{};
    std::optional<std::string> scenario{};
    std::vector<std::string> requests{};
    std::vector<std::string> answers{};
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

// The text after a "> " or "< " marker; a lone marker is the empty line.
std::optional<std::string> marked(const std::string& line, char marker) {
    if (line.empty() || line[0] != marker) return std::nullopt;
    if (line.size() == 1) return std::string();
    if (line[1] != ' ') return std::nullopt;
    return line.substr(2);
}

SessionBlock openBlock(int line, const std::string& header, std::vector<std::string>& problems) {
    SessionBlock block{.line = line, .arguments = {"--daemon"}};
    const std::vector<std::string> given = words(header);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] != "--scenario") {
            block.arguments.push_back(given[i]);
        } else if (i + 1 < given.size()) {
            block.scenario = given[++i];
        } else {
            problems.push_back("line " + std::to_string(line) + ": --scenario needs a file");
        }
    }
    return block;
}

std::vector<SessionBlock> sessionBlocks(std::istream& document, std::vector<std::string>& problems) {
    std::vector<SessionBlock> blocks;
    std::optional<SessionBlock> open;
    int number = 0;
    for (std::string line; std::getline(document, line);) {
        ++number;
        if (!open) {
            if (line.rfind("```session", 0) == 0) open = openBlock(number, line.substr(10), problems);
            continue;
        }
        if (line == "```") {
            if (open->requests.size() != open->answers.size())
                problems.push_back("the block of line " + std::to_string(open->line) +
                                   " has not one answer per request");
            blocks.push_back(std::move(*open));
            open.reset();
        } else if (auto request = marked(line, '>')) {
            open->requests.push_back(*request);
        } else if (auto answer = marked(line, '<')) {
            open->answers.push_back(*answer);
        } else {
            problems.push_back("line " + std::to_string(number) + " is neither a request nor an answer: " + line);
        }
    }
    if (open) problems.push_back("the block of line " + std::to_string(open->line) + " is not closed");
    return blocks;
}

// A capture token: a UUID in upper-case canonical form.
bool isToken(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// True when `actual` is `expected` with each placeholder standing for a
// token; the last token seen is kept in `token`.
bool matches(std::string_view expected, std::string_view actual, std::string& token) {
    while (true) {
        const std::size_t at = expected.find(tokenPlaceholder);
        if (at == std::string_view::npos) return expected == actual;
        if (actual.substr(0, at) != expected.substr(0, at)) return false;
        if (actual.size() < at + 36 || !isToken(actual.substr(at, 36))) return false;
        token = actual.substr(at, 36);
        expected.remove_prefix(at + tokenPlaceholder.size());
        actual.remove_prefix(at + 36);
    }
}

std::string withToken(std::string request, const std::string& token) {
    for (std::size_t at = request.find(tokenPlaceholder); at != std::string::npos;
         at = request.find(tokenPlaceholder, at + token.size()))
        request.replace(at, tokenPlaceholder.size(), token);
    return request;
}

std::string executableFor(const SessionBlock& block, std::vector<std::string>& arguments) {
    arguments = block.arguments;
    if (!block.scenario) return BRIDGE_EXECUTABLE;
    arguments.insert(arguments.begin(), {"--scenario", std::string(SOURCE_ROOT) + "/" + *block.scenario});
    return BRIDGE_SIM_EXECUTABLE;
}

// The protocol's reference, and the guide for host developers.
class ProtocolDocument : public ::testing::TestWithParam<std::string> {};

TEST_P(ProtocolDocument, EverySessionAnswersAsWritten) {
    std::ifstream document(std::string(SOURCE_ROOT) + "/docs/" + GetParam() + ".md");
    ASSERT_TRUE(document) << "docs/" << GetParam() << ".md is missing";
    std::vector<std::string> problems;
    const auto blocks = sessionBlocks(document, problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    ASSERT_FALSE(blocks.empty());
    for (const SessionBlock& block : blocks) {
        std::vector<std::string> arguments;
        const std::string executable = executableFor(block, arguments);
        testing::LiveProcess bridge(executable, arguments);
        std::string token;
        for (std::size_t i = 0; i < block.requests.size() && i < block.answers.size(); ++i) {
            const std::string answer = bridge.ask(withToken(block.requests[i], token));
            EXPECT_TRUE(matches(block.answers[i], answer, token))
                << "the session of line " << block.line << ", request " << i + 1 << "\n  expected: "
                << block.answers[i] << "\n  answered: " << answer;
        }
        EXPECT_EQ(bridge.finish(), 0) << "the session of line " << block.line;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, ProtocolDocument, ::testing::Values("protocol", "hosts"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace bridge
