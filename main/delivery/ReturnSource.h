// "return_source": hands the user back to the application and window an
// earlier "target" request captured, without delivering anything.
#pragma once

#include <string_view>

#include "Options.h"
#include "wire/Json.h"

namespace bridge {

inline constexpr std::string_view sourceExpiredMessage = "Original source expired";

// "return_source" with the member "target" (the target description "target"
// answered). Answers {"status":"source_restored"} when activateLockedWindow
// brought the window back; {"error": sourceExpiredMessage} when "target" is
// not an object, has no "pid" that is a process id or no text
// "captureToken", or the token is not registered; desktopPartMissingMessage
// (Deliver.h) before the token is looked up when the desktop lacks its part
// of the bridge that brings windows forward; otherwise the message of
// activateLockedWindow. The token is used up once it has been found,
// whatever the outcome. Neither the field nor the clipboard is touched, and
// no permission test is made of its own.
Json handleReturnSource(const Json& request, const Options& options);

}  // namespace bridge
