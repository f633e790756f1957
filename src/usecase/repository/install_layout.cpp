#include "usecase/repository/install_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/digest.hpp"
#include "util/posix_io.hpp"
#include "util/tar_archive.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".incoming-";

bool writable(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

TextResult<void> check_program(const fs::path& folder) {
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

TextResult<fs::path> make_staging_folder(const fs::path& versions_root) {
  std::string pattern = (versions_root / fmt::format("{}XXXXXX", kStagingPrefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot create a folder in {}: {}", versions_root.string(),
                                       posix_io::last_error().message()));
  }
  return fs::path(pattern);
}

TextResult<void> point_command_at(const fs::path& command, const fs::path& program) {
  const fs::path link = command.parent_path() / fmt::format(".{}.{}", kProgramName, digest::to_hex(digest::random_bytes(6)));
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
  std::error_code error;
  const fs::path running = fs::canonical(executable_dir, error);
  const fs::path versions_root = error ? fs::path() : fs::canonical(layout.versions_root, error);
  if (error || running.parent_path() != versions_root) {
    return std::unexpected(fmt::format("the program does not run from a version folder in {}", layout.versions_root.string()));
  }
  layout.running_version_dir = running;
  const bool is_link = fs::is_symlink(fs::symlink_status(layout.command, error));
  if (!is_link || fs::canonical(layout.command, error) != running / kProgramName || error) {
    return std::unexpected(fmt::format("{} is not a link to the running program", layout.command.string()));
  }
  for (const auto& folder : {layout.versions_root, layout.command.parent_path()}) {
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

TextResult<fs::path> install_version(const InstallLayout& layout, std::string_view version, std::string_view package) {
  if (version.empty() || version.starts_with('.') || version.find('/') != std::string_view::npos) {
    return std::unexpected(fmt::format("\"{}\" cannot name a version folder", version));
  }
  const fs::path target = layout.versions_root / version;
  if (target == layout.running_version_dir) return std::unexpected(fmt::format("version {} is the running one", version));

  remove_stale_staging(layout.versions_root);
  auto staging = make_staging_folder(layout.versions_root);
  if (!staging) return std::unexpected(staging.error());
  std::error_code error;
  const auto discard = [&] { fs::remove_all(*staging, error); };
  if (auto unpacked = tar::unpack(package, *staging); !unpacked) {
    discard();
    return std::unexpected(fmt::format("cannot unpack the package: {}", unpacked.error()));
  }
  if (auto checked = check_program(*staging); !checked) {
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
