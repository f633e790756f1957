#include "usecase/repository/install_layout.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/digest.hpp"
#include "util/posix_io.hpp"
#include "util/program_run.hpp"
#include "util/tar_archive.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".incoming-";

bool writable(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// Whether `group` is the user's own: named like the user and listing no members (the private
// group that a umask of 002 makes new folders writable for).
bool is_private_group(gid_t group) {
  std::vector<char> buffer(16 * 1024);
  passwd user{};
  passwd* user_found = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &user_found) != 0 || user_found == nullptr) return false;
  const std::string user_name = user.pw_name;
  ::group entry{};
  ::group* group_found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &group_found) != 0 || group_found == nullptr) return false;
  return user_name == entry.gr_name && (entry.gr_mem == nullptr || entry.gr_mem[0] == nullptr);
}

// A folder that holds the program's files, or leads to them, must be safe from other users:
// owned by the user (the folders above may be root's) and writable by nobody else, or another user
// could swap the program that the command runs. A sticky folder above (such as /tmp) protects what
// each user put in it.
[[nodiscard]] TextResult<void> check_safe_folder(const fs::path& folder, bool holds_the_program) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    return std::unexpected(fmt::format("{} cannot be examined: {}", folder.string(), posix_io::last_error().message()));
  }
  const bool owner_trusted = status.st_uid == ::geteuid() || (!holds_the_program && status.st_uid == 0);
  if (!owner_trusted) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  const bool sticky_above = !holds_the_program && (status.st_mode & S_ISVTX) != 0;
  const bool others_write = (status.st_mode & S_IWOTH) != 0 && !sticky_above;
  const bool group_writes = (status.st_mode & S_IWGRP) != 0 && !sticky_above && !is_private_group(status.st_gid);
  if (others_write || group_writes) return std::unexpected(fmt::format("{} is writable by other users", folder.string()));
  return {};
}

// `folder` and every folder above it up to the home folder (or the root, when the home folder is
// not above it).
[[nodiscard]] TextResult<void> check_safe_path(const fs::path& folder, const fs::path& home) {
  if (auto safe = check_safe_folder(folder, true); !safe) return safe;
  for (fs::path above = folder; above != home && above.has_relative_path();) {
    above = above.parent_path();
    if (auto safe = check_safe_folder(above, false); !safe) return safe;
  }
  return {};
}

// Runs the unpacked program once and expects it to name the offered version, so that a package
// that is signed but cannot start never becomes the command.
[[nodiscard]] TextResult<void> check_program_reports(const fs::path& program, std::string_view version,
                                                     std::chrono::milliseconds limit) {
  auto outcome = run_program(program, {std::string(kPrintVersionOption)}, limit);
  if (!outcome) return std::unexpected(fmt::format("the new program does not start: {}", outcome.error()));
  std::string_view printed = outcome->output;
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.remove_suffix(1);
  if (outcome->exit_status != 0 || printed != version) {
    // Shown in the error text and the log: printable ASCII only.
    std::string shown(printed.substr(0, 64));
    for (char& c : shown) c = c >= 0x20 && c < 0x7F ? c : '?';
    return std::unexpected(fmt::format("the new program does not report version {} (exit status {}, printed \"{}\")",
                                       version, outcome->exit_status, shown));
  }
  return {};
}

[[nodiscard]] TextResult<void> check_program(const fs::path& folder) {
  struct stat status {};
  const fs::path program = folder / kProgramName;
  if (::lstat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0) {
    return std::unexpected(fmt::format("the package holds no program \"{}\"", kProgramName));
  }
  return {};
}

// Flushes every folder of an unpacked tree, so a crash after the switch cannot leave the new
// version's entries unwritten.
void sync_tree(const fs::path& root) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) posix_io::sync_folder(it->path());
  }
  posix_io::sync_folder(root);
}

// Staging folders that an interrupted install left behind.
void remove_stale_staging(const fs::path& versions_root) {
  std::error_code error;
  for (fs::directory_iterator it(versions_root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kStagingPrefix)) fs::remove_all(it->path(), error);
  }
}

[[nodiscard]] TextResult<fs::path> make_staging_folder(const fs::path& versions_root) {
  std::string pattern = (versions_root / fmt::format("{}XXXXXX", kStagingPrefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot create a folder in {}: {}", versions_root.string(),
                                       posix_io::last_error().message()));
  }
  return fs::path(pattern);
}

constexpr std::size_t kLinkSuffixBytes = 6;

// Temporary links of a switch that was killed before its rename.
void remove_stale_links(const fs::path& folder) {
  const std::string prefix = fmt::format(".{}.", kProgramName);
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string_view suffix = std::string_view(name).substr(std::min(name.size(), prefix.size()));
    const bool temporary = name.starts_with(prefix) && suffix.size() == 2 * kLinkSuffixBytes &&
                           suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    std::error_code ignored;
    if (temporary && it->is_symlink(ignored)) fs::remove(it->path(), ignored);
  }
}

