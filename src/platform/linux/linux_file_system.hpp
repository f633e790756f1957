#pragma once
// The Linux file system, with the system calls that make and name pending files open to
// replacement: tests give the answers of file systems that refuse some of them (exFAT and FAT
// drives, some network shares: no unnamed files, no hard links, no flags to rename).
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::platform {

// Each call is the system's own; a failure is its errno.
class FileNamingCalls {
 public:
  virtual ~FileNamingCalls() = default;
  // open(O_TMPFILE): a new file in `folder` that has no name.
  [[nodiscard]] virtual std::expected<UniqueFd, std::error_code> open_unnamed(const std::filesystem::path& folder,
                                                                              mode_t mode) const;
  // linkat(AT_SYMLINK_FOLLOW): a further name `to` for the file that `from` opens.
  [[nodiscard]] virtual std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // renameat2(RENAME_NOREPLACE).
  [[nodiscard]] virtual std::error_code rename_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) const;
  // rename(), which replaces what stands at `to`.
  [[nodiscard]] virtual std::error_code rename(const std::filesystem::path& from,
                                               const std::filesystem::path& to) const;
};

std::shared_ptr<FileSystem> make_file_system(EnvLookup env, std::shared_ptr<const FileNamingCalls> calls);

}  // namespace tarvo::platform
