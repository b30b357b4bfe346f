// The two small actions of the request protocol: "permissions" and "copy".
#pragma once

#include <string_view>

#include "Options.h"
#include "wire/Json.h"

namespace bridge {

// The answer of "copy" when the clipboard refuses the text.
inline constexpr std::string_view copyFailedMessage = "无法写入剪贴板 / Could not write to the clipboard";

// "permissions": {"accessibility":true} when this process may use the
// accessibility service, else {"accessibility":false}. Never prompts; reads no
// request member.
Json handlePermissions(const Json& request, const Options& options);

// "copy": puts the text member "text" on the general clipboard as plain text,
// unchanged (the empty text included) and without transient or concealed
// markers; the earlier contents are cleared first and not kept. Answers
// {"status":"copied"}; {"error":"missing text"} without touching the clipboard
// when "text" is absent or not text; {"error": desktopPartMissingMessage}
// (Deliver.h), the clipboard untouched, when the desktop lacks its part of
// the bridge that the clipboard goes through; {"error": copyFailedMessage} when the
// clipboard refuses the write (it has been cleared by then).
Json handleCopy(const Json& request, const Options& options);

}  // namespace bridge
