#include "platform/linux/linux_file_system.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <limits>

#include "util/digest.hpp"
#include "util/posix_io.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

using posix_io::last_error;
using posix_io::write_all;

std::string last_error_text() { return last_error().message(); }

[[nodiscard]] std::error_code copy_content(int from, int to) {
  std::array<char, 1 << 17> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return {};
    if (const std::error_code error = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return error;
  }
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A new file under the name `path`, which must not exist; -1 on failure.
int open_new(const fs::path& path, mode_t mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

bool is_errno(const std::error_code& error, std::initializer_list<int> values) {
  return error.category() == std::generic_category() && std::ranges::find(values, error.value()) != values.end();
}

// The file system refuses unnamed files, as opposed to the folder being unusable.
bool unnamed_files_refused(const std::error_code& error) { return is_errno(error, {EOPNOTSUPP, EISDIR, EINVAL}); }

// The file system gives no file a second name (exFAT, FAT, some network shares), as opposed to
// this name or folder being the trouble. EMLINK: it holds one name per file at most.
bool links_refused(const std::error_code& error) { return is_errno(error, {EPERM, EOPNOTSUPP, ENOSYS, EMLINK}); }

[[nodiscard]] std::error_code set_times(int fd, std::chrono::sys_time<std::chrono::nanoseconds> time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds.time_since_epoch().count());
  value.tv_nsec = static_cast<long>((time - seconds).count());
  const std::array<timespec, 2> times{value, value};  // last access, last modification
  if (::futimens(fd, times.data()) != 0) return last_error();
  return {};
}

// A new file in `folder`: unnamed where the file system allows, else a hidden temporary of ours,
// which later runs remove if this process dies before it is renamed or removed.
[[nodiscard]] std::expected<PendingFile, std::error_code> create_pending(const FileNamingCalls& calls,
                                                                         const fs::path& folder, mode_t mode) {
  auto unnamed = calls.open_unnamed(folder, mode);
  if (unnamed) return PendingFile(std::move(*unnamed), {});
  if (!unnamed_files_refused(unnamed.error())) return std::unexpected(unnamed.error());
  fs::path temporary = folder / (std::string(kCopyTemporaryPrefix) + digest::uuid_v4() + ".tmp");
  const int named = open_new(temporary, mode);
  if (named < 0) return std::unexpected(last_error());
  return PendingFile(UniqueFd(named), std::move(temporary));
}

// Renames `from` to `to` unless `to` exists (`file_exists` then). Where the file system takes no
// flags to rename, the name is checked first: the engine lock makes this process the only writer
// in the user's folders, so nothing takes the name between the check and the rename.
[[nodiscard]] std::error_code rename_without_replacing(const FileNamingCalls& calls, const fs::path& from,
                                                       const fs::path& to) {
  const std::error_code error = calls.rename_no_replace(from, to);
  if (!is_errno(error, {EINVAL, ENOSYS})) return error;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_error();
  return calls.rename(from, to);
}

// Gives a pending file the name `to` without replacing anything: a new link where the file system
// has them, so that a hidden temporary stays until the PendingFile goes and can be linked again
// into further folders. Where it has none, the hidden temporary itself is renamed and the
// PendingFile keeps no temporary any more (an unnamed file exists only where links do).
[[nodiscard]] std::error_code name_pending(const FileNamingCalls& calls, PendingFile& file, const fs::path& to) {
  const std::error_code linked = calls.link(file.open_path(), to);
  if (!linked || file.temporary().empty() || !links_refused(linked)) return linked;
  if (const std::error_code renamed = rename_without_replacing(calls, file.temporary(), to)) return renamed;
  file.forget_temporary();
  return {};
}

class LinuxFileSystem final : public FileSystem {
 public:
  LinuxFileSystem(EnvLookup env, std::shared_ptr<const FileNamingCalls> calls)
      : env_(std::move(env)), calls_(std::move(calls)) {}

  [[nodiscard]] TextResult<std::uint64_t> available_space(const fs::path& path) const override {
    std::error_code error;
    fs::path probe = fs::absolute(path, error);
    if (error) return std::unexpected(error.message());
    for (;;) {
      struct statvfs info {};
      if (::statvfs(probe.c_str(), &info) == 0) {
        const std::uint64_t blocks = info.f_bavail;
        const std::uint64_t block_size = info.f_frsize;
        if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
          return std::numeric_limits<std::uint64_t>::max();
        }
        return blocks * block_size;
      }
      // The path need not exist yet: ask the nearest folder that does.
      if ((errno != ENOENT && errno != ENOTDIR) || probe == probe.parent_path()) {
        return std::unexpected(last_error_text());
      }
      probe = probe.parent_path();
    }
  }

  [[nodiscard]] TextResult<void> set_file_times(const fs::path& path,
                                                std::chrono::sys_time<std::chrono::nanoseconds> time) const override {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(last_error_text());
    if (const std::error_code error = set_times(fd.get(), time)) return std::unexpected(error.message());
    return {};
  }

  fs::path temporary_root() const override {
    if (auto tmpdir = env_("TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) return fs::path(*tmpdir);
    return fs::path("/tmp");
  }

  std::string user_id() const override { return std::to_string(::getuid()); }

  [[nodiscard]] TextResult<void> ensure_private_folder(const fs::path& folder) const override {
    std::error_code error;
    fs::create_directories(folder_of(folder), error);
    if (error) return std::unexpected(error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error_text());
    // Whatever stands there now is checked without following a symbolic link: only a folder that
    // this user owns is used, never one that someone else created or redirected.
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0) return std::unexpected(last_error_text());
    if (S_ISLNK(seen.st_mode)) return std::unexpected(fmt::format("{} is a symbolic link", folder.string()));
    if (!S_ISDIR(seen.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (seen.st_uid != ::getuid()) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    if ((seen.st_mode & 077) == 0) return {};
    // Tighten a folder of ours, through a descriptor of the very folder that was checked.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error_text());
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
      return std::unexpected(fmt::format("{} was replaced while it was checked", folder.string()));
    }
    if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(last_error_text());
    return {};
  }

  [[nodiscard]] std::error_code copy_file_exclusive(const fs::path& source,
                                                    const fs::path& destination) const override {
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.valid()) return last_error();
    // Refuse at once when the name is taken; the final link checks again, atomically.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) return std::make_error_code(std::errc::file_exists);
    struct stat source_status {};
    if (::fstat(from.get(), &source_status) != 0) return last_error();

    auto to = create_pending(*calls_, folder_of(destination), 0666);
    if (!to) return to.error();
    std::error_code error = copy_content(from.get(), to->fd());
    if (!error) {
      const std::array<timespec, 2> times{source_status.st_atim, source_status.st_mtim};
      if (::futimens(to->fd(), times.data()) != 0) error = last_error();
    }
    if (!error && ::fsync(to->fd()) != 0) error = last_error();
    if (!error) error = link_pending_file(*to, destination);
    return error;
  }

  [[nodiscard]] std::expected<PendingFile, std::error_code> create_pending_file(const fs::path& folder) const override {
    return create_pending(*calls_, folder, 0666);
  }

  [[nodiscard]] std::error_code finish_pending_file(
      const PendingFile& file, std::chrono::sys_time<std::chrono::nanoseconds> time) const override {
    // The times first, so that the flush makes them durable with the bytes.
    if (const std::error_code error = set_times(file.fd(), time)) return error;
    if (::fsync(file.fd()) != 0) return last_error();
    return {};
  }

  [[nodiscard]] std::error_code link_pending_file(PendingFile& file, const fs::path& destination) const override {
    return name_pending(*calls_, file, destination);
  }

  [[nodiscard]] std::error_code probe_write(const fs::path& path) const override {
    // What a photo goes through: a pending file in the folder, named as a photo is named there.
    auto probe = create_pending(*calls_, folder_of(path), 0600);
    if (!probe) return probe.error();
    // The write only exercises the file; its failure does not decide the test, so nothing is
    // flushed to disk (a sync would cost a disk round trip for nothing).
    (void)write_all(probe->fd(), ".");
    if (const std::error_code error = name_pending(*calls_, *probe, path)) return error;
    ::unlink(path.c_str());
    return {};
  }

 private:
  EnvLookup env_;
  std::shared_ptr<const FileNamingCalls> calls_;
};

}  // namespace

std::expected<UniqueFd, std::error_code> FileNamingCalls::open_unnamed(const fs::path& folder, mode_t mode) const {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::error_code FileNamingCalls::link(const fs::path& from, const fs::path& to) const {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
  return {};
}

std::error_code FileNamingCalls::rename_no_replace(const fs::path& from, const fs::path& to) const {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
  return {};
}

std::error_code FileNamingCalls::rename(const fs::path& from, const fs::path& to) const {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::shared_ptr<FileSystem> make_file_system(EnvLookup env, std::shared_ptr<const FileNamingCalls> calls) {
  return std::make_shared<LinuxFileSystem>(std::move(env), std::move(calls));
}

std::shared_ptr<FileSystem> make_file_system(EnvLookup env) {
  return make_file_system(std::move(env), std::make_shared<const FileNamingCalls>());
}

}  // namespace tarvo::platform
