/*
 * Looks the data root up once and derives the program's two folders from it. A failed lookup does
 * not stop construction: the error stays in root_, and the storage getters hand it to their
 * callers. The Pictures folder goes through the resolver instead and works even when the root
 * failed.
 */
#include "usecase/app_paths.hpp"

namespace tarvo::app_paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMakerFolder = "TARVO INC";
constexpr const char* kStorageFolder = "Zarorarodozevuv.tarvo";
constexpr const char* kSharedStorageFolder = "Zarorarodozevuv.tarvo Shared";

TextResult<fs::path> resolve_root(const platform::EnvLookup& env, const platform::PathResolver* resolver) {
  // The environment wins, so a null or failing resolver matters only when it gives no root.
  if (auto root = platform::config_home_from_env(env)) return *root;
  if (!resolver) return std::unexpected("Failed to resolve AppData dir: no path resolver");
  auto root = resolver->app_data_dir();
  if (!root) return std::unexpected("Failed to resolve AppData dir: " + root.error());
  return root;
}

}  // namespace

AppPaths AppPaths::resolve(const platform::EnvLookup& env, std::shared_ptr<platform::PathResolver> resolver) {
  // The resolver is only borrowed here, before its ownership moves into the object.
  auto root = resolve_root(env, resolver.get());
  return AppPaths(std::move(root), std::move(resolver));
}

AppPaths::AppPaths(fs::path root, std::shared_ptr<platform::PathResolver> resolver)
    : AppPaths(TextResult<fs::path>(std::move(root)), std::move(resolver)) {}

AppPaths::AppPaths(TextResult<fs::path> root, std::shared_ptr<platform::PathResolver> resolver)
    : root_(std::move(root)), resolver_(std::move(resolver)) {}

TextResult<fs::path> AppPaths::storage_dir() const {
  if (!root_) return root_;
  return *root_ / kMakerFolder / kStorageFolder;
}

TextResult<fs::path> AppPaths::shared_storage_dir() const {
  if (!root_) return root_;
  return *root_ / kMakerFolder / kSharedStorageFolder;
}

TextResult<fs::path> AppPaths::default_picture_dir() const {
  if (!resolver_) return std::unexpected("Failed to get picture directory");
  auto pictures = resolver_->picture_dir();
  // The resolver's own error is dropped, so both failures read the same.
  if (!pictures) return std::unexpected("Failed to get picture directory");
  return *pictures;
}

}  // namespace tarvo::app_paths
