#pragma once
// The user's well-known folders, as the desktop defines them.
#include <filesystem>
#include <memory>

#include "platform/environment.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The folder under which the program keeps its per-user data.
  [[nodiscard]] virtual TextResult<std::filesystem::path> app_data_dir() const = 0;
  // The user's Pictures folder.
  [[nodiscard]] virtual TextResult<std::filesystem::path> picture_dir() const = 0;
};

// The desktop's resolver over the given environment. On Linux: the data folder is
// $XDG_CONFIG_HOME (when absolute) or <home>/.config; Pictures is XDG_PICTURES_DIR from
// user-dirs.dirs in that folder, else <home>/Pictures. <home> is $HOME, else the account's home
// folder from the user database.
std::shared_ptr<PathResolver> make_path_resolver(EnvLookup env = process_environment);

}  // namespace tarvo::platform
