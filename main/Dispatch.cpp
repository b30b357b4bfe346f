#include "Dispatch.h"

#include <array>
#include <optional>
#include <string>

#include "Handlers.h"
#include "capture/Target.h"
#include "delivery/Deliver.h"
#include "delivery/ReturnSource.h"
#include "dialogs/FileDialogs.h"
#include "diagnostics/Inspection.h"
#include "diagnostics/Probes.h"
#include "diagnostics/SelfChecks.h"
#include "wire/Members.h"

namespace bridge {

namespace {

// In the fixed order of the action list: the first row whose name matches
// wins. An action whose handler is not built yet has no row and answers
// "unknown action".
constexpr std::array actions = {
    ActionRow{"self_test", handleSelfTest},
    ActionRow{"probe_clipboard", handleProbeClipboard},
    ActionRow{"probe_copy_selection", handleProbeCopySelection},
    ActionRow{"inspect_app", handleInspectApp},
    ActionRow{"probe_locked_interaction", handleProbeLockedInteraction},
    ActionRow{"probe_fixture", handleProbeFixture},
    ActionRow{"prepare_input_tree", handlePrepareInputTree},
    ActionRow{"permissions", handlePermissions},
    ActionRow{"dictionary_import", handleImport},
    ActionRow{"corrections_import", handleImport},
    ActionRow{"dictionary_export", handleExport},
    ActionRow{"corrections_export", handleExport},
    ActionRow{"target", handleTarget},
    ActionRow{"copy", handleCopy},
    ActionRow{"return_source", handleReturnSource},
    ActionRow{"deliver", handleDeliver},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the life of the process.
std::span<const ActionRow> actionTable() { return actions; }

Json run(const Json& request, const Options& options) {
    // The name below only views this text, so the optional has to outlive the loop. A missing
    // action becomes an empty name, which matches no row.
    const std::optional<std::string> action = textMember(request, "action");
    const std::string_view name = action ? std::string_view(*action) : std::string_view();
    // Names may share a handler, as both imports do; it receives the whole request, action
    // included.
    for (const ActionRow& row : actions)
        if (row.name == name) return row.handler(request, options);
    return errorAnswer("unknown action");
}

}  // namespace bridge
