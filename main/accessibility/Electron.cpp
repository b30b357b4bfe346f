#include "accessibility/Electron.h"

#include <array>

namespace bridge {

namespace {

constexpr std::array<platform::Attribute, 2> enablementAttributes = {platform::Attribute::manualAccessibility,
                                                                     platform::Attribute::enhancedUserInterface};

}  // namespace

bool isElectronApplication(const platform::RunningApplication& application) {
    if (!application.bundleLocation || application.bundleLocation->empty()) return false;
    // Bundle locations come with or without a trailing separator.
    std::string path = *application.bundleLocation;
    if (path.back() != '/') path += '/';
    path += electronMarkerPath;
    return platform::fileExists(path);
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
