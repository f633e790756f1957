#include "platform/os_version.hpp"

#include <sys/utsname.h>

#include <cstdio>

namespace tarvo::platform {

std::string os_version_text() {
  utsname info{};
  if (uname(&info) != 0) return "Unknown";
  unsigned major = 0, minor = 0, patch = 0;
  // The kernel release reads like "6.1.0-18-amd64"; keep its three leading numbers.
  const int parsed = std::sscanf(info.release, "%u.%u.%u", &major, &minor, &patch);
  if (parsed < 2) return "Unknown";
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(parsed == 3 ? patch : 0);
}

}  // namespace tarvo::platform
