// In line mode only the registry keeps accessibility elements alive from one
// request to the next: whatever a request makes, it releases by its end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bridge.h"
#include "capture/CapturedTarget.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

class HandleAccounting : public ::testing::Test {
protected:
    void SetUp() override {
        sim::resetDesktop();
        resetProcessState();
    }
    // The registry outlives a test, so one that stops at a failed assertion must not leave its
    // state to the next.
    void TearDown() override { resetProcessState(); }
};

TEST_F(HandleAccounting, RequestsLeaveOnlyWhatTheRegistryHolds) {
    sim::Application editor;
    editor.bundleIdentifier = "com.example.editor";
    const sim::ProcessId pid = sim::addApplication(editor);
    const sim::NodeId window = sim::addWindow(pid, "window", {{0, 0}, {800, 600}}, 7);
    const sim::NodeId field =
        sim::addTextField(pid, window, "field", "AXTextArea", "hello", {5, 0}, {{10, 400}, {600, 100}});
    sim::focus(pid, window, field);
    sim::setFrontmost(pid);

    CapturedTarget record;
    record.element = sim::handleTo(field);
    record.window = sim::handleTo(window);
    // Moved, so that the registry and not the local record owns the handles; a remaining owner
    // here would keep the final count above 0.
    const std::string token = registerTarget(std::move(record));
    const std::int64_t held = sim::desktop().liveHandles;
    // One handle for the field and one for the window.
    ASSERT_EQ(held, 2);

    // Includes an unknown action, a line that is not JSON and an empty one, since the error paths
    // must balance their handles too.
    const std::vector<std::string> requests = {
        R"({"action":"permissions"})", R"({"action":"copy","text":"x"})", R"({"action":"self_test"})",
        R"({"action":"nothing"})",     "not json",                        ""};
    for (const std::string& request : requests) {
        platform::RequestScope scope;
        answerLine(request, Options{.daemon = true});
        // Compared while the scope is still open, so the release cannot be left to its destructor.
        EXPECT_EQ(sim::desktop().liveHandles, held) << request;
    }

    // Nothing keeps the taken record, so both handles are gone after this statement.
    takeTarget(token);
    EXPECT_EQ(sim::desktop().liveHandles, 0);
}

}  // namespace
}  // namespace bridge
