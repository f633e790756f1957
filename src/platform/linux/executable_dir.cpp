#include "platform/executable_dir.hpp"

#include <system_error>

#include "config/build_settings.hpp"

namespace tarvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

std::optional<fs::path> resources_dir() {
  std::error_code error;
  if (const auto beside = executable_dir()) {
    fs::path resources = *beside / "resources";
    if (fs::is_directory(resources, error)) return resources;
  }
  const fs::path built(build_settings::kResourcesDir);
  if (!built.empty() && fs::is_directory(built, error)) return built;
  return std::nullopt;
}

}  // namespace tarvo::platform
