/*
 * Declares a FileRepository that does its work through two injected platform interfaces and keeps
 * no other state, so its const methods leave the object itself unchanged.
 */
#pragma once
// The file store over the local file system (platform::FileSystem) and the checks of chosen folders.
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/folder_checks.hpp"
#include "usecase/repository/file_repository.hpp"

namespace tarvo {

class LocalFileRepository final : public FileRepository {
 public:
  LocalFileRepository(std::shared_ptr<platform::FileSystem> file_system,
                      std::shared_ptr<platform::FolderChecks> folder_checks);

  [[nodiscard]] AppResult<void> create_directory(const std::filesystem::path& base,
                                                 std::string_view relative) const override;
  // On success the caller becomes the sole owner of the staged file through the unique_ptr; on
  // failure it gets only the error.
  [[nodiscard]] AppResult<std::unique_ptr<StagedFile>> stage_file(const std::filesystem::path& folder) const override;
  // Nothing is returned here, so a caller cannot learn from the result whether the sync took place
  // and must not make later steps depend on it.
  void sync_folder(const std::filesystem::path& folder) const override;
  void remove_leftovers(const std::filesystem::path& folder) const override;
  [[nodiscard]] AppResult<void> check_disk_space(const ImageObject& image,
                                                 const std::filesystem::path& folder) const override;
  [[nodiscard]] AppResult<void> ensure_temp_dir() const override;
  [[nodiscard]] AppResult<void> verify_download_path(const std::filesystem::path& folder) const override;
  void clear_temp_dir() const override;

 private:
  // <system temporary folder>/Zarorarodozevuv.tarvo-<user id>
  std::filesystem::path temp_dir() const;

  // Shared ownership keeps both collaborators alive for as long as this object. Const does not
  // reach through the pointers, so const methods may still call non-const operations on them.
  std::shared_ptr<platform::FileSystem> file_system_;
  std::shared_ptr<platform::FolderChecks> folder_checks_;
};

}  // namespace tarvo
