#pragma once
// Reading the process environment through a seam, so that the folder rules that depend on it can be
// tested with a made-up environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::platform {

// The value of an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> process_environment(const std::string& name);

// The folder under which programs keep per-user settings: $XDG_CONFIG_HOME when it is set and
// absolute, else $HOME/.config when $HOME is absolute; nothing otherwise.
std::optional<std::filesystem::path> config_home_from_env(const EnvLookup& env);

}  // namespace tarvo::platform
