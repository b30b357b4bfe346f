// The clipboard of another client read over data-control when that client
// writes as to an ordinary pipe: the whole of a large item however the owner
// writes, and never a part of one whose owner went away while writing.
#include <optional>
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

}  // namespace
}  // namespace bridge::testing
