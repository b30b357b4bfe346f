// The import and export panels: refused in line mode, configured by action,
// shown in front of the host, and their answers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "dialogs/FileDialogs.h"
#include "platform/simulated/Desktop.h"

namespace bridge {
namespace {

using platform::ContentType;
using platform::PanelKind;

class FileDialogs : public ::testing::Test {
protected:
    // Answers queued and panels recorded by one test must not reach the next.
    void SetUp() override { sim::resetDesktop(); }

    // Queues one answer. Panels take the answers in the order they were added, so a test that
    // shows several panels queues one for each beforehand.
    static void answerPanel(platform::PanelResponse response, std::optional<std::string> path) {
        sim::desktop().panelAnswers.push_back({response, std::move(path)});
    }
};

struct PanelCase {
    const char* action;
    PanelKind kind;
    const char* title;
    // The order counts in the comparison: the dictionary import lists plain text first, its export
    // JSON first.
    std::vector<ContentType> types;
    // Empty for the open panels, which must leave the name field unset.
    std::optional<std::string> proposedName;
};

void PrintTo(const PanelCase& panel, std::ostream* out) { *out << panel.action; }

class Panels : public FileDialogs, public ::testing::WithParamInterface<PanelCase> {};

const std::vector<PanelCase> panelCases = {
    {"dictionary_import", PanelKind::open, "导入 Lyr 词典 / Import dictionary",
     {ContentType::plainText, ContentType::json}, std::nullopt},
    {"corrections_import", PanelKind::open, "导入个人纠错 / Import personal corrections", {ContentType::json},
     std::nullopt},
    {"dictionary_export", PanelKind::save, "导出 Lyr 词典 / Export dictionary",
     {ContentType::json, ContentType::plainText}, "Lyr-dictionary.json"},
    {"corrections_export", PanelKind::save, "导出个人纠错 / Export personal corrections", {ContentType::json},
     "Lyr-Personal-Corrections.json"},
};

TEST_P(Panels, AreConfiguredForTheirFile) {
    const PanelCase& panel = GetParam();
    answerPanel(platform::PanelResponse::ok, "/Users/me/Documents/chosen.json");
    EXPECT_EQ(run({{"action", panel.action}}, Options{}), Json({{"path", "/Users/me/Documents/chosen.json"}}));

    // An ASSERT, because the next line takes element 0, which does not exist if no panel was
    // shown.
    ASSERT_EQ(sim::desktop().panelsShown.size(), 1u);
    const platform::PanelConfiguration& shown = sim::desktop().panelsShown[0];
    EXPECT_EQ(shown.kind, panel.kind);
    EXPECT_EQ(shown.title, panel.title);
    EXPECT_EQ(shown.allowedContentTypes, panel.types);
    EXPECT_EQ(shown.nameFieldValue, panel.proposedName);
    if (panel.kind == PanelKind::open) {
        // An open panel has to be limited to one file explicitly. For a save panel the same two
        // settings must remain unset, which is not the same as false: they belong to open panels
        // only.
        EXPECT_EQ(shown.allowsMultipleSelection, false);
        EXPECT_EQ(shown.canChooseDirectories, false);
    } else {
        EXPECT_EQ(shown.allowsMultipleSelection, std::nullopt);
        EXPECT_EQ(shown.canChooseDirectories, std::nullopt);
    }
}

// The bridge makes itself an accessory that may come to the front before the
// panel runs, so the panel shows above the host.
TEST_P(Panels, ComeToTheFrontBeforeRunning) {
    // Leaves only what the request does, since the list below is compared in full.
    sim::desktop().calls.clear();
    run({{"action", GetParam().action}}, Options{});
    const std::string panel = GetParam().kind == PanelKind::open ? "panel open" : "panel save";
    // A panel holds up the caller until it is answered, so activation has to come before it;
    // afterwards it would be too late to bring the panel to the front.
    EXPECT_EQ(sim::desktop().calls, (std::vector<std::string>{"policy 1", "finishLaunching", "activateSelf", panel}));
}

TEST_P(Panels, CancelledOrWithoutAPathAnswerCancelled) {
    // This answer and the third carry a path on purpose: the response decides, and a path without
    // OK must not get through.
    answerPanel(platform::PanelResponse::cancel, "/Users/me/ignored.json");
    answerPanel(platform::PanelResponse::ok, std::nullopt);
    // A handler that tested only for cancel would take this for a choice; it has to test for OK.
    answerPanel(static_cast<platform::PanelResponse>(7), "/Users/me/not-ok.json");  // neither OK nor cancel
    for (int shown = 0; shown < 3; ++shown)
        EXPECT_EQ(run({{"action", GetParam().action}}, Options{}), Json({{"cancelled", true}})) << shown;
    EXPECT_EQ(sim::desktop().panelsShown.size(), 3u);
}

// In line mode the refusal comes before the panel and before the bridge
// comes to the front: nothing at all happens on the desktop.
TEST_P(Panels, RefuseInLineModeBeforeAnything) {
    // If a panel did run, this answer would turn the result into a path, and the comparison with
    // the error would fail.
    answerPanel(platform::PanelResponse::ok, "/Users/me/words.json");
    sim::desktop().calls.clear();
    // Line mode alone decides: the second round shows that the verification switch does not lift
    // the refusal.
    for (const Options& options : {Options{.daemon = true}, Options{.daemon = true, .verifySelection = true}})
        EXPECT_EQ(run({{"action", GetParam().action}}, options),
                  Json({{"error", "File dialogs require a one-shot helper"}}));
    EXPECT_TRUE(sim::desktop().calls.empty());
    EXPECT_TRUE(sim::desktop().panelsShown.empty());
    EXPECT_TRUE(sim::desktop().appActivity.empty());
}

// ValuesIn copies the cases. The action doubles as the test's name, which works because the
// actions consist of letters and underscores.
INSTANTIATE_TEST_SUITE_P(Actions, Panels, ::testing::ValuesIn(panelCases),
                         [](const auto& info) { return std::string(info.param.action); });

// The handlers read "action" again for the variant: whatever is not the
// corrections name is the dictionary.
TEST_F(FileDialogs, VariantFollowsTheActionMemberAlone) {
    // No action, one that is not text, one with a capital letter, and the export's name given to
    // the import: each falls back to the dictionary, and none is an error.
    const std::vector<Json> requests = {Json::object(), {{"action", 5}}, {{"action", "Corrections_import"}},
                                        {{"action", "corrections_export"}}};
    for (const Json& request : requests) {
        // Called directly and not through run(), because most of these requests have no action
        // name that would lead to this handler.
        handleImport(request, Options{});
        EXPECT_EQ(sim::desktop().panelsShown.back().title, "导入 Lyr 词典 / Import dictionary") << request;
    }
    // The export likewise accepts only its own corrections name; the import's is not enough.
    for (const Json& request : {Json::object(), Json{{"action", "corrections_import"}}}) {
        handleExport(request, Options{});
        EXPECT_EQ(sim::desktop().panelsShown.back().nameFieldValue, "Lyr-dictionary.json") << request;
    }
    handleExport({{"action", "corrections_export"}}, Options{});
    EXPECT_EQ(sim::desktop().panelsShown.back().nameFieldValue, "Lyr-Personal-Corrections.json");
}

}  // namespace
}  // namespace bridge
