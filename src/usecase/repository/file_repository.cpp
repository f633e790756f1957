/*
 * Stores downloaded images on the local disk and checks the folders they go to. stage_file creates
 * a pending file that takes the data in chunks; seal then fixes its time and flushes it, and
 * publish gives it a free name in a folder. seal has to come before publish, which reuses the time
 * that seal stored. The remaining methods create contained sub-folders, test folder and disk space
 * before a download, and clear away temporary files.
 */
#include "usecase/repository/local_file_repository.hpp"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "util/digest.hpp"
#include "util/file_name.hpp"
#include "util/log.hpp"
#include "util/posix_io.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempFolderName = "Zarorarodozevuv.tarvo";
// 100 MiB, added to the image's size in check_disk_space, so that a download never plans to fill
// the disk to the last byte.
constexpr std::uint64_t kSpaceToKeepFree = 100ull * 1024 * 1024;
// Counts bytes of the whole path, not characters, so names in non-Latin scripts reach it sooner.
// It bounds both the chosen folder and each file path built in it.
constexpr std::size_t kMaxPathBytes = 260;
constexpr int kMaxNumberedCandidates = 999;

auto logger() { return log::get("usecase::repository::file_repository"); }

// The backslash counts too, although it is an ordinary character in a POSIX name: a path such as
// a\..\b is then split, and its ".." is seen.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The folders of a relative path that comes from image data, or nothing when the path could
// reach outside its base folder (or names something no folder may be called).
std::optional<fs::path> contained_relative_path(std::string_view relative) {
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;  // absolute, rooted, UNC, device
  // Refuses a single letter and a colon at the very start, with or without a separator after it:
  // C:x is refused, ab:c is not.
  const bool drive_prefix = relative.size() >= 2 && relative[1] == ':' &&
                            ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z'));
  if (drive_prefix) return std::nullopt;
  fs::path folders;
  std::size_t start = 0;
  // <= lets the loop handle an empty part at the very end, as in "a/", and gives an empty path one
  // round. "2024/./05" yields 2024, "." and 05, and becomes 2024/05.
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view part = relative.substr(start, end - start);
    // Refused wherever it stands, even in a/../b, which would have stayed inside the base.
    if (part == "..") return std::nullopt;
    // The same control characters that no file name from the cloud may hold (DEL and C1 included).
    if (std::ranges::any_of(utf8::decode_lossy(part), file_name::is_control)) return std::nullopt;
    if (!part.empty() && part != ".") folders /= std::string(part);
    start = end + 1;
  }
  // An empty result is valid and means the base folder itself, unlike nullopt, which means
  // refused.
  return folders;
}

