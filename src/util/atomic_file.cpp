#include "util/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>

#include "util/posix_io.hpp"
#include "util/unique_fd.hpp"

namespace tarvo {
namespace {

using posix_io::last_error;
using posix_io::sync_folder;
using posix_io::write_all;

constexpr std::size_t kRandomLength = 12;
constexpr std::string_view kTemporarySuffix = ".tmp";
// A writer locks its temporary right after creating it; an unlocked one this old is a dead writer's.
constexpr std::chrono::seconds kStaleAfter{60};

std::string random_part() {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < kRandomLength; ++i) text += kAlphabet[pick(generator)];
  return text;
}

// "<target>.<12 of the alphabet>.tmp", or a fixed name of earlier versions: "<target>.tmp", or
// "<target stem>.tmp" (the credentials file's).
bool is_temporary_of(std::string_view name, const std::filesystem::path& target) {
  const std::string target_name = target.filename().string();
  if (name == target_name) return false;
  if (name == target.stem().string() + std::string(kTemporarySuffix)) return true;
  if (!name.starts_with(target_name) || !name.ends_with(kTemporarySuffix)) return false;
  std::string_view middle = name.substr(target_name.size(), name.size() - target_name.size() - kTemporarySuffix.size());
  if (middle.empty()) return true;
  if (middle.size() != kRandomLength + 1 || middle.front() != '.') return false;
  middle.remove_prefix(1);
  for (const char c : middle) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the temporaries of `target` that no live writer holds. Best effort.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& target) {
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return;
  DIR* listing = ::fdopendir(::dup(folder_fd.get()));
  if (listing == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_of(name, target)) continue;
    UniqueFd file(::openat(folder_fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    if (now - modified < kStaleAfter) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
    ::unlinkat(folder_fd.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                      const AtomicWriteOptions& options) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string target_name = target.filename().string();
  const auto failed_at = [&](AtomicWriteStep step) {
    if (options.failed_step != nullptr) *options.failed_step = step;
  };

  std::filesystem::path temporary;
  UniqueFd fd(-1);
  // A name that exists already is never reused: writing through it could reach another file.
  do {
    temporary = folder / (target_name + "." + random_part() + std::string(kTemporarySuffix));
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         static_cast<mode_t>(options.permissions)));
  } while (!fd.valid() && errno == EEXIST);
  if (!fd.valid()) {
    const std::error_code error = last_error();
    failed_at(AtomicWriteStep::Create);
    return error;
  }
  // Held until the temporary has its final name, so that no sweep takes it, however long the
  // writing takes. The lock belongs to the open file, which this second descriptor keeps open past
  // the close below (whose error still counts).
  ::flock(fd.get(), LOCK_EX);
  const UniqueFd lock_holder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));

  std::error_code error = lock_holder.valid() ? std::error_code{} : last_error();
  if (!error) error = write_all(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (const std::error_code closed = fd.close(); closed && !error) error = closed;
  if (error) {
    failed_at(AtomicWriteStep::Write);
  } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = last_error();
    failed_at(AtomicWriteStep::Rename);
  }
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_folder(folder);
  remove_stale_temporaries(folder, target);
  return {};
}

}  // namespace tarvo
