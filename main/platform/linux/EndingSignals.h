// SIGTERM, SIGINT and SIGHUP end the bridge as the end of its input does, so
// that the clipboard it owns is handed over at exit: each is noted when it
// comes, and acted on when the bridge next waits for a request (a request
// under way is finished first, which leaves the user's own clipboard in
// place); the exit status is then 128 plus the signal's number.
#pragma once

#include <optional>

namespace bridge::platform::endingSignals {

// From the first call on, the signals are noted rather than ending us.
void take();
// Readable once a signal has been noted; -1 before take() or where it failed.
int descriptor();
// The signal noted, if one was.
std::optional<int> noted();
// Ends the bridge with 128 plus the signal's number when one was noted.
void exitIfNoted();

}  // namespace bridge::platform::endingSignals