// Splits a name at its last ".": the stem before it and the extension from it on.
std::pair<std::u32string, std::u32string> split_extension(const std::u32string& name) {
  // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz", and ".jpg" into an empty
  // stem and ".jpg".
  const std::size_t dot = name.rfind(U'.');
  if (dot == std::u32string::npos) return {name, U""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Whether `candidate` is a regular file (a link is not followed) that holds the bytes of the file
// that `ours` opens; false when either cannot be read. Its type is checked before it is opened, and
// the open never waits, so that a FIFO or a device standing there counts as another file.
bool same_contents(const fs::path& ours, const fs::path& candidate) {
  struct stat seen {};
  if (::fstatat(AT_FDCWD, candidate.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return false;
  UniqueFd a(::open(ours.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd b(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!a.valid() || !b.valid()) return false;
  struct stat stat_a {};
  struct stat stat_b {};
  if (::fstat(a.get(), &stat_a) != 0 || ::fstat(b.get(), &stat_b) != 0) return false;
  // The type is checked again on the open descriptors because the name may have come to mean
  // another file since fstatat. Different sizes settle the matter without reading any data.
  if (!S_ISREG(stat_a.st_mode) || !S_ISREG(stat_b.st_mode) || stat_a.st_size != stat_b.st_size) return false;
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> buffer_a(kChunk);
  std::vector<char> buffer_b(kChunk);
  for (;;) {
    const ssize_t read_a = ::read(a.get(), buffer_a.data(), kChunk);
    if (read_a < 0) return false;
    // Our file has ended; the candidate must end here as well, since it may have grown after its
    // size was taken.
    if (read_a == 0) return ::read(b.get(), buffer_b.data(), 1) == 0;
    std::size_t filled = 0;
    // read may return less than asked for, so the second buffer is filled up to the first one's
    // length before comparing: 65,536 bytes may arrive as 40,000 and 25,536. An early end means
    // that the candidate is shorter.
    while (filled < static_cast<std::size_t>(read_a)) {
      const ssize_t read_b = ::read(b.get(), buffer_b.data() + filled, static_cast<std::size_t>(read_a) - filled);
      if (read_b <= 0) return false;
      filled += static_cast<std::size_t>(read_b);
    }
    if (std::memcmp(buffer_a.data(), buffer_b.data(), filled) != 0) return false;
  }
}

// A link counts as a taken name even when its target is missing. An error counts as not existing,
// which leaves it to the placing step to report the real cause.
bool exists_without_following(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// The name to try for `name` in `folder`: the name itself (number 0), else name_<number>.
fs::path numbered_path(const fs::path& folder, std::string_view name, int number) {
  // Works on code points, so that shortening the stem cannot cut a multi-byte character in half.
  const auto [stem, extension] = split_extension(utf8::decode_lossy(file_name::sanitize(name)));
  const std::u32string suffix = number == 0 ? U"" : utf8::decode_lossy(fmt::format("_{}", number));
  std::u32string shortened = stem;
  for (;;) {
    // Only the stem shrinks; number and extension stay whole. In a folder path of 250 bytes,
    // IMG_0001.JPG makes 263 with the separator, so three characters go and IMG_0.JPG fits at
    // exactly 260. An empty stem ends the loop whatever the length.
    fs::path path = folder / utf8::encode(shortened + suffix + extension);
    if (path.native().size() <= kMaxPathBytes || shortened.empty()) return path;
    shortened.pop_back();
  }
}

// The time a photo's files carry: its capture time, else its last-modified time, read as UTC
// whichever it is. A time before 1970 is kept: refusing it would copy such a photo again on every
// run.
std::chrono::sys_time<std::chrono::nanoseconds> file_time_of(const ImageObject& image) {
  const NaiveDateTime local = image.capture_time.value_or(image.last_modified);
  return std::chrono::sys_time<std::chrono::nanoseconds>{local.time_since_epoch()};
}

// Sets a full disk apart from all other write errors, which are reported as a plain download
// error.
AppError write_failure(const std::error_code& error) {
  return AppError(posix_io::is_disk_full(error) ? ErrorKind::ErrDiskFull : ErrorKind::ErrDownload);
}

// One downloaded file on its way to its final names. It can be published into several folders:
// linked_ records whether the pending file has already been given a name, after which further
// places get copies.
class LocalStagedFile final : public StagedFile {
 public:
  LocalStagedFile(std::shared_ptr<platform::FileSystem> file_system, platform::PendingFile file)
      : file_system_(std::move(file_system)), file_(std::move(file)) {}

  [[nodiscard]] std::error_code write(std::string_view chunk) override {
    return posix_io::write_all(file_.fd(), chunk);
  }

  [[nodiscard]] std::error_code restart() override {
    // Both calls are needed: truncating does not move the write position, so without the seek the
    // next chunk would land at the old offset, behind a gap of zeros.
    if (::ftruncate(file_.fd(), 0) != 0 || ::lseek(file_.fd(), 0, SEEK_SET) != 0) return posix_io::last_error();
    return {};
  }

  [[nodiscard]] TextResult<std::uint64_t> size() const override {
    struct stat status {};
    if (::fstat(file_.fd(), &status) != 0) return std::unexpected(posix_io::last_error().message());
    return static_cast<std::uint64_t>(status.st_size);
  }

  [[nodiscard]] AppResult<void> seal(const ImageObject& image) override {
    // Kept for found_at as well, which puts the same time on a matching file that was already
    // there.
    time_ = file_time_of(image);
    if (const std::error_code error = file_system_->finish_pending_file(file_, time_)) {
      logger()->warn("Failed to flush a downloaded file: {}", error.message());
      return std::unexpected(write_failure(error));
    }
    return {};
  }

  // Tries the plain name, then _1 up to _999. A taken name with the same bytes ends the search as
  // a success, so repeating a download adds no second copy; a taken name with other bytes moves on
  // to the next number.
  [[nodiscard]] PublishResult publish(const fs::path& folder, std::string_view name) override {
    for (int number = 0; number <= kMaxNumberedCandidates; ++number) {
      fs::path path = numbered_path(folder, name, number);
      if (exists_without_following(path)) {
        if (same_contents(file_.open_path(), path)) return found_at(std::move(path));
        continue;
      }
      // The check above reserves nothing, so the placing step must itself refuse an existing name;
      // file_exists is therefore an expected outcome here.
      std::error_code error = place_at(path);
      if (!error) return path;
      // Another writer took the name meanwhile: it may even have placed these very bytes.
      if (error == std::errc::file_exists) {
        if (same_contents(file_.open_path(), path)) return found_at(std::move(path));
        continue;
      }
      // Any other error would most likely meet the next number too, so the search stops instead of
      // running through all the names.
      logger()->warn("Failed to place a downloaded file at {}: {}", path.string(), error.message());
      return std::unexpected(PublishFailure{write_failure(error)});
    }
    logger()->warn("No free file name for {} in {}", debug_quoted(name), folder.string());
    // The extra true sets this failure apart from the others, which leave that member at its
    // default: here every number from 0 to 999 was taken.
    return std::unexpected(PublishFailure{AppError(ErrorKind::ErrDownload), true});
  }

 private:
  // The file itself the first time (unless the folder is on another file system), a copy after.
  [[nodiscard]] std::error_code place_at(const fs::path& path) {
    if (!linked_) {
      const std::error_code error = file_system_->link_pending_file(file_, path);
      // A folder on another file system cannot take a link, so control falls through to the copy.
      // linked_ stays false then, and the next folder gets its own attempt at a link.
      if (error != std::errc::cross_device_link) {
        linked_ = !error;
        return error;
      }
    }
    return file_system_->copy_file_exclusive(file_.open_path(), path);
  }

  // The same bytes were there already; a run ended before their times were set leaves them right.
  [[nodiscard]] PublishResult found_at(fs::path path) const {
    // Failing to set the times fails the publish, even though the right bytes are in place.
    if (auto timed = file_system_->set_file_times(path, time_); !timed) {
      logger()->warn("Failed to set the times of {}: {}", path.string(), timed.error());
      return std::unexpected(PublishFailure{AppError(ErrorKind::ErrDownload)});
    }
    return path;
  }

  std::shared_ptr<platform::FileSystem> file_system_;
  platform::PendingFile file_;
  std::chrono::sys_time<std::chrono::nanoseconds> time_{};
  bool linked_ = false;
};

}  // namespace

LocalFileRepository::LocalFileRepository(std::shared_ptr<platform::FileSystem> file_system,
                                         std::shared_ptr<platform::FolderChecks> folder_checks)
    : file_system_(std::move(file_system)), folder_checks_(std::move(folder_checks)) {}

fs::path LocalFileRepository::temp_dir() const {
  // The user id in the name gives each user a separate folder under a temporary root that several
  // may share.
  return file_system_->temporary_root() / fmt::format("{}-{}", kTempFolderName, file_system_->user_id());
}

AppResult<void> LocalFileRepository::create_directory(const fs::path& base, std::string_view relative) const {
  // The whole relative path is judged before anything is created, so a refused path leaves no
  // folders behind.
  const std::optional<fs::path> folders = contained_relative_path(relative);
  if (!folders) {
    logger()->warn("Refused a sub-folder that would leave {}: {}", base.string(), debug_quoted(relative));
    return fail(ErrorKind::TransFolderNotAccess);
  }
  std::error_code error;
  const fs::path target = folders->empty() ? base : base / *folders;
  fs::create_directories(target, error);
  // An existing folder is no error for create_directories. The second test makes sure that what
  // now stands at the path is a folder, following links.
  if (error || !fs::is_directory(target, error)) return fail(ErrorKind::TransFolderNotAccess);
  return {};
}

AppResult<std::unique_ptr<StagedFile>> LocalFileRepository::stage_file(const fs::path& folder) const {
  auto file = file_system_->create_pending_file(folder);
  if (!file) {
    logger()->warn("Failed to create a file in {}: {}", folder.string(), file.error().message());
    // Passing the error through write_failure lets a disk that is already full be reported as such
    // when the file is created.
    return std::unexpected(write_failure(file.error()));
  }
  return std::make_unique<LocalStagedFile>(file_system_, std::move(*file));
}

void LocalFileRepository::sync_folder(const fs::path& folder) const { posix_io::sync_folder(folder); }

// Does what it can: a folder that cannot be opened gives no rounds of the loop, and an entry that
// cannot be removed is left behind without an error.
void LocalFileRepository::remove_leftovers(const fs::path& folder) const {
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    // Prefix and ending must both match, so a user's own .tmp file stays.
    const bool ours = (name.starts_with(platform::kCopyTemporaryPrefix) || name.starts_with(platform::kWriteTestPrefix)) &&
                      name.ends_with(".tmp");
    std::error_code status_error;
    // is_regular_file follows links, hence the separate test that leaves links alone.
    if (!ours || !entries->is_regular_file(status_error) || entries->is_symlink(status_error)) continue;
    logger()->info("Removing the leftover {}", entries->path().string());
    // Has its own error code because the loop ends as soon as `error` is set; one failed removal
    // must not stop the rest.
    std::error_code removed;
    fs::remove(entries->path(), removed);
  }
}

AppResult<void> LocalFileRepository::check_disk_space(const ImageObject& image, const fs::path& folder) const {
  const TextResult<std::uint64_t> available = file_system_->available_space(folder);
  if (!available) return fail_unexpected(available.error());
  // Adding the reserve could wrap around for a huge reported size, so such a sum is held at the
  // maximum, which then counts as a full disk. An image of 50 MiB needs 150 MiB free.
  const std::uint64_t needed = image.size > std::numeric_limits<std::uint64_t>::max() - kSpaceToKeepFree
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : image.size + kSpaceToKeepFree;
  if (*available < needed) return fail(ErrorKind::ErrDiskFull);
  return {};
}

AppResult<void> LocalFileRepository::ensure_temp_dir() const {
  if (auto ready = file_system_->ensure_private_folder(temp_dir()); !ready) {
    std::string text = fmt::format("Failed to create temp dir: {}", ready.error());
    logger()->warn("{}", text);
    return fail_unexpected(std::move(text));
  }
  return {};
}

// The first check that fails decides the error. The write probe comes last because it alone
// touches the disk's contents, and by then the folder is known to exist and to be acceptable.
AppResult<void> LocalFileRepository::verify_download_path(const fs::path& folder) const {
  std::error_code error;
  // status follows links, so a link to a folder passes as a folder.
  const fs::file_status status = fs::status(folder, error);
  if (error || status.type() == fs::file_type::not_found) return fail(ErrorKind::TransFolderNotAccess);
  if (status.type() != fs::file_type::directory) return fail(ErrorKind::TransFolderNotAccess);
  if (!folder.is_absolute()) return fail(ErrorKind::TransFolderNotSupport);
  if (folder_checks_->is_system_folder(folder)) return fail(ErrorKind::TransFolderNotSupport);
  if (folder_checks_->is_hidden(folder)) return fail(ErrorKind::TransFolderNotSupport);
  if (folder.native().size() > kMaxPathBytes) return fail(ErrorKind::TransFolderTooLong);
  // The random part keeps simultaneous probes apart. The prefix and .tmp are the pattern that
  // remove_leftovers looks for, so a probe left by an interrupted run is cleared later.
  const fs::path probe = folder / fmt::format("{}{}.tmp", platform::kWriteTestPrefix, digest::uuid_v4());
  if (file_system_->probe_write(probe)) return fail(ErrorKind::TransFolderNotAccess);
  return {};
}

void LocalFileRepository::clear_temp_dir() const {
  const fs::path folder = temp_dir();
  std::error_code error;
  // Does not follow links: if the name is a link or anything else but a real folder, or is
  // missing, nothing is removed.
  if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return;
  fs::remove_all(folder, error);
}

}  // namespace tarvo
