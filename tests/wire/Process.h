// Runs a built executable with bytes on its standard input, as the host does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge::wiretest {

struct ProcessResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string output;   // all of its standard output
};

// Starts `arguments[0]` with the rest as its arguments, writes `input` to its
// standard input from another thread, closes it, and reads its output to the end.
ProcessResult runProcess(const std::vector<std::string>& arguments, std::string_view input);

}  // namespace bridge::wiretest
