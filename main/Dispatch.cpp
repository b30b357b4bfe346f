#include "Dispatch.h"

#include <array>
#include <optional>
#include <string>

#include "Handlers.h"
#include "Members.h"
#include "diagnostics/SelfChecks.h"

namespace bridge {

namespace {

// In the order of the action list; an action whose handler is not built yet
// has no row and answers "unknown action" until it is added in its place.
constexpr std::array actions = {
    ActionRow{"self_test", handleSelfTest},
    // "probe_clipboard", "probe_copy_selection", "inspect_app",
    // "probe_locked_interaction", "probe_fixture", "prepare_input_tree"
    ActionRow{"permissions", handlePermissions},
    // "dictionary_import", "corrections_import", "dictionary_export",
    // "corrections_export", "target"
    ActionRow{"copy", handleCopy},
    // "return_source", "deliver"
};

}  // namespace

std::span<const ActionRow> actionTable() { return actions; }

Json errorAnswer(std::string_view message) { return {{"error", message}}; }

Json run(const Json& request) {
    const std::optional<std::string> action = textMember(request, "action");
    const std::string_view name = action ? std::string_view(*action) : std::string_view();
    for (const ActionRow& row : actions)
        if (row.name == name) return row.handler(request);
    return errorAnswer("unknown action");
}

}  // namespace bridge
