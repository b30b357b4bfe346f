/*
 * Tells whether stat can reach a path, directories included, following symbolic links.
 */
#include "platform/Files.h"

#include <sys/stat.h>

namespace bridge::platform {

bool fileExists(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

}  // namespace bridge::platform
