// bridge-filter as a user's shortcut runs it, on the simulated desktop of
// bridge-sim: the field and the clipboard afterwards, and the exit status.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/RunScenario.h"
#include "support/Sanitizers.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

using nlohmann::json;
using scenariotest::TemporaryFile;

struct FilterCase {
    const char* name;
    std::string scenario;  // a file of examples/, or a scenario's text
    std::vector<std::string> command;
    int status;
    std::string field;        // the editor's text afterwards
    std::string says;         // a part of what the filter wrote on standard error
};

void PrintTo(const FilterCase& filterCase, std::ostream* out) { *out << filterCase.name; }

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ChangesTheFieldOnlyWhenTheCommandSucceeded) {
    const FilterCase& given = GetParam();
    const bool example = given.scenario.ends_with(".json");
    TemporaryFile scenario(example ? scenariotest::exampleText(given.scenario) : given.scenario);
    TemporaryFile finalState;
    std::vector<std::string> arguments{"--bridge", BRIDGE_SIM_EXECUTABLE, "--scenario", scenario.path,
                                       "--final-state", finalState.path, "--"};
    arguments.insert(arguments.end(), given.command.begin(), given.command.end());
    const ProcessResult run = runProcess(FILTER_EXECUTABLE, arguments, "");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, given.status) << run.errors;
    EXPECT_NE(run.errors.find(given.says), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");

    const json state = json::parse(finalState.contents(), nullptr, false);
    if (!example) return;
    EXPECT_EQ(state["fields"]["document"]["text"], given.field) << state.dump();
    // The user's clipboard is what it was, whatever happened.
    EXPECT_EQ(state["clipboard"]["items"],
              json::parse(R"([{"types":[{"text":"what the user copied earlier","type":"public.utf8-plain-text"}]}])"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Filter,
    ::testing::Values(
        FilterCase{"Replaced", "editor.json", {"tr", "a-z", "A-Z"}, 0, "hello WORLD", ""},
        // A line feed the command adds to a text that had none is dropped.
        FilterCase{"AddedLineFeedDropped", "editor.json", {"sh", "-c", "tr a-z A-Z; echo"}, 0, "hello WORLD", ""},
        FilterCase{"EmptyOutputDeletesTheSelection", "editor.json", {"true"}, 0, "hello ", ""},
        FilterCase{"CommandFails", "editor.json", {"sh", "-c", "cat; exit 3"}, 1, "hello world",
                   "failed with status 3; nothing was changed"},
        FilterCase{"CommandKilled", "editor.json", {"sh", "-c", "kill -9 $$"}, 1, "hello world", "killed"},
        FilterCase{"NoSuchCommand", "editor.json", {"no-such-command-here"}, 1, "hello world",
                   "could not be run"},
        FilterCase{"OutputNotUtf8", "editor.json", {"printf", "\\377"}, 1, "hello world", "not UTF-8 text"},
        // A field takes no NUL, and it is not put on the clipboard instead.
        FilterCase{"OutputWithNul", "editor.json", {"printf", "a\\000b"}, 1, "hello world", "holds a NUL character"},
        // One byte past the bound, and a command that never ends.
        FilterCase{"OutputPastTheBound", "editor.json", {"head", "-c", "10485761", "/dev/zero"}, 1, "hello world",
                   "more than 10485760 bytes; nothing was changed"},
        FilterCase{"OutputAtTheBound", "editor.json", {"sh", "-c", "head -c 10485760 /dev/zero | tr '\\0' x"}, 0,
                   "hello " + std::string(10485760, 'x'), ""},
        FilterCase{"EndlessOutput", "editor.json", {"cat", "/dev/zero"}, 1, "hello world", "too long"},
        FilterCase{"NothingInFront", R"({"applications":[]})", {"tr", "a-z", "A-Z"}, 3, "",
                   "no application is in front"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where notify-send is on PATH, the user is told with a notification too; a
// notify-send of the test's own writes down what it was given.
TEST(FilterTellsTheUser, WithADesktopNotificationWhereOneCanBeShown) {
    std::string made = (std::filesystem::temp_directory_path() / "bridge-filter-notify-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::string notifier = made + "/notify-send";
    std::ofstream(notifier) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$(dirname \"$0\")/told\"\n";
    std::filesystem::permissions(notifier, std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (made + ":" + path).c_str(), 1);
    TemporaryFile scenario(R"({"applications":[]})");
    const ProcessResult run =
        runProcess(FILTER_EXECUTABLE, {"--bridge", BRIDGE_SIM_EXECUTABLE, "--scenario", scenario.path, "--", "cat"}, "");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.status, 3);
    std::ifstream told(made + "/told");
    std::stringstream arguments;
    arguments << told.rdbuf();
    EXPECT_EQ(arguments.str(), "--app-name=bridge-filter\nnothing to work on\nno application is in front\n");
    EXPECT_NE(run.errors.find("bridge-filter: nothing to work on: no application is in front"), std::string::npos)
        << run.errors;
    std::filesystem::remove_all(made);
}

// A command that writes without end is stopped at the bound: the filter ends
// with status 1 within an address space that endless output would fill.
TEST(FilterOutputBound, AnEndlessCommandEndsInBoundedMemory) {
#ifdef BRIDGE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    TemporaryFile scenario(scenariotest::exampleText("editor.json"));
    const ProcessResult run =
        runProcess(FILTER_EXECUTABLE, {"--bridge", BRIDGE_SIM_EXECUTABLE, "--scenario", scenario.path, "--", "cat", "/dev/zero"},
                   "", {.addressSpaceLimit = rlim_t{256} << 20});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("the command's output is too long: cat: more than 10485760 bytes"), std::string::npos)
        << run.errors;
#endif
}

// The installed command's status for a session it cannot serve is told as
// such, not as a bridge that failed.
TEST(FilterCommandLine, ABridgeThatCannotServeTheSessionIsNothingToWorkOn) {
    const ProcessResult run = runProcess(FILTER_EXECUTABLE, {"--bridge", "sh", "-c", "exit 69", "--", "cat"}, "");
    EXPECT_EQ(run.status, 3) << run.errors;
    EXPECT_NE(run.errors.find("nothing to work on: no display or desktop session the bridge can serve"), std::string::npos)
        << run.errors;
}

TEST(FilterCommandLine, IsRefusedWithTheUsageAndStatusTwo) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"tr", "a-z", "A-Z"}, {"--"}, {"--bridge", "--", "tr"}, {"--brdge", "x", "--", "tr"}}) {
        const ProcessResult run = runProcess(FILTER_EXECUTABLE, arguments, "");
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(run.errors.find("usage: bridge-filter"), std::string::npos);
    }
}

TEST(FilterCommandLine, ABridgeThatCannotStartIsStatusSix) {
    const ProcessResult run = runProcess(FILTER_EXECUTABLE, {"--bridge", "/nonexistent/bridge", "--", "cat"}, "");
    EXPECT_EQ(run.status, 6) << run.errors;
    EXPECT_NE(run.errors.find("cannot start /nonexistent/bridge"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace bridge::testing
