// The examples of the protocol reference are run against the built bridge, so
// that the document cannot drift from what the bridge answers.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Subprocess.h"

namespace bridge {
namespace {

// One ```session block: the switches after the word "session", the request
// lines ("> ...", a lone ">" for the empty line) and the answer lines ("< ...").
struct SessionBlock {
    int line = 0;  // where the block starts in the document
    std::vector<std::string> arguments{};
    std::string input{};
    std::string output{};
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

// The text after a "> " or "< " marker; a lone marker is the empty line.
bool takeMarked(const std::string& line, char marker, std::string& into) {
    if (line.empty() || line[0] != marker) return false;
    if (line.size() == 1) {
        into += "\n";
        return true;
    }
    if (line[1] != ' ') return false;
    into += line.substr(2) + "\n";
    return true;
}

std::vector<SessionBlock> sessionBlocks(std::istream& document, std::vector<std::string>& problems) {
    std::vector<SessionBlock> blocks;
    std::optional<SessionBlock> open;
    int number = 0;
    for (std::string line; std::getline(document, line);) {
        ++number;
        if (!open) {
            if (line.rfind("```session", 0) == 0) {
                open = SessionBlock{.line = number, .arguments = words(line.substr(10))};
                open->arguments.insert(open->arguments.begin(), "--daemon");
            }
            continue;
        }
        if (line == "```") {
            blocks.push_back(std::move(*open));
            open.reset();
        } else if (!takeMarked(line, '>', open->input) && !takeMarked(line, '<', open->output)) {
            problems.push_back("line " + std::to_string(number) + " is neither a request nor an answer: " + line);
        }
    }
    if (open) problems.push_back("the block of line " + std::to_string(open->line) + " is not closed");
    return blocks;
}

TEST(ProtocolDocument, EverySessionAnswersAsWritten) {
    std::ifstream document(std::string(SOURCE_ROOT) + "/docs/protocol.md");
    ASSERT_TRUE(document) << "docs/protocol.md is missing";
    std::vector<std::string> problems;
    const auto blocks = sessionBlocks(document, problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    ASSERT_FALSE(blocks.empty());
    for (const SessionBlock& block : blocks) {
        const auto result = testing::runBridge(block.arguments, block.input);
        EXPECT_EQ(result.output, block.output) << "the session of line " << block.line;
        EXPECT_EQ(result.status, 0) << "the session of line " << block.line;
    }
}

}  // namespace
}  // namespace bridge
