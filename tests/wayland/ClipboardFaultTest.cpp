// The clipboard of another client read over data-control when that client
// writes as to an ordinary pipe: the whole of a large item however the owner
// writes, and never a part of one whose owner went away while writing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/ClipboardSnapshot.h"
#include "platform/Clipboard.h"
#include "platform/linux/datacontrol/Wayland.h"
#include "wayland/PipeOwner.h"

namespace bridge::testing {
namespace {

using platform::Bytes;
using wayland::PipeOwner;

Bytes noise(std::size_t size) {
    std::mt19937 random(23);
    Bytes made(size);
    for (std::uint8_t& byte : made) byte = static_cast<std::uint8_t>(random() & 0xFF);
    return made;
}

// The owner's selection, once the bridge has seen it.
bool seenFrom(PipeOwner& owner, std::int64_t before) {
    return owner.owns() && platform::wayland::serveUntil(
                               [&] {
                                   return platform::clipboardChangeCount() != before &&
                                          platform::clipboardItemTypes(0) == std::vector<std::string>{"image/png"};
                               },
                               5.0);
}

// An owner that writes as to an ordinary pipe gets a blocking end: all of an
// item larger than a pipe holds (64 KiB) is read, not its first 64 KiB.
TEST(WaylandClipboardFaults, AnOwnerWritingAsToAnOrdinaryPipeIsReadWhole) {
    const Bytes image = noise(300 * 1024);
    const std::int64_t before = platform::clipboardChangeCount();
    PipeOwner owner(image, "image/png");
    ASSERT_TRUE(seenFrom(owner, before));
    const std::optional<Bytes> read = platform::clipboardItemData(0, "image/png");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), image.size());
    EXPECT_TRUE(*read == image);
}

// An owner that goes away in the middle of writing leaves no item, only a
// part of one: the read answers nothing, and the save the delivery makes is
// refused, rather than a truncated image put back as the user's clipboard.
TEST(WaylandClipboardFaults, AnOwnerThatDiesWhileWritingLeavesNoItem) {
    const std::int64_t before = platform::clipboardChangeCount();
    PipeOwner owner(noise(300 * 1024), "image/png", 40 * 1024);
    ASSERT_TRUE(seenFrom(owner, before));
    const std::optional<Bytes> read = platform::clipboardItemData(0, "image/png");
    EXPECT_FALSE(read) << read->size() << " bytes taken for the item";
    EXPECT_TRUE(platform::clipboardOwnerUnresponsive());
    EXPECT_FALSE(saveUsersClipboard().snapshot);
}

// A measurement of what is left of the moment in which a restore can go over
// another client's newer selection: with BRIDGE_RACE_TRIALS=n, n trials in
// which a client sets the selection 15 ms before to 3 ms after the start of
// the guarded restore (and the moment its connection takes), for the restore as it is and as it
// was (the count looked at, then a clear and a write). Real waits: it runs
// only when asked.
TEST(WaylandClipboardRace, AWriterJustBeforeTheRestore) {
    const char* asked = std::getenv("BRIDGE_RACE_TRIALS");
    if (!asked) GTEST_SKIP() << "a measurement with real waits: BRIDGE_RACE_TRIALS=n runs n trials of each restore";
    const int trials = std::max(1, std::atoi(asked));
    const std::string plain(platform::plainTextType);
    for (const bool inTheWrite : {false, true}) {
        int overwritten = 0;
        for (int trial = 0; trial < trials; ++trial) {
            platform::clipboardClear();
            ASSERT_TRUE(platform::clipboardSetString("the paste", platform::plainTextType));
            const std::int64_t count = platform::clipboardChangeCount();
            const ClipboardSnapshot users{{{ClipboardPair{plain, Bytes{'u', 's', 'e', 'r'}}}}};
            // From 15 ms before the restore to 3 ms into it: a writer that comes
            // after the restore's own write is the last one, and keeps its content.
            const auto before = std::chrono::microseconds(15000 - trial * 18000 / std::max(1, trials - 1));
            const auto restoreAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            std::this_thread::sleep_until(restoreAt - before);
            std::optional<PipeOwner> writer;
            writer.emplace(Bytes{'t', 'h', 'e', 'i', 'r', 's'}, "image/png");
            std::this_thread::sleep_until(restoreAt);
            if (inTheWrite)
                restoreIfUnchanged(users, count);
            else if (platform::clipboardChangeCount() == count)
                restore(users);
            ASSERT_TRUE(writer->owns());
            platform::wayland::serveUntil([] { return false; }, 0.05);
            if (platform::clipboardItemTypes(0) != std::vector<std::string>{"image/png"}) ++overwritten;
            writer.reset();
        }
        std::cout << (inTheWrite ? "guarded in the write" : "count, then clear and write") << ": " << trials
                  << " trials, " << overwritten << " overwritten" << std::endl;
    }
}

}  // namespace
}  // namespace bridge::testing
