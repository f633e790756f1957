#pragma once
// Reading and placing the program's private files: missing files read as nothing, and the folders
// that hold personal data are created for the owner only.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tarvo {

// The whole content of `path`; nothing when the file or one of its folders does not exist.
std::expected<std::optional<std::string>, std::error_code> read_file_if_exists(const std::filesystem::path& path);

// Creates `folder` and its missing ancestors, each new one accessible to the owner only (0700), and
// narrows `folder` itself to 0700 when it already existed. An empty path or "." is left alone.
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace tarvo
