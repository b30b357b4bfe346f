#include "accessibility/Electron.h"

#include <array>
#include <string_view>

namespace bridge {

namespace {

constexpr std::array<std::string_view, 2> enablementAttributes = {"AXManualAccessibility",
                                                                  "AXEnhancedUserInterface"};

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
    for (auto name : enablementAttributes) {
        result[std::string(name)] = platform::setAttributeValue(application, name, true);
    }
    return result;
}

}  // namespace bridge
