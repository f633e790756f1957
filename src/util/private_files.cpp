/*
 * Reads files together with a stamp of their version, and prepares owner-only folders. Both the
 * reader and the stamp query build stamps through stamp_of, so a caller can compare a stamp kept
 * from a read with a later one to see whether the file changed.
 */
#include "util/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/posix_io.hpp"
#include "util/unique_fd.hpp"

namespace tarvo {
namespace {

using posix_io::last_error;

FileStamp stamp_of(const struct stat& info) {
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {.device = static_cast<std::uint64_t>(info.st_dev),
          .inode = static_cast<std::uint64_t>(info.st_ino),
          .size = static_cast<std::uint64_t>(info.st_size),
          .modified_ns = nanoseconds(info.st_mtim),
          .changed_ns = nanoseconds(info.st_ctim)};
}

}  // namespace

std::expected<std::optional<FileContent>, FileReadError> read_file_if_exists(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // ENOTDIR means that a parent in the path is a plain file, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileContent>();
    return std::unexpected(FileReadError{.opening = true, .code = last_error()});
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the stamp belongs to the file being read even if
  // another one is renamed over the path meanwhile.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(FileReadError{.code = last_error()});
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(FileReadError{.code = std::make_error_code(std::errc::is_a_directory)});
  }
  FileContent content{.bytes = {}, .stamp = stamp_of(info)};
  // The size only saves reallocations; the loop reads to the end of the file, whatever its length
  // by then.
  content.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadError{.code = last_error()});
    }
    if (got == 0) break;
    content.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<FileContent>(std::move(content));
}

std::expected<std::optional<FileStamp>, std::error_code> stamp_if_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStamp>();
    return std::unexpected(last_error());
  }
  return stamp_of(info);
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || folder == ".") return {};
  std::filesystem::path partial;
  // For "a/b/c" this tries "a", "a/b" and "a/b/c" in turn, since mkdir creates one level at a
  // time.
  for (const auto& component : folder) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return last_error();
  }
  // EEXIST above is also reported for a plain file, so the final path is checked to be a folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // 077 selects the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and is
  // not touched.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return last_error();
  return {};
}

}  // namespace tarvo
