/*
 * Finds the folder of the running program through the /proc/self/exe link, and the "resources"
 * folder beside it.
 */
#include "platform/executable_dir.hpp"

#include <system_error>

namespace tarvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

std::optional<fs::path> resources_dir() {
  const auto beside = executable_dir();
  if (!beside) return std::nullopt;
  fs::path resources = *beside / "resources";
  std::error_code error;
  // With the error code, a failed lookup counts as a missing folder instead of throwing.
  if (!fs::is_directory(resources, error)) return std::nullopt;
  return resources;
}

}  // namespace tarvo::platform
