// Applications, files and time as every desktop must report them.
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "World.h"

namespace bridge::world {
namespace {

using namespace platform;
using WorkspaceContract = Contract;

// Answers nothing when no application is in front, so a comparison with an expected pid fails
// instead of reading an empty result.
std::optional<ProcessId> frontmostPid() {
    std::optional<RunningApplication> front = frontmostApplication();
    if (!front) return std::nullopt;
    return front->pid;
}

// Asks the accessibility service, which may learn of a switch later than the workspace does; the
// activation test therefore waits for each of them. The code and the presence of a value are
// checked before the value is opened as an element.
std::optional<ProcessId> accessibilityFocusedPid() {
    AttributeRead read = copyAttributeValue(systemWideElement(), Attribute::focusedApplication);
    if (read.code != axSuccess || !read.value || !std::holds_alternative<Element>(*read.value)) return std::nullopt;
    return elementPid(std::get<Element>(*read.value));
}

TEST_F(WorkspaceContract, StartedApplicationRunsAndIsInFront) {
    Application editor = startEditor("hello", {5, 0});

    std::optional<RunningApplication> running = runningApplication(editor.pid);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid, editor.pid);
    EXPECT_FALSE(running->terminated);
    EXPECT_EQ(frontmostPid(), editor.pid);
    EXPECT_EQ(runningApplication(unusedPid()), std::nullopt);
}

TEST_F(WorkspaceContract, ActivationBringsAnApplicationToTheFront) {
    Application first = startEditor("first", {0, 0});
    Application second = startEditor("second", {0, 0});
    // The editor started last must be in front first, or the activation below would prove nothing.
    ASSERT_EQ(frontmostPid(), second.pid);

    activateApplication(first.pid, ActivationOptions::ignoringOtherApps);

    EXPECT_TRUE(eventually([&] { return frontmostPid() == first.pid; }));
    EXPECT_TRUE(eventually([&] { return accessibilityFocusedPid() == first.pid; }));
}

TEST_F(WorkspaceContract, ApplicationThatQuitIsNoLongerRunning) {
    Application editor = startEditor("hello", {5, 0});
    quit(editor);
    std::optional<RunningApplication> running = runningApplication(editor.pid);
    // A backend may forget the process or still report it as terminated; both count as no longer
    // running.
    EXPECT_TRUE(!running || running->terminated);
}

TEST_F(WorkspaceContract, FileExistsForAFileAndItsFolder) {
    const std::string path = makeFile("words.json");
    // Cuts at the last slash, so "/a/words.json" gives "/a" without a trailing slash; the form
    // with the slash is checked on its own.
    const std::string folder = path.substr(0, path.rfind('/'));

    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(fileExists(folder));
    EXPECT_TRUE(fileExists(folder + "/"));
    EXPECT_FALSE(fileExists(path + ".missing"));
    // "words" is only the beginning of an existing name, which catches a lookup that matches by
    // prefix.
    EXPECT_FALSE(fileExists(folder + "/words"));
    EXPECT_FALSE(fileExists(""));
}

// Waits take at least as long as asked, on both clocks.
TEST_F(WorkspaceContract, RunLoopTurnsAndSleepsMoveBothClocks) {
    const double uptime = systemUptime();
    const double date = currentDate();
    runLoopFor(0.05);
    // Only lower bounds are checked, since a real desktop may take longer. The second bound is the
    // sum of both waits, 0.05 + 0.02, and the small allowances absorb rounding in the clocks.
    EXPECT_GE(systemUptime() - uptime, 0.05 - 1e-6);
    sleepFor(0.02);
    EXPECT_GE(systemUptime() - uptime, 0.07 - 1e-6);
    EXPECT_GE(currentDate() - date, 0.07 - 1e-3);
}

}  // namespace
}  // namespace bridge::world
