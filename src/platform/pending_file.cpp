#include <fmt/core.h>
#include <unistd.h>

#include "platform/file_system.hpp"

namespace tarvo::platform {

PendingFile::~PendingFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::filesystem::path PendingFile::open_path() const {
  if (!temporary_.empty()) return temporary_;
  // The process's own link to an open file, which also reaches a file that has no name.
  return fmt::format("/proc/self/fd/{}", fd_.get());
}

}  // namespace tarvo::platform
