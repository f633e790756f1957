#pragma once
// Reading and placing the program's private files: missing files read as nothing, each read says
// which version of the file it saw, and the folders that hold personal data are created for the
// owner only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tarvo {

// Identifies one version of a file: replacing the file or changing it changes at least one field
// (within the file system's time resolution).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

struct FileContent {
  std::string bytes;
  FileStamp stamp;  // of the file that was read
};

struct FileReadError {
  bool opening = false;  // the file could not be opened, as opposed to read
  std::error_code code;
};

// The whole content of `path`; nothing when the file or one of its folders does not exist.
[[nodiscard]] std::expected<std::optional<FileContent>, FileReadError> read_file_if_exists(
    const std::filesystem::path& path);

// The stamp of `path`; nothing when the file or one of its folders does not exist.
[[nodiscard]] std::expected<std::optional<FileStamp>, std::error_code> stamp_if_exists(
    const std::filesystem::path& path);

// Creates `folder` and its missing ancestors, each new one accessible to the owner only (0700), and
// narrows `folder` itself to 0700 when it already existed. An empty path or "." is left alone.
[[nodiscard]] std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace tarvo
