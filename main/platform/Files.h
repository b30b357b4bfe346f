// The file system, as far as the bridge asks it.
#pragma once

#include <string>

namespace bridge::platform {

// True when anything (a file or a directory) exists at the path.
bool fileExists(const std::string& path);

}  // namespace bridge::platform
