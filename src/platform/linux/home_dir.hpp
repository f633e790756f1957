#pragma once
#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace tarvo::platform {

// The user's home folder: $HOME when absolute, else the account's home folder from the user
// database; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

}  // namespace tarvo::platform
