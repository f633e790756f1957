#pragma once
// The settings file folder_settings_info.json and the cached storage location bucket_info.json,
// both in the storage folder, and the check of a folder chosen for downloads.
#include <memory>

#include "platform/folder_checks.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/model/bucket_info.hpp"
#include "usecase/model/folder_setting.hpp"
#include "util/app_error.hpp"

namespace tarvo {

class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // Replaces the settings file. TransFolderNotAccess, ErrDiskFull or ErrUnexpected.
  [[nodiscard]] virtual AppResult<void> save_folder_settings(const FolderSetting& setting) = 0;
  // The settings file's record, or the default settings while there is no file.
  [[nodiscard]] virtual AppResult<FolderSetting> load_folder_settings() = 0;
  // Creates the settings file when it is missing, from the predecessor's settings file when there
  // is a readable one, else from the defaults, and creates the import folder it names. True when
  // this call created the file.
  [[nodiscard]] virtual AppResult<bool> ensure_settings_file() = 0;
  // Replaces bucket_info.json; every failure is ErrUnexpected.
  [[nodiscard]] virtual AppResult<void> save_bucket_settings(const BucketInfo& info) = 0;
  // ErrUnexpected "BucketInfo file not found" when there is none.
  [[nodiscard]] virtual AppResult<BucketInfo> load_bucket_settings() = 0;
  // Succeeds when there is nothing to delete.
  [[nodiscard]] virtual AppResult<void> delete_bucket_settings() = 0;
};

// The settings files in the storage folder that `paths` gives; every call reads or writes anew.
class FileSettingsRepository final : public SettingsRepository {
 public:
  explicit FileSettingsRepository(app_paths::AppPaths paths) : paths_(std::move(paths)) {}

  [[nodiscard]] AppResult<void> save_folder_settings(const FolderSetting& setting) override;
  [[nodiscard]] AppResult<FolderSetting> load_folder_settings() override;
  [[nodiscard]] AppResult<bool> ensure_settings_file() override;
  [[nodiscard]] AppResult<void> save_bucket_settings(const BucketInfo& info) override;
  [[nodiscard]] AppResult<BucketInfo> load_bucket_settings() override;
  [[nodiscard]] AppResult<void> delete_bucket_settings() override;

 private:
  const app_paths::AppPaths paths_;
};

// The longest import folder accepted, in bytes of UTF-8.
inline constexpr std::size_t kMaxImportFolderBytes = 200;

// Checks the folder a user chose before it is saved, in this order: empty (NotAccess), longer than
// kMaxImportFolderBytes (TooLong, before any disk access), missing or not a folder (NotAccess),
// hidden (NotSupport), a file ".vo_write" cannot be created in it (NotAccess), on a network or
// removable drive (NotSupport), not an absolute path (NotSupport), a system folder or in a recycle
// bin (NotSupport); otherwise Valid. The write test leaves no ".vo_write" behind.
ImportFolderCheck validate_import_folder(const FolderSetting& setting, const platform::FolderChecks& checks);

}  // namespace tarvo
