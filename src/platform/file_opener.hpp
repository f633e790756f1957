#pragma once
// Opens a local file or folder with the desktop's default program for it.
#include <filesystem>
#include <memory>

#include "util/app_error.hpp"

namespace tarvo::platform {

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Hands the absolute path, as a file:// URI, to the desktop's default handler; never through a
  // shell. An error text when the path is not absolute or no handler could be started.
  [[nodiscard]] virtual TextResult<void> open_path(const std::filesystem::path& path) = 0;
};

std::shared_ptr<FileOpener> system_file_opener();

}  // namespace tarvo::platform
