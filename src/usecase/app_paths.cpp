#include "usecase/app_paths.hpp"

#include <mutex>

namespace tarvo::app_paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMakerFolder = "TARVO INC";
constexpr const char* kStorageFolder = "Zarorarodozevuv.tarvo";
constexpr const char* kSharedStorageFolder = "Zarorarodozevuv.tarvo Shared";

}  // namespace

AppPaths::AppPaths(platform::EnvLookup env) : env_(std::move(env)) {}

TextResult<void> AppPaths::init(std::shared_ptr<platform::PathResolver> resolver) {
  {
    // The first resolver stays for the Pictures folder for the life of the process; the root comes
    // from the resolver of this call.
    std::unique_lock lock(mutex_);
    if (!resolver_) resolver_ = resolver;
  }
  auto root = appdata_dir();
  if (!root) {
    if (!resolver) return std::unexpected("Failed to resolve AppData dir: no path resolver");
    root = resolver->app_data_dir();
    if (!root) return std::unexpected("Failed to resolve AppData dir: " + root.error());
  }
  return set_app_data_root(std::move(*root));
}

TextResult<void> AppPaths::init_from_env() {
  auto root = appdata_dir();
  if (!root) return std::unexpected(root.error());
  return set_app_data_root(std::move(*root));
}

TextResult<void> AppPaths::set_app_data_root(fs::path root) {
  std::unique_lock lock(mutex_);
  root_ = std::move(root);
  return {};
}

TextResult<fs::path> AppPaths::app_data_root() const {
  std::shared_lock lock(mutex_);
  if (!root_) return std::unexpected("app_paths is not initialized (call app_paths::init)");
  return *root_;
}

TextResult<fs::path> AppPaths::storage_dir() const {
  auto root = app_data_root();
  if (!root) return root;
  return *root / kMakerFolder / kStorageFolder;
}

TextResult<fs::path> AppPaths::shared_storage_dir() const {
  auto root = app_data_root();
  if (!root) return root;
  return *root / kMakerFolder / kSharedStorageFolder;
}

TextResult<fs::path> AppPaths::default_picture_dir() const {
  std::shared_ptr<platform::PathResolver> resolver;
  {
    std::shared_lock lock(mutex_);
    resolver = resolver_;
  }
  if (!resolver) return std::unexpected("Failed to get picture directory");
  auto pictures = resolver->picture_dir();
  if (!pictures) return std::unexpected("Failed to get picture directory");
  return *pictures;
}

TextResult<fs::path> AppPaths::appdata_dir() const {
  if (auto root = platform::config_home_from_env(env_)) return *root;
  return std::unexpected("Failed to get APPDATA");
}

AppPaths& process_app_paths() {
  static AppPaths instance;
  return instance;
}

TextResult<void> init(std::shared_ptr<platform::PathResolver> resolver) {
  return process_app_paths().init(std::move(resolver));
}
TextResult<void> init_from_env() { return process_app_paths().init_from_env(); }
TextResult<void> set_app_data_root(fs::path root) { return process_app_paths().set_app_data_root(std::move(root)); }
TextResult<fs::path> get_storage_dir() { return process_app_paths().storage_dir(); }
TextResult<fs::path> get_shared_storage_dir() { return process_app_paths().shared_storage_dir(); }
TextResult<fs::path> default_picture_dir() { return process_app_paths().default_picture_dir(); }

}  // namespace tarvo::app_paths
