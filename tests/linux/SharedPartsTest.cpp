// What the Linux backends share that needs no desktop: /proc reads, the
// application told from a compositor's windows, and the clipboard's turn
// among one user's bridges.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clipboard.h"
#include "platform/linux/Processes.h"
#include "platform/linux/WindowApplications.h"

namespace bridge::test {
namespace {

using platform::ClipboardTurn;
using platform::ProcessId;

// A file that opens but whose read fails, as the /proc file of a process
// that exits while it is read does: nothing, and nothing thrown.
// A fresh folder of the system's temporary folder.
std::string freshFolder(const char* prefix) {
    std::string name = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    return ::mkdtemp(name.data()) ? name : std::string();
}

TEST(Processes, AFileWhoseReadFailsAnswersNothing) {
    const std::string folder = freshFolder("bridge-read");
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(platform::processes::readFile(folder));
    EXPECT_FALSE(platform::processes::readFile("/proc/self/mem"));
    EXPECT_FALSE(platform::processes::readFile(std::string(folder) + "/absent"));
    ::rmdir(folder.c_str());
    const auto status = platform::processes::readFile("/proc/self/stat");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind(std::to_string(::getpid()) + " (", 0), 0u);
}

// A compositor's window record, as far as an application is told from it.
struct Window {
    std::int64_t pid = 0;
    std::string appId;
};

TEST(WindowApplications, AreToldByTheirOwnWindowsFirstAppId) {
    const ProcessId self(::getpid());
    int listed = 0;
    const auto list = [&] {
        ++listed;
        return std::vector<Window>{{1, "other.app"}, {self, ""}, {self, "first.app"}, {self, "second.app"}};
    };
    EXPECT_EQ(platform::windowApplications::windowsOf(self, list()).size(), 3u);

    // Without windows of its own at hand, the compositor's list is asked once.
    listed = 0;
    const auto application = platform::windowApplications::describe(self, std::vector<Window>{}, list);
    ASSERT_TRUE(application);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(application->pid, self);
    EXPECT_EQ(application->bundleIdentifier, "first.app");
    EXPECT_TRUE(application->localizedName);
    EXPECT_FALSE(application->terminated);

    // The focused window the caller has is the one asked; the list is not.
    listed = 0;
    const auto focused = platform::windowApplications::describe(self, std::vector<Window>{{self, "focused.app"}}, list);
    ASSERT_TRUE(focused);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(focused->bundleIdentifier, "focused.app");
}

TEST(WindowApplications, AProcessThatIsGoneIsNoneAndTheListIsNotAsked) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    int listed = 0;
    const auto list = [&] {
        ++listed;
        return std::vector<Window>{{child, "gone.app"}};
    };
    EXPECT_FALSE(platform::windowApplications::describe(ProcessId(child), std::vector<Window>{}, list));
    EXPECT_EQ(listed, 0);
}

// One runtime folder per test; the turn is given back at the end.
struct Turn : ::testing::Test {
    std::string folder;
    std::string saved;
    bool hadSaved = false;
    void SetUp() override {
        folder = freshFolder("bridge-turn");
        ASSERT_FALSE(folder.empty());
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) {
            saved = value;
            hadSaved = true;
        }
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        platform::giveClipboardTurnBack();
        if (hadSaved)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ::unlink((folder + "/a11y-bridge-clipboard.lock").c_str());
        ::rmdir(folder.c_str());
    }
    // Another bridge's hold on the turn: the lock on a description of its own.
    int otherHolds() {
        const int fd = ::open((folder + "/a11y-bridge-clipboard.lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

TEST_F(Turn, IsExclusiveAndGivenBack) {
    ASSERT_EQ(platform::takeClipboardTurn(), ClipboardTurn::taken);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::taken);  // held already
    EXPECT_EQ(otherHolds(), -1);
    platform::giveClipboardTurnBack();

    const int other = otherHolds();
    ASSERT_GE(other, 0);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::busy);
    ::close(other);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::taken);
}

// A bridge killed with its turn gives it back with its end.
TEST_F(Turn, AKilledHolderGivesItBack) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char byte = platform::takeClipboardTurn() == ClipboardTurn::taken ? 1 : 0;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 1);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::busy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::taken);
}

TEST_F(Turn, IsUnarrangedWithoutARuntimeFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::unarranged);
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(platform::takeClipboardTurn(), ClipboardTurn::unarranged);
}

}  // namespace
}  // namespace bridge::test
