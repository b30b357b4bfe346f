// Modes of the bridge's executable that a backend starts for itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bridge::platform {

// When the command line names a helper mode of this backend (a process it
// started from the bridge's own executable), runs it to its end and answers
// its exit status; nothing for every other command line, which is the
// bridge's own.
std::optional<int> runHelperMode(const std::vector<std::string>& arguments);

}  // namespace bridge::platform
