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

// Sets the process-wide state to its start: no captured targets.
void resetProcessState();

// Decodes one request, runs it and writes exactly one answer line to `outputFd`
// in one write (more only when the descriptor takes part of it). A write that
// fails loses this answer and nothing else.
void respond(std::string_view bytes, int outputFd = 1);

// The answer line for one request, line feed included (what respond writes):
// what run answers when the bytes are a JSON object; {"error":"invalid request"}
// for anything else (not JSON, empty, a top-level array or scalar) and for a
// request whose handling ran out of memory; "{}" when the answer has no JSON form.
std::string answerLine(std::string_view bytes);

// Writes all of `bytes` to `fd`, continuing after partial writes and
// interruptions. Answers false when the descriptor refuses (a host that has
// closed its end); what was not written is dropped.
bool writeAll(int fd, std::string_view bytes);

// The entry: chooses the mode from the arguments, serves standard input (or the
// given descriptors) and answers the exit status.
// - "--verify-electron-recovery" (wins over everything): the settle-wait
//   checks; 0 when they pass, 1 when not; the input is not read.
// - "--daemon": every input line is a request (the empty one too; a last line
//   without a line feed as well), served one after another, each in its own
//   platform::RequestScope, until the input ends; 0.
// - otherwise: all of the input is one request; 0.
// SIGPIPE is ignored from here on.
int bridgeMain(const std::vector<std::string>& arguments, int inputFd = 0, int outputFd = 1);

}  // namespace bridge
