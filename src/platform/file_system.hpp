#pragma once
// The file-system facilities a download needs beyond portable C++: free space, file times, the
// user's temporary folder, a folder only this user can reach, a copy that never replaces a file,
// and the write test of a folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/environment.hpp"
#include "util/app_error.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::platform {

// The names of the hidden temporaries that copies and write tests use where a file system has no
// unnamed files: the prefix, a random part, then ".tmp".
inline constexpr std::string_view kCopyTemporaryPrefix = ".__vo_copy_";
inline constexpr std::string_view kWriteTestPrefix = ".__vo_perm_test_";

// A file that is being written and has no name in any folder yet (see
// FileSystem::create_pending_file). Where the file system has no unnamed files it has a hidden
// temporary name, which is removed when the object goes unless it has become the file's name.
class PendingFile {
 public:
  PendingFile(UniqueFd fd, std::filesystem::path temporary) : fd_(std::move(fd)), temporary_(std::move(temporary)) {}
  PendingFile(PendingFile&& other) noexcept
      : fd_(std::move(other.fd_)), temporary_(std::exchange(other.temporary_, std::filesystem::path())) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  // Open for reading and writing.
  int fd() const { return fd_.get(); }
  // The hidden temporary name; empty for an unnamed file and once the temporary was renamed.
  const std::filesystem::path& temporary() const { return temporary_; }
  // The hidden temporary was renamed to the file's name: it is no longer this object's to remove.
  void forget_temporary() { temporary_.clear(); }
  // A path that opens this very file while this object lives.
  std::filesystem::path open_path() const;

 private:
  UniqueFd fd_;
  std::filesystem::path temporary_;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Bytes that this user may still write on the volume that holds `path`; the path need not
  // exist (its nearest existing ancestor is asked). Fails with the system's error text.
  [[nodiscard]] virtual TextResult<std::uint64_t> available_space(const std::filesystem::path& path) const = 0;

  // Opens the existing file `path` for writing (it is never created) and sets its times to
  // `time`. Linux keeps no settable creation time: the last-access and last-modification times
  // are set. Fails with the system's error text.
  [[nodiscard]] virtual TextResult<void> set_file_times(const std::filesystem::path& path,
                                                        std::chrono::sys_time<std::chrono::nanoseconds> time) const = 0;

  // The folder for temporary files as the system reports it for this user.
  virtual std::filesystem::path temporary_root() const = 0;

  // Text naming the current user, for per-user names in shared folders (the uid on Linux).
  virtual std::string user_id() const = 0;

  // Makes sure `folder` is a folder that only this user can reach: an absent one is created
  // (mode 0700, missing ancestors created normally); an existing one must be a real folder, not a
  // symbolic link, owned by this user (group and other access are then taken away). Fails with a
  // text that says why.
  [[nodiscard]] virtual TextResult<void> ensure_private_folder(const std::filesystem::path& folder) const = 0;

  // Copies `source` to `destination`, which must not exist yet. The bytes go to a pending file in
  // the destination's folder (see create_pending_file), take the source's last-access and
  // last-modification times, are flushed to disk and then get the destination name as
  // link_pending_file gives it, never replacing a file: if that name exists, the copy fails with
  // `file_exists`. As with link_pending_file, the folder itself is not flushed. On any failure
  // nothing is left under either name; a crash can leave the hidden temporary of a file system
  // without unnamed files.
  [[nodiscard]] virtual std::error_code copy_file_exclusive(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination) const = 0;

  // A new, empty file in `folder` for reading and writing that has no name yet: a process that dies
  // before linking it leaves nothing. Where the file system has no unnamed files, a hidden
  // temporary named with kCopyTemporaryPrefix stands in, which a crash can leave behind.
  [[nodiscard]] virtual std::expected<PendingFile, std::error_code> create_pending_file(
      const std::filesystem::path& folder) const = 0;

  // Sets the pending file's last-access and last-modification times and flushes it to disk.
  [[nodiscard]] virtual std::error_code finish_pending_file(
      const PendingFile& file, std::chrono::sys_time<std::chrono::nanoseconds> time) const = 0;

  // Gives the pending file the name `destination` (in any folder of the same file system) without
  // ever replacing a file: `file_exists` when the name is taken, `cross_device_link` when the
  // folder is on another file system. The file is linked under the name; where the file system
  // refuses links, its hidden temporary is renamed (without replacing, else after a check that the
  // name is free: only this process writes in the user's folders) and then has that name only,
  // so further folders need a copy. The folder is not flushed to disk: the caller flushes it
  // (FileRepository::sync_folder) once after all the names it gives there.
  [[nodiscard]] virtual std::error_code link_pending_file(PendingFile& file,
                                                          const std::filesystem::path& destination) const = 0;

  // Write test of the folder of `path`: a pending file there (as create_pending_file makes it) gets
  // one byte and is named `path` as link_pending_file names a photo, then removed. Fails when the
  // file cannot be created or named; the write's own failure is not reported.
  [[nodiscard]] virtual std::error_code probe_write(const std::filesystem::path& path) const = 0;
};

// The system's facilities; the temporary folder comes from the environment (TMPDIR on Linux).
std::shared_ptr<FileSystem> make_file_system(EnvLookup env = process_environment);

}  // namespace tarvo::platform
