#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/posix_io.hpp"

namespace tarvo {
namespace {

using posix_io::last_error;
using posix_io::sync_folder;
using posix_io::write_all;

// Two writers in this process would otherwise share one temporary name and rename each other's
// unfinished bytes into place.
std::mutex& writers_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                      const AtomicWriteOptions& options) {
  const std::lock_guard lock(writers_mutex());
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::filesystem::path temporary =
      folder /
      (options.temporary_name.empty() ? target.filename().string() + ".tmp" : std::string(options.temporary_name));

  const auto failed_at = [&](AtomicWriteStep step) {
    if (options.failed_step != nullptr) *options.failed_step = step;
  };
  // A stale temporary (left by a crash) is removed rather than reused: reopening it would keep its
  // permissions and write through any other name it has.
  int fd = -1;
  if (::unlink(temporary.c_str()) == 0 || errno == ENOENT) {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(options.permissions));
  }
  if (fd < 0) {
    const std::error_code error = last_error();
    failed_at(AtomicWriteStep::Create);
    return error;
  }
  std::error_code error = write_all(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (error) {
    failed_at(AtomicWriteStep::Write);
  } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = last_error();
    failed_at(AtomicWriteStep::Rename);
  }
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_folder(folder);
  return {};
}

}  // namespace tarvo
