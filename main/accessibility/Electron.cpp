/*
 * Recognises Electron applications by marker paths inside their bundle, and asks an application
 * for its accessibility tree by setting two attributes. The two parts are independent:
 * enableAccessibility does not check what kind of application it is given.
 */
#include "accessibility/Electron.h"

#include <array>

namespace bridge {

namespace {

// enableAccessibility sets these in array order.
constexpr std::array<platform::Attribute, 2> enablementAttributes = {platform::Attribute::manualAccessibility,
                                                                     platform::Attribute::enhancedUserInterface};

}  // namespace

std::vector<std::string> electronMarkerLocations(std::string_view bundleLocation) {
    while (!bundleLocation.empty() && bundleLocation.back() == '/') bundleLocation.remove_suffix(1);
    std::vector<std::string> locations;
    for (std::string_view marker : platform::electronMarkerPaths()) {
        std::string location(bundleLocation);
        location += '/';
        location += marker;
        locations.push_back(std::move(location));
    }
    return locations;
}

bool isElectronApplication(const platform::RunningApplication& application) {
    // An empty location would otherwise turn each marker into a path from the file system root,
    // since electronMarkerLocations puts a slash before it.
    if (!application.bundleLocation || application.bundleLocation->empty()) return false;
    for (const std::string& location : electronMarkerLocations(*application.bundleLocation)) {
        if (platform::fileExists(location)) return true;
    }
    return false;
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
