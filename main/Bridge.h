// The process entry and the request loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Options.h"
#include "diagnostics/SelfChecks.h"
#include "wire/Json.h"

namespace bridge {

// Sets the process-wide state to its start: no captured targets, no probe
// clipboard snapshot.
void resetProcessState();

// Decodes one request, runs it with the process's options and writes exactly
// one answer line to `outputFd` in one write (more only when the descriptor
// takes part of it). A write that fails loses this answer and nothing else.
void respond(std::string_view bytes, const Options& options, int outputFd = 1);

// The answer line for one request, line feed included (what respond writes):
// what run answers when the bytes are a JSON object; {"error":"invalid request"}
// for anything else (not JSON, empty, a top-level array or scalar) and for a
// request whose handling ran out of memory; "{}" when the answer has no JSON form.
std::string answerLine(std::string_view bytes, const Options& options);

// The entry: reads the switches once, chooses the mode, serves standard input
// (or the given descriptors) and answers the exit status.
// - "--verify-electron-recovery" (wins over everything): the settle-wait
//   checks, run through `verifiedWait`; 0 when they pass, 1 when not; the
//   input is not read.
// - "--help" or "--version": that text on `outputFd`; 0; the input is not read.
// - "--daemon": every input line is a request (the empty one too; a last line
//   without a line feed as well), served one after another, each in its own
//   platform::RequestScope, until the input ends; 0. The answers to requests
//   already read leave together, each whole and in order, whenever no whole
//   request is waiting (so before any wait for input). Memory that long
//   requests needed is given back once they are answered and no more input
//   is waiting; while long requests follow each other, it serves the next.
// - otherwise: all of the input is one request; 0.
// SIGPIPE is ignored from here on.
int bridgeMain(const std::vector<std::string>& arguments, int inputFd = 0, int outputFd = 1,
               const FocusWaitUnderCheck& verifiedWait = bridgeFocusWait);

}  // namespace bridge