[[nodiscard]] TextResult<void> point_command_at(const fs::path& command, const fs::path& program) {
  remove_stale_links(command.parent_path());
  const fs::path link =
      command.parent_path() / fmt::format(".{}.{}", kProgramName, digest::to_hex(digest::random_bytes(kLinkSuffixBytes)));
  std::error_code error;
  fs::create_symlink(program, link, error);
  if (!error) fs::rename(link, command, error);
  if (error) {
    fs::remove(link, error);
    return std::unexpected(fmt::format("cannot switch {} to the new version: {}", command.string(), error.message()));
  }
  posix_io::sync_folder(command.parent_path());
  return {};
}

}  // namespace

InstallLayout per_user_layout(const fs::path& home) {
  return InstallLayout{home / ".local" / "lib" / kProgramName, home / ".local" / "bin" / kProgramName, {}};
}

TextResult<InstallLayout> detect_install_layout(const fs::path& home, const fs::path& executable_dir) {
  InstallLayout layout = per_user_layout(home);
  // Canonical paths throughout: a home reached through a link must not hide that a version folder
  // is the running one.
  std::error_code error;
  const fs::path running = fs::canonical(executable_dir, error);
  const fs::path versions_root = error ? fs::path() : fs::canonical(layout.versions_root, error);
  if (error || running.parent_path() != versions_root) {
    return std::unexpected(fmt::format("the program does not run from a version folder in {}", layout.versions_root.string()));
  }
  layout.versions_root = versions_root;
  layout.running_version_dir = running;
  const bool is_link = fs::is_symlink(fs::symlink_status(layout.command, error));
  if (!is_link || fs::canonical(layout.command, error) != running / kProgramName || error) {
    return std::unexpected(fmt::format("{} is not a link to the running program", layout.command.string()));
  }
  const fs::path command_folder = fs::canonical(layout.command.parent_path(), error);
  const fs::path canonical_home = error ? fs::path() : fs::canonical(home, error);
  if (error) return std::unexpected(fmt::format("{} cannot be examined: {}", layout.command.parent_path().string(), error.message()));
  layout.command = command_folder / kProgramName;
  for (const auto& folder : {running, command_folder}) {
    if (auto safe = check_safe_path(folder, canonical_home); !safe) return std::unexpected(safe.error());
  }
  for (const auto& folder : {versions_root, command_folder}) {
    if (!writable(folder)) return std::unexpected(fmt::format("{} is not writable", folder.string()));
  }
  return layout;
}

fs::path launch_command(const std::optional<fs::path>& home, const std::optional<fs::path>& executable_dir,
                        const fs::path& running_program) {
  if (!home || !executable_dir) return running_program;
  auto layout = detect_install_layout(*home, *executable_dir);
  return layout ? layout->command : running_program;
}

TextResult<fs::path> install_version(const InstallLayout& layout, std::string_view version, std::string_view package,
                                     std::chrono::milliseconds version_check_limit) {
  if (version.empty() || version.starts_with('.') || version.find('/') != std::string_view::npos) {
    return std::unexpected(fmt::format("\"{}\" cannot name a version folder", version));
  }
  const fs::path target = layout.versions_root / version;
  std::error_code error;
  std::error_code running_error;
  const fs::path canonical_target = fs::weakly_canonical(target, error);
  const fs::path canonical_running = fs::weakly_canonical(layout.running_version_dir, running_error);
  if (error || running_error || canonical_target == canonical_running) {
    return std::unexpected(fmt::format("version {} is the running one", version));
  }

  remove_stale_staging(layout.versions_root);
  auto staging = make_staging_folder(layout.versions_root);
  if (!staging) return std::unexpected(staging.error());
  const auto discard = [&] { fs::remove_all(*staging, error); };
  if (auto unpacked = tar::unpack(package, *staging); !unpacked) {
    discard();
    return std::unexpected(fmt::format("cannot unpack the package: {}", unpacked.error()));
  }
  auto checked = check_program(*staging);
  if (checked) checked = check_program_reports(*staging / kProgramName, version, version_check_limit);
  if (!checked) {
    discard();
    return std::unexpected(checked.error());
  }
  ::chmod(staging->c_str(), 0755);  // mkdtemp made it private
  sync_tree(*staging);

  // A folder of this version that is not the running one is a leftover of an install that never
  // switched the command: replace it.
  fs::remove_all(target, error);
  if (!error) fs::rename(*staging, target, error);
  if (error) {
    const std::string cause = error.message();
    discard();
    return std::unexpected(fmt::format("cannot move the new version into {}: {}", target.string(), cause));
  }
  posix_io::sync_folder(layout.versions_root);
  const fs::path program = target / kProgramName;
  if (auto switched = point_command_at(layout.command, program); !switched) return std::unexpected(switched.error());
  return program;
}

}  // namespace tarvo::update
