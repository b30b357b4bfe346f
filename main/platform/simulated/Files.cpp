// The file system of the simulated desktop: a set of existing paths.
#include "platform/Files.h"

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

// A path exists when it is listed or when a listed path lies inside it (it
// is then a directory). Trailing slashes name the same path.
bool fileExists(const std::string& path) {
    sim::logCall([&] { return "fileExists " + path; });
    std::string wanted = path;
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (wanted.empty()) return false;
    const auto& paths = sim::desktop().existingPaths;
    if (paths.count(wanted) > 0) return true;
    std::string prefix = wanted == "/" ? wanted : wanted + "/";
    auto candidate = paths.lower_bound(prefix);
    return candidate != paths.end() && candidate->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace bridge::platform
