// The process entry and the request loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Json.h"

namespace bridge {

// The command line as the process was started, for the switches that handlers
// read ("--daemon", "--verify-selection"). Set once by bridgeMain.
const std::vector<std::string>& commandLineArguments();
bool hasArgument(std::string_view argument);  // a whole-argument match, any position

// Sets the process-wide state to its start: no captured targets, no probe clipboard.
void resetProcessState();

// Decodes one request, runs it and writes exactly one answer line to `outputFd`.
void respond(std::string_view bytes, int outputFd = 1);

// The answer line for one request, line feed included (what respond writes).
std::string answerLine(std::string_view bytes);

// The entry: chooses the mode from the arguments, serves standard input (or the
// given descriptors) and answers the exit status.
int bridgeMain(const std::vector<std::string>& arguments, int inputFd = 0, int outputFd = 1);

}  // namespace bridge
