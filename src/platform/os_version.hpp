#pragma once
#include <string>

namespace tarvo::platform {

// The running system's version as "major.minor.patch" in decimal, or "Unknown" when it cannot be
// read.
std::string os_version_text();

}  // namespace tarvo::platform
