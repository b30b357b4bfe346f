// The dispatcher: one request dictionary in, one answer dictionary out.
#pragma once

#include "Json.h"

namespace bridge {

// Picks the handler named by "action" and answers what it answers; never throws.
Json run(const Json& request);

}  // namespace bridge
