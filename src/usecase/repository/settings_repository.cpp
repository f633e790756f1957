/*
 * Keeps two JSON records in the storage folder and tests a chosen download folder against the
 * disk. Loads run through read_existing_file, the UTF-8 check and the JSON parser; saves create
 * the storage folder first and then hand the text to write_file_atomically. Folder settings keep
 * access denied apart from other failures, while bucket saves and loads report both alike.
 * ensure_settings_file ends in save_folder_settings and passes on its errors.
 */
#include "usecase/repository/settings_repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "usecase/repository/download_setting_xml.hpp"
#include "util/atomic_file.hpp"
#include "util/posix_io.hpp"
#include "util/private_files.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderSettingsFile = "folder_settings_info.json";
constexpr const char* kBucketInfoFile = "bucket_info.json";
// Only read, as a source for the first settings; nothing here writes or removes it.
constexpr const char* kOldSettingsFile = "DownloadSettingData.xml";
constexpr const char* kWriteTestFile = ".vo_write";

bool is_access_denied(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Access denied is the user's to fix (TransFolderNotAccess); anything else travels as its text.
AppError access_or_unexpected(const std::error_code& error) {
  if (is_access_denied(error)) return ErrorKind::TransFolderNotAccess;
  return AppError::unexpected(error.message());
}

// The system can tell what lies at `path` (following links).
bool metadata_readable(const fs::path& path) {
  struct stat status {};
  // stat needs search permission on the folders along the way, not read permission on the file, so
  // a file with mode 000 still passes; a dangling link does not.
  return ::stat(path.c_str(), &status) == 0;
}

// The file's bytes; nothing when the system cannot read its metadata (missing, or a folder on the
// way is not accessible) or it vanished meanwhile.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> read_existing_file(const fs::path& file) {
  if (!metadata_readable(file)) return std::nullopt;
  auto content = read_file_if_exists(file);
  // A file that is there but fails to read is an error, not an absence, so load_folder_settings
  // does not answer it with defaults.
  if (!content) return std::unexpected(content.error().code);
  if (!*content) return std::nullopt;
  return std::move((*content)->bytes);
}

// Opens ".vo_write" in the folder for writing (creating it, never truncating it, never following a
// link or waiting on a pipe by that name), then removes it whatever the outcome.
bool passes_write_test(const fs::path& folder) {
  const fs::path probe = folder / kWriteTestFile;
  // A link by that name fails with ELOOP and a pipe without a reader with ENXIO, and the folder
  // then fails the test.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return fd >= 0;
}

}  // namespace

AppResult<void> FileSettingsRepository::save_folder_settings(const FolderSetting& setting) {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  if (auto error = create_private_folders(*storage)) return std::unexpected(access_or_unexpected(error));

  const std::error_code error =
      write_file_atomically(*storage / kFolderSettingsFile, folder_setting_to_pretty_json(setting));
  if (!error) return {};
  // Must come before access_or_unexpected, which would turn a full disk into plain unexpected
  // text.
  if (posix_io::is_disk_full(error)) return fail(ErrorKind::ErrDiskFull);
  return std::unexpected(access_or_unexpected(error));
}

AppResult<FolderSetting> FileSettingsRepository::load_folder_settings() {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  const fs::path file = *storage / kFolderSettingsFile;
  auto text = read_existing_file(file);
  if (!text) return std::unexpected(access_or_unexpected(text.error()));
  // Tests presence, not length: an empty file goes on to the parser. The defaults are returned
  // without being written; ensure_settings_file does that.
  if (!*text) return default_folder_setting(paths_.default_picture_dir());
  if (!utf8::is_valid(**text)) return fail_unexpected("stream did not contain valid UTF-8");
  auto setting = folder_setting_from_json(**text);
  if (!setting) return fail_unexpected(setting.error());
  return *setting;
}

AppResult<bool> FileSettingsRepository::ensure_settings_file() {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  // An existing file is left alone whatever it holds, so damaged content shows up in
  // load_folder_settings and not here.
  if (metadata_readable(*storage / kFolderSettingsFile)) return false;

  // A missing, unreadable or malformed old file leaves the defaults, without a report.
  const auto pictures = paths_.default_picture_dir();
  FolderSetting setting = default_folder_setting(pictures);
  auto old_text = read_existing_file(*storage / kOldSettingsFile);
  // The order matters: first that the read succeeded, then that a file was there, and only then
  // are its bytes touched.
  if (old_text && *old_text && utf8::is_valid(**old_text)) {
    if (auto old_settings = parse_download_setting_xml(**old_text)) {
      setting = folder_setting_from_download_setting_xml(*old_settings, pictures);
    }
  }

  // Done before saving: if the folder cannot be created, no settings file is left behind, and the
  // next call tries again instead of returning false at the top.
  if (!setting.import_folder.empty() && !metadata_readable(setting.import_folder)) {
    std::error_code error;
    // Creates missing parents too, and reports failure through the error code instead of throwing.
    fs::create_directories(setting.import_folder, error);
    if (error) return std::unexpected(access_or_unexpected(error));
  }
  if (auto saved = save_folder_settings(setting); !saved) return std::unexpected(saved.error());
  return true;
}

AppResult<void> FileSettingsRepository::save_bucket_settings(const BucketInfo& info) {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  if (auto error = create_private_folders(*storage)) return fail_unexpected(error.message());
  if (auto error = write_file_atomically(*storage / kBucketInfoFile, bucket_info_to_pretty_json(info))) {
    return fail_unexpected(error.message());
  }
  return {};
}

AppResult<BucketInfo> FileSettingsRepository::load_bucket_settings() {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  const fs::path file = *storage / kBucketInfoFile;
  auto text = read_existing_file(file);
  if (!text) return fail_unexpected(text.error().message());
  // Unlike the folder settings, this record has no default, so a missing file is a failure.
  if (!*text) return fail_unexpected("BucketInfo file not found");
  if (!utf8::is_valid(**text)) return fail_unexpected("stream did not contain valid UTF-8");
  auto info = bucket_info_from_json(**text);
  if (!info) return fail_unexpected(info.error());
  return *info;
}

AppResult<void> FileSettingsRepository::delete_bucket_settings() {
  auto storage = paths_.storage_dir();
  if (!storage) return fail_unexpected(storage.error());
  const fs::path file = *storage / kBucketInfoFile;
  if (!metadata_readable(file)) return {};
  // Access denied keeps its own kind here, unlike in the bucket save and load.
  if (::unlink(file.c_str()) != 0) return std::unexpected(access_or_unexpected(posix_io::last_error()));
  return {};
}

// The first failing check decides the answer, so reordering changes what the user is told: a
// hidden folder that also refuses writes is NotSupport, not NotAccess.
ImportFolderCheck validate_import_folder(const FolderSetting& setting, const platform::FolderChecks& checks) {
  const std::string& text = setting.import_folder;
  if (text.empty()) return ImportFolderCheck::NotAccess;
  // Counts bytes, not characters: 66 three-byte characters make 198 and pass, 67 make 201 and are
  // too long. Exactly 200 passes.
  if (text.size() > kMaxImportFolderBytes) return ImportFolderCheck::TooLong;
  // A NUL would cut the path short at the system's door and make it name another folder.
  if (text.find('\0') != std::string::npos) return ImportFolderCheck::NotAccess;

  const fs::path folder(text);
  struct stat status {};
  // The mode is looked at only after stat succeeded. Since stat follows links, a link to a folder
  // is accepted.
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return ImportFolderCheck::NotAccess;
  if (checks.is_hidden(folder)) return ImportFolderCheck::NotSupport;
  // Runs after the hidden check, so no probe file is created in a hidden folder, and before the
  // drive check, so an unwritable network folder is NotAccess.
  if (!passes_write_test(folder)) return ImportFolderCheck::NotAccess;
  if (checks.is_non_fixed_drive(folder)) return ImportFolderCheck::NotSupport;
  // Downloads need a folder that does not depend on the current folder.
  if (!folder.is_absolute()) return ImportFolderCheck::NotSupport;
  if (checks.is_system_folder(folder)) return ImportFolderCheck::NotSupport;
  return ImportFolderCheck::Valid;
}

}  // namespace tarvo
