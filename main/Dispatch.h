// The dispatcher: one request dictionary in, one answer dictionary out.
#pragma once

#include <span>
#include <string_view>

#include "Options.h"
#include "wire/Json.h"

namespace bridge {

// Picks the handler named by "action" and answers what it answers; never throws.
// "action" is read as text (absent or not text: the empty text) and compared
// exactly, case included, with the names of actionTable in its order; no match
// answers {"error":"unknown action"}. run itself reads no switch; it hands
// `options` to the handler, which decides what the switches mean for it.
Json run(const Json& request, const Options& options);

// A handler: the request dictionary and the process's switches in, the answer
// dictionary out. Handlers turn every failure into an answer.
using ActionHandler = Json (*)(const Json& request, const Options& options);

struct ActionRow {
    std::string_view name;
    ActionHandler handler;
};

// The actions run knows, in the order it compares them with "action".
std::span<const ActionRow> actionTable();

}  // namespace bridge
