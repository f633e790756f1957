#include "platform/environment.hpp"

#include <cstdlib>

namespace tarvo::platform {

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> config_home_from_env(const EnvLookup& env) {
  // A relative value is invalid by the XDG rules and must be ignored.
  if (auto config = env("XDG_CONFIG_HOME"); config && std::filesystem::path(*config).is_absolute()) {
    return std::filesystem::path(*config);
  }
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    return std::filesystem::path(*home) / ".config";
  }
  return std::nullopt;
}

}  // namespace tarvo::platform
