/*
 * Opens the lock file and tries flock once, reporting a lock held elsewhere as an empty optional
 * and other failures as text.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tarvo {

TextResult<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  FileLock lock(std::move(fd));
  if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
  if (errno == EWOULDBLOCK) return std::nullopt;
  return std::unexpected(fmt::format("cannot lock {}: {}", path.string(), std::strerror(errno)));
}

}  // namespace tarvo
