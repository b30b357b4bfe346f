// Posting a key as the bridge does: down and up, from a combined-session
// source, with flags, at the HID tap. Written against the platform contract
// only, so it serves on every desktop.
#pragma once

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace bridge::test {

inline void postKey(std::uint16_t keyCode, std::uint64_t flags) {
    std::optional<platform::EventSource> source =
        platform::createEventSource(platform::EventSourceState::combinedSession);
    for (bool down : {true, false}) {
        std::optional<platform::Event> event = platform::createKeyboardEvent(source, keyCode, down);
        ASSERT_TRUE(event);
        platform::setEventFlags(*event, flags);
        platform::postEvent(platform::EventTap::hid, *event);
    }
}

}  // namespace bridge::test
