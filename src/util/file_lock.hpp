#pragma once
// An advisory lock on a file (flock), held while the object lives and released with it, also when
// the process dies. Locks of separate opens exclude each other, within one process too.
#include <filesystem>
#include <optional>

#include "util/app_error.hpp"
#include "util/unique_fd.hpp"

namespace tarvo {

class FileLock {
 public:
  // Takes the lock on `path` (created 0600 when missing) without waiting: none when another holder
  // has it; an error text when the file cannot be opened or locked.
  [[nodiscard]] static TextResult<std::optional<FileLock>> try_lock(const std::filesystem::path& path);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tarvo
