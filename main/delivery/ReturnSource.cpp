#include "delivery/ReturnSource.h"

#include "capture/CapturedTarget.h"
#include "delivery/Deliver.h"
#include "delivery/WindowRestoration.h"
#include "platform/Applications.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

Json handleReturnSource(const Json& request, const Options&) {
    const Json* description = objectMember(request, "target");
    if (!description) return errorAnswer(sourceExpiredMessage);
    const auto pid = processIdMember(*description, "pid");
    const auto token = textMember(*description, "captureToken");
    if (!pid || !token) return errorAnswer(sourceExpiredMessage);
    if (platform::missingDesktopPart()) return errorAnswer(desktopPartMissingMessage);
    auto record = takeTarget(*token);
    if (!record) return errorAnswer(sourceExpiredMessage);
    if (auto message = activateLockedWindow(*record, *pid)) return errorAnswer(*message);
    return {{"status", "source_restored"}};
}

}  // namespace bridge
