// The stage of the delivery suites on a private desktop: the fixture editor
// and another application beside it, both living for the whole suite, and
// before each test the editor in front with "hello world" in its text view,
// "world" selected and the focus there, over the user's own clipboard.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FixtureApp.h"
#include "support/Subprocess.h"

namespace bridge::testing {

class DeliverySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        other = std::make_unique<FixtureApp>("fixture-composer");
        editor = std::make_unique<FixtureApp>("fixture-editor");
    }
    static void TearDownTestSuite() {
        editor.reset();
        other.reset();
    }

    // The steps of every test's start, in this order: both applications up,
    // the user's clipboard put in place by `putUsersClipboard`, the editor
    // brought to the front by `toFront`, its text view focused and holding
    // the text with "world" selected. Each step asserts.
    void setTheStage(const std::function<void()>& putUsersClipboard, const std::function<bool(FixtureApp&)>& toFront) {
        const nlohmann::json done{{"ok", true}};
        ASSERT_TRUE(editor->ready() && other->ready());
        ASSERT_NO_FATAL_FAILURE(putUsersClipboard());
        ASSERT_TRUE(toFront(*editor));
        ASSERT_EQ(editor->ask({{"do", "focus"}, {"field", "text"}}), done);
        ASSERT_EQ(editor->ask({{"do", "set_text"}, {"field", "text"}, {"text", "hello world"}}), done);
        ASSERT_EQ(editor->ask({{"do", "select"}, {"field", "text"}, {"start", 6}, {"length", 5}}), done);
    }

    std::string editorText() { return editor->state()["fields"]["text"].value("text", ""); }

    // The bridge's capture of the stage's selection, asked again until it is
    // "world" (GTK tells accessibility of the focus from an idle callback, a
    // moment after the fixture answered); expected to be the editor's.
    static nlohmann::json captureTheSelection(LiveProcess& bridge) {
        nlohmann::json target;
        eventually([&] {
            target = nlohmann::json::parse(bridge.ask(nlohmann::json{{"action", "target"}, {"selection", true}}.dump()),
                                           nullptr, false);
            return target.value("selection", "") == "world";
        });
        EXPECT_EQ(target.value("selection", ""), "world") << target.dump();
        EXPECT_EQ(target.value("pid", 0), editor->pid()) << target.dump();
        return target;
    }

    static inline std::unique_ptr<FixtureApp> other;
    static inline std::unique_ptr<FixtureApp> editor;
};

}  // namespace bridge::testing
