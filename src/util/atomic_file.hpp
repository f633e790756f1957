#pragma once
// Crash-safe replacement of a whole file: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over the target (then the folder is synced),
// so a reader sees either the old or the new content, never a torn file.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvo {

enum class AtomicWriteStep {
  Create,  // creating the temporary file
  Write,   // writing and flushing the bytes
  Rename,  // renaming the complete temporary file over the target
};

struct AtomicWriteOptions {
  // Permission bits of the new file (umask still applies).
  std::filesystem::perms permissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // When set, a failure also tells at which step it came.
  AtomicWriteStep* failed_step = nullptr;
};

// Each write has a temporary of its own, "<target name>.<random>.tmp", locked (flock) until it is
// renamed into place, so writers in several threads or processes never meet: the last rename wins,
// whole. After a successful write, temporaries of the same target that a killed writer left behind
// (unlocked and over a minute old, the fixed names "<target name>.tmp" and "<target stem>.tmp" of
// earlier versions included) are removed. On failure the target is unchanged and the temporary
// file is removed. The error code is the system's (EACCES, ENOSPC, ...); a write that accepts no
// bytes reports ENOSPC.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                    const AtomicWriteOptions& options = {});

}  // namespace tarvo
