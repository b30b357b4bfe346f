#include "capture/CapturedTarget.h"

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

class Registry : public DesktopTest {
protected:
    void SetUp() override {
        // Records left over from elsewhere hold handles, so they go before the desktop is set up
        // and the editor added; otherwise the handle counts below would be off.
        capturedElements().clear();
        DesktopTest::SetUp();
        editor = addEditor();
    }
    void TearDown() override { capturedElements().clear(); }

    // Makes new handles on each call, so a stored record adds two to liveHandles(): one for the
    // field and one for the window.
    CapturedTarget record() const {
        CapturedTarget target;
        target.element = handleTo(editor.field);
        target.window = handleTo(editor.window);
        target.bundle = "com.example.editor";
        return target;
    }

    Editor editor;
};

TEST_F(Registry, FifthRegistrationDropsTheFourEarlierOnes) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) tokens.push_back(registerTarget(record()));
    EXPECT_EQ(capturedElements().size(), 4u);
    for (const auto& token : tokens) EXPECT_EQ(capturedElements().count(token), 1u);
    EXPECT_EQ(liveHandles(), 8);  // each record holds its element and window

    // Four records fill the registry. The fifth registration finds it full and empties it before
    // storing, so what remains is one record and not the latest four.
    std::string fifth = registerTarget(record());

    EXPECT_EQ(capturedElements().size(), 1u);
    EXPECT_EQ(capturedElements().count(fifth), 1u);
    for (const auto& token : tokens) EXPECT_FALSE(takeTarget(token));
    EXPECT_EQ(liveHandles(), 2);
}

TEST_F(Registry, TokenIsTakenOutOnce) {
    CapturedTarget target = record();
    target.mode = TargetMode::composer;
    // The two counts differ, so that a mix-up between them would show after the round trip.
    target.mouseCount = 7;
    target.keyCount = 9;
    std::string token = registerTarget(std::move(target));

    auto taken = takeTarget(token);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(platform::sameElement(taken->element, handleTo(editor.field)));
    ASSERT_TRUE(taken->window);
    EXPECT_TRUE(platform::sameElement(*taken->window, handleTo(editor.window)));
    EXPECT_EQ(taken->mode, TargetMode::composer);
    EXPECT_EQ(taken->mouseCount, 7u);
    EXPECT_EQ(taken->keyCount, 9u);
    EXPECT_EQ(taken->bundle, "com.example.editor");

    EXPECT_FALSE(takeTarget(token));
    EXPECT_FALSE(takeTarget(""));
    EXPECT_TRUE(capturedElements().empty());
    // The taken record owns its two handles until here. `target` is still in scope, so the 0 also
    // shows that moving it into the registry left no handle behind.
    taken.reset();
    EXPECT_EQ(liveHandles(), 0);
}

TEST_F(Registry, StepwiseRegistrationEmptiesAFullRegistryBeforeTheToken) {
    for (int i = 0; i < 4; ++i) registerTarget(record());
    // In the stepwise form the caller makes room first, then gets a token and stores under it.
    // storeTarget is called separately, so the emptying has to come before it or the new record
    // would be dropped too.
    resetRegistryIfFull();
    EXPECT_TRUE(capturedElements().empty());

    std::string token = newCaptureToken();
    storeTarget(token, record());
    resetRegistryIfFull();  // not full: nothing is dropped
    EXPECT_EQ(capturedElements().count(token), 1u);
}

TEST(CaptureToken, IsAnUpperCaseRandomUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string token = newCaptureToken();
        ASSERT_EQ(token.size(), 36u) << token;
        for (std::size_t at = 0; at < token.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                EXPECT_EQ(token[at], '-') << token;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(token[at])) &&
                            !std::islower(static_cast<unsigned char>(token[at])))
                    << token;
            }
        }
        EXPECT_EQ(token[14], '4') << token;  // random, version 4
        EXPECT_NE(std::string_view("89AB").find(token[19]), std::string_view::npos) << token;  // RFC 4122 variant
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 100u);
}

class Counters : public DesktopTest {};

TEST_F(Counters, MouseCountSumsTheThreeButtonCountersWithWrapAround) {
    auto& counters = sim::desktop().counters;
    // 0xFFFFFFFE + 2 + 1 is 0x100000001, which leaves 1 in 32 bits.
    counters[platform::EventType::leftMouseDown] = 0xFFFF'FFFEu;
    counters[platform::EventType::rightMouseDown] = 2;
    counters[platform::EventType::otherMouseDown] = 1;
    markCalls();

    EXPECT_EQ(mouseCount(), 1u);
    // The exact list fixes the order of the reads and fails if a counter is read twice or a fourth
    // is added to the sum.
    EXPECT_THAT(calls(), ::testing::ElementsAre("counter 1", "counter 3", "counter 25"));
}

TEST_F(Counters, OnlyPressesChangeTheCounts) {
    // Starts at the largest value, so that the single left click further down wraps it.
    sim::desktop().counters[platform::EventType::leftMouseDown] = 0xFFFF'FFFFu;
    const std::uint32_t mouse = mouseCount();
    const std::uint32_t keys = keyCount();

    // Moves, releases and key releases are not presses.
    auto& counters = sim::desktop().counters;
    ++counters[platform::EventType::mouseMoved];
    ++counters[platform::EventType::leftMouseUp];
    ++counters[platform::EventType::keyUp];
    ++counters[platform::EventType::flagsChanged];
    EXPECT_EQ(mouseCount(), mouse);
    EXPECT_EQ(keyCount(), keys);

    sim::userClicks(platform::EventType::otherMouseDown);
    EXPECT_NE(mouseCount(), mouse);
    EXPECT_EQ(keyCount(), keys);

    sim::userClicks();  // the left counter wraps to 0
    EXPECT_EQ(sim::desktop().counters[platform::EventType::leftMouseDown], 0u);
    // Tested for inequality, because after a wrap a newer count can be smaller than an older one;
    // a greater-than test would miss the press.
    EXPECT_NE(mouseCount(), mouse);

    sim::userPressesKey();
    EXPECT_EQ(keyCount(), keys + 1);
}

}  // namespace
}  // namespace bridge::test
