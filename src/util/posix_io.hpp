#pragma once
// Small POSIX file helpers shared by the crash-safe writers.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvo::posix_io {

// errno as an error code.
[[nodiscard]] std::error_code last_error();

// The volume is full, or this user's quota on it is used up.
bool is_disk_full(const std::error_code& error);

// Writes every byte, retrying on EINTR; a write that accepts no bytes reports ENOSPC.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes);

// Flushes a folder's entries (a rename or create in it) to disk; best effort.
void sync_folder(const std::filesystem::path& folder);

}  // namespace tarvo::posix_io
