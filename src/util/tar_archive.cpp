/*
 * Walks the archive block by block and turns each entry into a folder or a new file below the
 * target folder. `unpack` holds the only running state, an offset: it tests a header's magic and
 * checksum before it uses name, size or mode, then steps past the content. `path_parts` vets the
 * name before `make_folder` or `write_file` touches the disk. The first error ends the walk, and
 * entries handled before it stay on disk.
 */
#include "util/tar_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/posix_io.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::tar {
namespace {

// The header is one block, and an entry's content is padded to a whole number of them.
constexpr std::size_t kBlock = 512;

// A field of a header: its bytes up to the first NUL.
std::string_view field(std::string_view header, std::size_t offset, std::size_t size) {
  // A field filled to its last byte has no NUL; `find` then gives npos and the whole field is the
  // value.
  std::string_view value = header.substr(offset, size);
  return value.substr(0, value.find('\0'));
}

// An octal number field, blanks and NULs around it allowed (base-256 sizes are refused).
[[nodiscard]] TextResult<std::uint64_t> octal(std::string_view header, std::size_t offset, std::size_t size,
                                              std::string_view what) {
  // `header` must hold a full block, as `unpack` ensures. NULs are dropped only at the end; a
  // leading one fails the digit test below.
  std::string_view digits = header.substr(offset, size);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\0')) digits.remove_suffix(1);
  // 21 octal digits are 63 bits, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 21) return std::unexpected(fmt::format("the {} field is not an octal number", what));
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') return std::unexpected(fmt::format("the {} field is not an octal number", what));
    // "644" runs through 6 and 52 to 420.
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The stored sum was taken with its own eight bytes counted as blanks, so they count as blanks
// here too. Bytes are added unsigned; otherwise one of 0x80 or more in a name could lower the sum.
bool checksum_matches(std::string_view header, std::uint64_t stored) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_checksum_field = i >= 148 && i < 156;
    sum += in_checksum_field ? static_cast<std::uint64_t>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == stored;
}

// The entry's path split into its parts: "." parts dropped, "..", an absolute path and empty
// parts refused.
[[nodiscard]] TextResult<std::vector<std::string>> path_parts(std::string_view path) {
  // "./a/b/" gives "a" and "b", while "./" gives no parts at all, which the caller must handle.
  if (path.starts_with('/')) return std::unexpected(fmt::format("the entry \"{}\" has an absolute path", path));
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Only a whole part counts, so a name such as "a..b" passes.
    if (part == "..") return std::unexpected(fmt::format("the entry \"{}\" leads out of its folder", path));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::filesystem::path join(const std::filesystem::path& folder, const std::vector<std::string>& parts) {
  std::filesystem::path path = folder;
  for (const auto& part : parts) path /= part;
  return path;
}

// Makes one level only, so callers go from the top down. `errno` is tested before `lstat` can
// change it, and `lstat` does not follow links, so a link to a folder is refused as well.
[[nodiscard]] TextResult<void> make_folder(const std::filesystem::path& path, std::string_view name) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  struct stat status {};
  // A folder named twice, or the parent of an earlier entry, is fine; anything else there is not.
  if (errno == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  return std::unexpected(fmt::format("cannot create the folder \"{}\": {}", name, posix_io::last_error().message()));
}

[[nodiscard]] TextResult<void> write_file(const std::filesystem::path& path, std::string_view name,
                                          std::string_view content, bool executable) {
  // O_EXCL and O_NOFOLLOW: a name given twice or any link in the way fails instead of being followed.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (!fd.valid()) {
    return std::unexpected(fmt::format("cannot create the file \"{}\": {}", name, posix_io::last_error().message()));
  }
  // `error` keeps the first failure; once it is set, the later steps are skipped, except the
  // close.
  std::error_code error = posix_io::write_all(fd.get(), content);
  // The mode given to `open` is narrowed by the process's umask; this sets the exact bits.
  if (!error && ::fchmod(fd.get(), executable ? 0755 : 0644) != 0) error = posix_io::last_error();
  if (!error && ::fsync(fd.get()) != 0) error = posix_io::last_error();
  // The close runs whatever happened before, but its result counts only when nothing failed
  // earlier.
  if (const auto closed = fd.close(); !error) error = closed;
  if (error) return std::unexpected(fmt::format("cannot write the file \"{}\": {}", name, error.message()));
  return {};
}

}  // namespace

