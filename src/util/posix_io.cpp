/*
 * Thin wrappers over POSIX calls that turn errno into error codes.
 */
#include "util/posix_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.hpp"

namespace tarvo::posix_io {

// Call it right after the failed call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_disk_full(const std::error_code& error) {
  // EDQUOT is compared by number because std::errc has no name for it.
  return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (written == 0) return std::make_error_code(std::errc::no_space_on_device);
    // A write may be partial: 10 bytes with 4 accepted leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace tarvo::posix_io
