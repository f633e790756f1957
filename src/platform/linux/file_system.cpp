#include "platform/file_system.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

// A new file in `folder` that has no name: a process that dies before linking it leaves nothing.
// -1 where the file system cannot make one (errno says why).
int open_unnamed(const fs::path& folder, mode_t mode) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// A new file under the name `path`, which must not exist; -1 on failure.
int open_new(const fs::path& path, mode_t mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// The file system refuses unnamed files, as opposed to the folder being unusable.
bool unnamed_files_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the unnamed file the name `to` unless that name exists (EEXIST then).
[[nodiscard]] std::error_code link_unnamed(const PendingFile& file, const fs::path& to) {
  if (::linkat(AT_FDCWD, file.open_path().c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
  return {};
}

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
[[nodiscard]] std::expected<PendingFile, std::error_code> create_pending(const fs::path& folder, mode_t mode) {
  const int fd = open_unnamed(folder, mode);
  if (fd >= 0) return PendingFile(UniqueFd(fd), {});
  if (!unnamed_files_refused(errno)) return std::unexpected(last_error());
  fs::path temporary = folder / (std::string(kCopyTemporaryPrefix) + digest::uuid_v4() + ".tmp");
  const int named = open_new(temporary, mode);
  if (named < 0) return std::unexpected(last_error());
  return PendingFile(UniqueFd(named), std::move(temporary));
}

// Links a pending file under `to` without replacing anything; the hidden temporary stays until
// the PendingFile goes, so that it can be linked again into further folders.
[[nodiscard]] std::error_code link_pending(const PendingFile& file, const fs::path& to) {
  if (file.temporary().empty()) return link_unnamed(file, to);
  if (::link(file.temporary().c_str(), to.c_str()) != 0) return last_error();
  return {};
}

class LinuxFileSystem final : public FileSystem {
 public:
  explicit LinuxFileSystem(EnvLookup env) : env_(std::move(env)) {}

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

    auto to = create_pending(folder_of(destination), 0666);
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
    return create_pending(folder, 0666);
  }

  [[nodiscard]] std::error_code finish_pending_file(
      const PendingFile& file, std::chrono::sys_time<std::chrono::nanoseconds> time) const override {
    // The times first, so that the flush makes them durable with the bytes.
    if (const std::error_code error = set_times(file.fd(), time)) return error;
    if (::fsync(file.fd()) != 0) return last_error();
    return {};
  }

  [[nodiscard]] std::error_code link_pending_file(const PendingFile& file, const fs::path& destination) const override {
    return link_pending(file, destination);
  }

  [[nodiscard]] std::error_code probe_write(const fs::path& path) const override {
    // An unnamed file where the file system has them: nothing to remove, nothing left by a crash.
    int fd = open_unnamed(folder_of(path), 0600);
    if (fd < 0) {
      if (!unnamed_files_refused(errno)) return last_error();
      fd = open_new(path, 0600);
      if (fd < 0) return last_error();
      ::unlink(path.c_str());
    }
    const UniqueFd probe(fd);
    // The rest only exercises the write; its failures do not decide the test, so nothing is
    // flushed to disk (a sync would cost a disk round trip for nothing).
    (void)write_all(probe.get(), ".");
    return {};
  }

 private:
  EnvLookup env_;
};

}  // namespace

std::shared_ptr<FileSystem> make_file_system(EnvLookup env) {
  return std::make_shared<LinuxFileSystem>(std::move(env));
}

}  // namespace tarvo::platform
