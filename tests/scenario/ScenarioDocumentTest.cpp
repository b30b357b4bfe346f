// The scenarios that docs/scenarios.md and examples/ show a newcomer must load
// as they stand.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/Scenario.h"

namespace bridge::sim {
namespace {

// Reads the scenarios out of the documentation and the examples directory and passes each to
// loadScenarioText, which answers a problem or nothing. The Markdown is first cut into its fenced
// JSON blocks, while an example file is loaded whole. Both tests also require a minimum number of
// scenarios, so a moved or emptied source cannot pass unnoticed.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The bodies of the ```json blocks of a Markdown text.
std::vector<std::string> jsonBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    const std::string opening = "```json\n";
    for (std::size_t at = markdown.find(opening); at != std::string::npos; at = markdown.find(opening, at)) {
        std::size_t start = at + opening.size();
        std::size_t end = markdown.find("```", start);
        // A block without a closing fence ends the search and is left out.
        if (end == std::string::npos) break;
        blocks.push_back(markdown.substr(start, end - start));
        // Resumes after the closing fence, so the search moves forward on every round.
        at = end + 3;
    }
    return blocks;
}

TEST(ScenarioDocument, EveryJsonBlockLoads) {
    std::vector<std::string> blocks = jsonBlocks(readText(std::filesystem::path(SOURCE_ROOT) / "docs/scenarios.md"));
    ASSERT_GE(blocks.size(), 5u);
    for (const std::string& block : blocks) {
        auto problem = loadScenarioText(block);
        // The streamed operands are evaluated only when the expectation fails, which is when the
        // problem holds a value to dereference.
        EXPECT_FALSE(problem.has_value()) << *problem << "\nin\n" << block;
    }
}

TEST(ScenarioDocument, EveryExampleLoads) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SOURCE_ROOT) / "examples")) {
        if (entry.path().extension() != ".json") continue;
        ++examples;
        auto problem = loadScenarioText(readText(entry.path()));
        EXPECT_FALSE(problem.has_value()) << entry.path().filename() << ": " << *problem;
    }
    EXPECT_GE(examples, 1);
}

}  // namespace
}  // namespace bridge::sim
