// The switches read from the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Options.h"

namespace bridge {
namespace {

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    Options options;
};

void PrintTo(const OptionsCase& optionsCase, std::ostream* out) { *out << optionsCase.name; }

class ParseOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParseOptions, OnlyWholeArgumentsCount) {
    const Options parsed = parseOptions(GetParam().arguments);
    EXPECT_EQ(parsed.daemon, GetParam().options.daemon);
    EXPECT_EQ(parsed.verifySelection, GetParam().options.verifySelection);
    EXPECT_EQ(parsed.verifyElectronRecovery, GetParam().options.verifyElectronRecovery);
    EXPECT_EQ(parsed.help, GetParam().options.help);
    EXPECT_EQ(parsed.version, GetParam().options.version);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseOptions,
    ::testing::Values(
        OptionsCase{"None", {}, {}},
        OptionsCase{"Daemon", {"--daemon"}, {.daemon = true}},
        OptionsCase{"AllInAnyOrder",
                    {"--verify-electron-recovery", "other", "--verify-selection", "--daemon"},
                    {.daemon = true, .verifySelection = true, .verifyElectronRecovery = true}},
        OptionsCase{"HelpAndVersionBesideTheModes",
                    {"--version", "--daemon", "--help"},
                    {.daemon = true, .help = true, .version = true}},
        OptionsCase{"RepeatedSwitch", {"--verify-selection", "--verify-selection"}, {.verifySelection = true}},
        OptionsCase{"NearMisses",
                    {"--daemon=1", "-daemon", "--Daemon", "--daemon ", "daemon", "--verify-selection=yes",
                     "--verify-electron", "", "-h", "--Help", "--version=1", "-V"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge
