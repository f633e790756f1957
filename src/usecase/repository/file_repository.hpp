#pragma once
// Every operation on the local file system that a download needs: checking a destination folder
// and its free space, the temporary download folder, destination sub-folders, and the staged files
// that carry a photo's bytes into its folders under collision-free names with its file times.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "usecase/model/image_object.hpp"
#include "util/app_error.hpp"

namespace tarvo {

// Why a staged file could not be published, and whether only its name was the trouble (every
// numbered name is taken by other files), which concerns that photo alone.
struct PublishFailure {
  AppError error;
  bool no_free_name = false;
};
using PublishResult = std::expected<std::filesystem::path, PublishFailure>;

// A photo's bytes on their way into its folders (see FileRepository::stage_file): written while
// the file has no name, sealed, then published in each folder. Nothing of it stays behind when
// it goes unpublished or the process dies.
class StagedFile {
 public:
  virtual ~StagedFile() = default;

  // Appends bytes; the system's error.
  [[nodiscard]] virtual std::error_code write(std::string_view chunk) = 0;
  // Empties the file for another attempt; the system's error.
  [[nodiscard]] virtual std::error_code restart() = 0;
  // The bytes written so far; the system's error text.
  [[nodiscard]] virtual TextResult<std::uint64_t> size() const = 0;
  // Flushes the bytes to disk and gives the file the image's times: its capture time, else its
  // last-modified time, read as UTC (a time before 1970 included). ErrDiskFull when the disk is
  // full, else ErrDownload.
  [[nodiscard]] virtual AppResult<void> seal(const ImageObject& image) = 0;
  // Places the sealed file in `folder` under `name` made safe (see file_name::sanitize), else the
  // first of name_1 ... name_999 (before the extension) that is free, each with its stem shortened
  // at whole characters so that the path stays within 260 bytes, and returns where it is; a folder,
  // a link, a FIFO or another file under a name takes it. The first folder on
  // the staging folder's file system receives this very file, every other one a copy. A name
  // that already holds a file of the same size and bytes counts as the copy (and gets the
  // image's times): a run ended between placing a photo and recording it finds its own file
  // there, and no numbered twin is made. Never replaces a file. The folder is not flushed: see
  // FileRepository::sync_folder. ErrDiskFull when the disk is full; ErrDownload on other
  // failures, and with `no_free_name` when every name is taken by other files.
  [[nodiscard]] virtual PublishResult publish(const std::filesystem::path& folder, std::string_view name) = 0;
};

class FileRepository {
 public:
  virtual ~FileRepository() = default;

  // Creates base/relative with every missing ancestor; an empty relative path means the base
  // itself. "/" and "\" both separate folders in `relative`, which comes from image data and so
  // must stay inside the base: an absolute or rooted path, a drive prefix ("C:"), a ".."
  // component or a control character is refused with TransFolderNotAccess and nothing is
  // created. Any failure is TransFolderNotAccess.
  [[nodiscard]] virtual AppResult<void> create_directory(const std::filesystem::path& base,
                                                         std::string_view relative) const = 0;

  // A new staged file in `folder`, which must be on the file system of the folders it will be
  // published into for the bytes to be written only once. ErrDiskFull when the disk is full, else
  // ErrDownload.
  [[nodiscard]] virtual AppResult<std::unique_ptr<StagedFile>> stage_file(
      const std::filesystem::path& folder) const = 0;

  // Flushes the names given in `folder` to disk, once for every file published there since the
  // last flush; failures are ignored, as the names are in place either way.
  virtual void sync_folder(const std::filesystem::path& folder) const = 0;

  // Deletes the hidden temporaries that an interrupted copy or write test of this program left in
  // `folder` (on file systems without unnamed files); nothing else is touched. Failures are ignored.
  virtual void remove_leftovers(const std::filesystem::path& folder) const = 0;

  // ErrDiskFull unless the volume of `folder` (which need not exist) has at least the image's size
  // plus 100 MiB free for this user; ErrUnexpected when the free space cannot be determined.
  [[nodiscard]] virtual AppResult<void> check_disk_space(const ImageObject& image,
                                                         const std::filesystem::path& folder) const = 0;

  // Makes sure the temporary download folder exists and is private to this user. When it cannot
  // be made safe the result is ErrUnexpected("Failed to create temp dir: ...").
  [[nodiscard]] virtual AppResult<void> ensure_temp_dir() const = 0;

  // Checks a destination folder before images are written into it: TransFolderNotAccess when it
  // is missing, not a folder or not writable; TransFolderNotSupport when it is not absolute, is a
  // system folder or in the wastebasket, or is hidden; TransFolderTooLong above 260 bytes.
  [[nodiscard]] virtual AppResult<void> verify_download_path(const std::filesystem::path& folder) const = 0;

  // Deletes the temporary download folder with everything in it; failures are ignored.
  virtual void clear_temp_dir() const = 0;
};

}  // namespace tarvo
