// The copy-selection probe: the application in front copies its selection
// through its Copy item, and the user's clipboard comes back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bridge.h"
#include "Dispatch.h"
#include "capture/CapturedTarget.h"
#include "support/ClipboardItems.h"
#include "support/SimulatedDesktop.h"

namespace bridge {
namespace {

using test::item;

const Options verifying{.daemon = true, .verifySelection = true};
const std::string plain(platform::plainTextType);

// An application whose field has "world" selected and whose Copy item copies it.
class CopySelectionProbe : public test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        resetProcessState();
        fixture = test::addEditor("com.example.notes", "hello world", {6, 5});
        sim::application(fixture.pid)->copyText = "world";
        test::addMenuBar(fixture.pid,
                         test::menu("bar", {test::menu("Edit", {test::commandItem("Cut", "x"), test::commandItem("Copy")})}));
        sim::desktop().nodes[test::labelled("Copy")].actions[platform::Action::press] = {
            platform::axSuccess, sim::ActionEffect::copy, 0};
        sim::desktop().clipboard = {item({{plain, "the user's"}, {"public.rtf", "{\\rtf1 the user's}"}})};
        markCalls();
    }

    static Json probe(const Options& options = verifying) {
        return run({{"action", "probe_copy_selection"}}, options);
    }

    test::Editor fixture;
};

TEST_F(CopySelectionProbe, AnswersTheCopiedTextAndPutsTheClipboardBack) {
    EXPECT_EQ(probe(), Json({{"text", "world"}, {"pid", fixture.pid}}));
    EXPECT_EQ(test::clipboardContents(),
              test::contents({item({{plain, "the user's"}, {"public.rtf", "{\\rtf1 the user's}"}})}));
    EXPECT_TRUE(called("timeout app:" + std::to_string(fixture.pid) + " 0.3"));
    EXPECT_TRUE(called("action Copy AXPress"));
    EXPECT_TRUE(capturedElements().empty()) << "the probe registers nothing";
    EXPECT_FALSE(called("read field AXSelectedText")) << "the description reads no selection";
}

TEST_F(CopySelectionProbe, AnApplicationThatCopiesNothingGivesTheEmptyText) {
    sim::application(fixture.pid)->copyText.reset();
    EXPECT_EQ(probe(), Json({{"text", ""}, {"pid", fixture.pid}}));
}

// A caret without a selection has nothing to copy: the Copy item is not pressed.
TEST_F(CopySelectionProbe, NothingSelectedIsNotCopied) {
    sim::setValue(fixture.field, platform::Attribute::selectedTextRange, platform::Range{5, 0});
    EXPECT_EQ(probe(), Json({{"text", ""}, {"pid", fixture.pid}}));
    EXPECT_FALSE(called("action Copy AXPress"));
}

// The opaque fixture's focus counts for nothing, so the selection's length
// is not known and the Copy item is pressed all the same.
TEST_F(CopySelectionProbe, TheOpaqueFixtureIsCopiedWithoutItsLength) {
    sim::application(fixture.pid)->bundleIdentifier = "app.lyrlyr.fixtureopaque";
    sim::setValue(fixture.field, platform::Attribute::selectedTextRange, platform::Range{5, 0});
    EXPECT_EQ(probe(), Json({{"text", "world"}, {"pid", fixture.pid}}));
}

TEST_F(CopySelectionProbe, WithNothingInFrontThereIsNoFixture) {
    sim::setFrontmost(std::nullopt);
    EXPECT_EQ(probe(), Json({{"error", "No fixture"}}));
}

TEST_F(CopySelectionProbe, WithoutTheSwitchAsksNothing) {
    EXPECT_EQ(probe(Options{.daemon = true}), Json({{"error", "Diagnostic only"}}));
    EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
}

}  // namespace
}  // namespace bridge