TextResult<void> unpack(std::string_view archive, const std::filesystem::path& folder) {
  std::size_t offset = 0;
  bool ended = false;
  // A rest shorter than a block is not read as a header; the loop ends and the missing end marker
  // is reported.
  while (offset + kBlock <= archive.size()) {
    const std::string_view header = archive.substr(offset, kBlock);
    // One block of zeros is enough to end the archive, and nothing behind it is read.
    if (std::ranges::all_of(header, [](char c) { return c == '\0'; })) {
      ended = true;
      break;
    }
    // POSIX ustar only: the old GNU form keeps other data where ustar keeps the name's prefix.
    if (header.substr(257, 8) != std::string_view("ustar\0" "00", 8)) {
      return std::unexpected(fmt::format("the package is not a ustar archive (entry at byte {})", offset));
    }
    auto stored_checksum = octal(header, 148, 8, "checksum");
    if (!stored_checksum) return std::unexpected(stored_checksum.error());
    if (!checksum_matches(header, *stored_checksum)) {
      return std::unexpected(fmt::format("the archive header at byte {} is damaged", offset));
    }
    // A long path is split over two fields: prefix "a/b" and name "c" make "a/b/c".
    const std::string_view prefix = field(header, 345, 155);
    const std::string name = prefix.empty() ? std::string(field(header, 0, 100))
                                            : fmt::format("{}/{}", prefix, field(header, 0, 100));
    auto size = octal(header, 124, 12, "size");
    if (!size) return std::unexpected(size.error());
    auto mode = octal(header, 100, 8, "mode");
    if (!mode) return std::unexpected(mode.error());
    offset += kBlock;
    // The loop condition keeps `offset` within the archive, so the subtraction cannot wrap,
    // whereas adding a huge size to `offset` could.
    if (*size > archive.size() - offset) return std::unexpected(fmt::format("the entry \"{}\" is cut short", name));
    const std::string_view content = archive.substr(offset, *size);
    // Rounds up to whole blocks: 513 bytes advance by 1024, 512 by 512, and 0 by nothing.
    offset += (*size + kBlock - 1) / kBlock * kBlock;

    auto parts = path_parts(name);
    if (!parts) return std::unexpected(parts.error());
    const char type = header[156];
    if (type == '5') {
      std::filesystem::path path = folder;
      for (const auto& part : *parts) {
        path /= part;
        if (auto made = make_folder(path, name); !made) return made;
      }
    } else if (type == '0' || type == '\0') {
      // Without parts, the joined path would be the target folder itself.
      if (parts->empty()) return std::unexpected(fmt::format("the file entry \"{}\" has no name", name));
      std::filesystem::path parent = folder;
      // An archive need not list a file's folders first, so all parts but the last are made here.
      for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        parent /= (*parts)[i];
        if (auto made = make_folder(parent, name); !made) return made;
      }
      // One execute bit, for owner, group or others, makes the file executable for all three.
      if (auto written = write_file(join(folder, *parts), name, content, (*mode & 0111) != 0); !written) return written;
    } else {
      return std::unexpected(fmt::format("the entry \"{}\" is of type '{}', which a package may not hold", name, type));
    }
  }
  // Without this, an archive cut off exactly between two entries would pass as complete.
  if (!ended) return std::unexpected(std::string("the archive has no end marker"));
  return {};
}

}  // namespace tarvo::tar
