#pragma once
// Where the program keeps its own files: the data root, resolved once at start-up, and the two
// folders derived from it. A value: the program builds one and hands it to the stores that need
// it. Nothing here touches the disk.
//
//   storage folder         <root>/TARVO INC/Zarorarodozevuv.tarvo         settings, storage location, history
//   shared storage folder  <root>/TARVO INC/Zarorarodozevuv.tarvo Shared  credentials
#include <filesystem>
#include <memory>

#include "platform/environment.hpp"
#include "platform/path_resolver.hpp"
#include "util/app_error.hpp"

namespace tarvo::app_paths {

class AppPaths {
 public:
  // The root from the environment ($XDG_CONFIG_HOME, else $HOME/.config), else from the resolver;
  // when neither gives one, every folder fails with "Failed to resolve AppData dir: <why>". The
  // resolver also answers the Pictures folder.
  static AppPaths resolve(const platform::EnvLookup& env, std::shared_ptr<platform::PathResolver> resolver);

  // A root given outright (tests, benchmarks); the Pictures folder from `resolver` when there is one.
  explicit AppPaths(std::filesystem::path root, std::shared_ptr<platform::PathResolver> resolver = nullptr);

  [[nodiscard]] TextResult<std::filesystem::path> app_data_root() const { return root_; }
  [[nodiscard]] TextResult<std::filesystem::path> storage_dir() const;
  [[nodiscard]] TextResult<std::filesystem::path> shared_storage_dir() const;
  [[nodiscard]] TextResult<std::filesystem::path> default_picture_dir() const;

 private:
  AppPaths(TextResult<std::filesystem::path> root, std::shared_ptr<platform::PathResolver> resolver);

  TextResult<std::filesystem::path> root_;
  std::shared_ptr<platform::PathResolver> resolver_;
};

}  // namespace tarvo::app_paths
