#include "accessibility/Electron.h"

#include <array>

namespace bridge {

namespace {

constexpr std::array<platform::Attribute, 2> enablementAttributes = {platform::Attribute::manualAccessibility,
                                                                     platform::Attribute::enhancedUserInterface};

}  // namespace

std::string electronMarkerLocation(std::string_view bundleLocation) {
    while (!bundleLocation.empty() && bundleLocation.back() == '/') bundleLocation.remove_suffix(1);
    std::string location(bundleLocation);
    location += '/';
    location += electronMarkerPath;
    return location;
}

bool isElectronApplication(const platform::RunningApplication& application) {
    if (!application.bundleLocation || application.bundleLocation->empty()) return false;
    return platform::fileExists(electronMarkerLocation(*application.bundleLocation));
}

EnablementResult enableAccessibility(const platform::Element& application) {
    EnablementResult result;
    for (auto attribute : enablementAttributes) {
        platform::AXError code = platform::setAttributeValue(application, attribute, true);
        result[std::string(platform::attributeName(attribute))] = code;
    }
    return result;
}

}  // namespace bridge
