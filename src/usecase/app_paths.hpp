#pragma once
// Where the program keeps its own files: one process-wide data root, stored once by the set-up step,
// and the two folders derived from it. Nothing here touches the disk.
//
//   storage folder         <root>/TARVO INC/Zarorarodozevuv.tarvo         settings, storage location, history
//   shared storage folder  <root>/TARVO INC/Zarorarodozevuv.tarvo Shared  credentials
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "platform/environment.hpp"
#include "platform/path_resolver.hpp"
#include "util/app_error.hpp"

namespace tarvo::app_paths {

// The state behind the free functions below. The program uses the one process-wide instance;
// tests may build their own over a made-up environment.
class AppPaths {
 public:
  explicit AppPaths(platform::EnvLookup env = platform::process_environment);

  // Keeps the first resolver it is given (for the Pictures folder), then takes the root from the
  // environment, else from the resolver.
  [[nodiscard]] TextResult<void> init(std::shared_ptr<platform::PathResolver> resolver);
  // Takes the root from the environment only.
  [[nodiscard]] TextResult<void> init_from_env();
  // Replaces the root.
  [[nodiscard]] TextResult<void> set_app_data_root(std::filesystem::path root);

  [[nodiscard]] TextResult<std::filesystem::path> app_data_root() const;
  [[nodiscard]] TextResult<std::filesystem::path> storage_dir() const;
  [[nodiscard]] TextResult<std::filesystem::path> shared_storage_dir() const;
  [[nodiscard]] TextResult<std::filesystem::path> default_picture_dir() const;

 private:
  // The root as the environment gives it ($XDG_CONFIG_HOME, else $HOME/.config).
  [[nodiscard]] TextResult<std::filesystem::path> appdata_dir() const;

  platform::EnvLookup env_;
  mutable std::shared_mutex mutex_;
  std::optional<std::filesystem::path> root_;
  std::shared_ptr<platform::PathResolver> resolver_;
};

AppPaths& process_app_paths();

// The free functions work on process_app_paths().
[[nodiscard]] TextResult<void> init(std::shared_ptr<platform::PathResolver> resolver);
[[nodiscard]] TextResult<void> init_from_env();
[[nodiscard]] TextResult<void> set_app_data_root(std::filesystem::path root);
[[nodiscard]] TextResult<std::filesystem::path> get_storage_dir();
[[nodiscard]] TextResult<std::filesystem::path> get_shared_storage_dir();
[[nodiscard]] TextResult<std::filesystem::path> default_picture_dir();

}  // namespace tarvo::app_paths
