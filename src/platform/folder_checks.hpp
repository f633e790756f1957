#pragma once
// What the operating system knows about a folder the user chose for downloads. The settings check
// asks these questions after the folder has proved to exist and to be writable.
#include <filesystem>
#include <memory>

#include "platform/environment.hpp"

namespace tarvo::platform {

class FolderChecks {
 public:
  virtual ~FolderChecks() = default;

  // Hidden from the user's normal view of the file system.
  virtual bool is_hidden(const std::filesystem::path& folder) const = 0;
  // On a network share or a removable medium rather than a fixed local disk.
  virtual bool is_non_fixed_drive(const std::filesystem::path& folder) const = 0;
  // Belongs to the operating system, or lies in a recycle bin.
  virtual bool is_system_folder(const std::filesystem::path& folder) const = 0;
};

// The checks of the running system for the current user (whose home and Trash folders the
// environment gives).
std::shared_ptr<FolderChecks> system_folder_checks(const EnvLookup& env = process_environment);

}  // namespace tarvo::platform
