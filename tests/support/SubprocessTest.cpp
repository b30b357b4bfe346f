// The test support's launcher and its reading of /proc, which every desktop
// test relies on to stop exactly what it started.
#include "support/Subprocess.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace bridge::testing {
namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(ChildrenOf, AnswersTheChildrenStillThereAndNotOneReaped) {
    int firstInput = -1, firstOutput = -1, secondInput = -1, secondOutput = -1;
    const pid_t first = detail::startChild({"/bin/cat"}, firstInput, firstOutput, nullptr);
    const pid_t second = detail::startChild({"/bin/cat"}, secondInput, secondOutput, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const std::set<pid_t> both = childrenOf(::getpid());
    EXPECT_EQ(both.count(first), 1u);
    EXPECT_EQ(both.count(second), 1u);

    ::close(firstInput);
    ASSERT_TRUE(detail::waitForChild(first, milliseconds(5000)));
    const std::set<pid_t> left = childrenOf(::getpid());
    EXPECT_EQ(left.count(first), 0u);
    EXPECT_EQ(left.count(second), 1u);

    ::close(secondInput);
    detail::endChild(second, milliseconds(5000));
    ::close(firstOutput);
    ::close(secondOutput);
}

// Children come and go while /proc is read: each reading answers what it
// could read, never one that is not ours, and closes what it opened.
TEST(ChildrenOf, ReadsWhileChildrenEndAndClosesWhatItOpens) {
    const std::size_t descriptorsBefore = openDescriptors();
    std::atomic<bool> reading{true};
    std::thread churn([&] {
        for (int round = 0; round < 200 && reading; ++round) {
            const pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            if (child > 0) ::waitpid(child, nullptr, 0);
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::set<pid_t> children;
        EXPECT_NO_THROW(children = childrenOf(::getpid()));
        EXPECT_EQ(children.count(::getpid()), 0u);
    }
    reading = false;
    churn.join();
    EXPECT_EQ(childrenOf(::getpid()), std::set<pid_t>{});
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace bridge::testing
