#include "Handlers.h"

#include "delivery/Deliver.h"
#include "platform/Accessibility.h"
#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

Json handlePermissions(const Json&, const Options&) { return {{"accessibility", platform::isProcessTrusted()}}; }

Json handleCopy(const Json& request, const Options&) {
    const auto text = textMemberView(request, "text");
    if (!text) return errorAnswer("missing text");
    // Refused before the clear: a desktop whose clipboard does not answer
    // would leave the user's content gone and the text not there.
    if (platform::missingDesktopPart()) return errorAnswer(desktopPartMissingMessage);
    platform::clipboardClear();
    // The host offers "copy" when it could not deliver, as the user's last way
    // to the result: saying "copied" when the text is not there would lose it.
    if (!platform::clipboardSetString(*text, platform::plainTextType)) return errorAnswer(copyFailedMessage);
    return {{"status", "copied"}};
}

}  // namespace bridge
