#pragma once
// Unpacking of the update package: a POSIX ustar archive. The package is signed, but the unpacker
// still trusts nothing in it: only regular files and folders, relative paths without "..", no
// links, devices or extension headers, each file created anew (never through an existing entry).
#include <filesystem>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo::tar {

// Unpacks the archive into `folder`, an existing empty folder. Files keep only whether they are
// executable (0755, else 0644); folders are 0755. Each file is flushed to disk before this returns.
// On failure the folder may hold part of the archive; the caller removes it.
[[nodiscard]] TextResult<void> unpack(std::string_view archive, const std::filesystem::path& folder);

}  // namespace tarvo::tar
