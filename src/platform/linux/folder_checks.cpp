/*
 * Tells whether a folder is hidden, lies on a drive that is not fixed, or belongs to the system or
 * a trash. The hidden and system checks judge the path's text alone, while the drive check asks
 * the kernel for the file system and device and then consults mountinfo and sysfs. The home and
 * trash folders are looked up once, when system_folder_checks builds the object, so later changes
 * to the environment have no effect on it.
 */
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/home_dir.hpp"
#include "platform/linux/linux_folder_checks.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// The path as written, without "." and ".." steps and without a trailing "/".
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "/a/b/" ends in an empty file name, so its parent "/a/b" is taken; "/" has no relative part
  // and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Whether `path` is `base` or lies inside it, comparing whole components.
bool is_within(const fs::path& path, const fs::path& base) {
  if (base.empty()) return false;
  const fs::path normal_base = normal_form(base);
  // The base must be used up completely: "/home/al" does not contain "/home/alice", though the
  // text begins alike. Only the base is normalised here, so callers pass a path already in normal
  // form.
  auto [base_end, path_it] = std::mismatch(normal_base.begin(), normal_base.end(), path.begin(), path.end());
  return base_end == normal_base.end();
}

bool is_trash_name(const std::string& name) { return name == ".Trash" || name.starts_with(".Trash-"); }

std::optional<std::string> read_text_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A sysfs flag file holds "1\n" or "0\n".
std::optional<bool> read_sysfs_flag(const fs::path& file) {
  auto text = read_text_file(file);
  // An empty or unreadable file gives no answer rather than false, which lets the caller go on to
  // ask the parent device.
  if (!text || text->empty()) return std::nullopt;
  return text->front() == '1';
}

}  // namespace

std::vector<fs::path> home_trash_folders(const std::optional<std::string>& xdg_data_home, const fs::path& home) {
  std::vector<fs::path> folders;
  // The folder under home is listed even when XDG_DATA_HOME names another one, so both count as
  // trash. A relative XDG_DATA_HOME is ignored.
  if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) folders.push_back(fs::path(*xdg_data_home) / "Trash");
  if (!home.empty()) folders.push_back(home / ".local/share/Trash");
  return folders;
}

bool is_network_or_optical_filesystem(unsigned long magic) {
  static constexpr std::array<unsigned long, 12> kMagics = {
      NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, V9FS_MAGIC,        CEPH_SUPER_MAGIC,
      CODA_SUPER_MAGIC, AFS_SUPER_MAGIC, AFS_FS_MAGIC,     NCP_SUPER_MAGIC,  ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC};
  return std::ranges::find(kMagics, magic) != kMagics.end();
}

std::optional<std::string> fuse_subtype_of_device(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = fmt::format("{}:{}", major, minor);
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // "36 35 0:52 / /mnt/share rw,nosuid - fuse.sshfs user@host:/ rw,user_id=1000"
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (words.size() < 3 || words[2] != device) continue;
    // The number of optional fields before "-" varies, so type and source are found from the
    // separator. The distance check catches both a missing separator (distance 0) and a line that
    // ends too soon after it.
    const auto separator = std::find(words.begin() + 3, words.end(), "-");
    if (std::distance(separator, words.end()) < 3) return std::nullopt;
    const std::string& type = *(separator + 1);
    const std::string& source = *(separator + 2);
    if (type.starts_with("fuse.")) return type.substr(5);
    // With the plain type the program may stand in the source instead: "sshfs#user@host:/" gives
    // "sshfs". Without a "#" the whole source is returned.
    if (type == "fuse") return source.substr(0, source.find('#'));
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_network_fuse_subtype(std::string_view subtype) {
  static constexpr std::array<std::string_view, 16> kNetworkSubtypes = {
      "sshfs",     "rclone",    "s3fs",          "gcsfuse",
      "goofys",    "curlftpfs", "gvfsd-fuse",    "glusterfs",
      "ceph-fuse", "blobfuse",  "blobfuse2",     "juicefs",
      "smbnetfs",  "onedriver", "mountpoint-s3", "google-drive-ocamlfuse"};
  return std::ranges::find(kNetworkSubtypes, subtype) != kNetworkSubtypes.end();
}

bool is_removable_block_device(const fs::path& sysfs, unsigned major, unsigned minor) {
  std::error_code error;
  // The entry under dev/block is a link. It has to be resolved first, because the parent of the
  // link itself would be dev/block and not the disk holding the partition. A device number without
  // an entry there counts as not removable.
  const fs::path device = fs::canonical(sysfs / "dev/block" / fmt::format("{}:{}", major, minor), error);
  if (error) return false;
  // A partition has no flag of its own: the disk that holds it (its parent in sysfs) has.
  if (auto removable = read_sysfs_flag(device / "removable")) return *removable;
  return read_sysfs_flag(device.parent_path() / "removable").value_or(false);
}

bool has_hidden_name(const fs::path& folder) {
  const std::string name = normal_form(folder).filename().string();
  return name.starts_with('.') && name != "." && name != "..";
}

bool is_linux_system_folder(const fs::path& folder, const fs::path& home, const std::vector<fs::path>& trash_folders) {
  const fs::path normal = normal_form(folder);
  for (const fs::path& component : normal) {
    // A trash name anywhere in the path is enough, so "/media/usb/.Trash-1000/files" matches
    // without being in the list.
    if (is_trash_name(component.string())) return true;
  }
  // Both trash tests come before the exemption for the home folder below, since the user's own
  // trash usually lies inside it.
  for (const fs::path& trash : trash_folders) {
    if (is_within(normal, trash)) return true;
  }
  if (!normal.is_absolute()) return false;
  if (normal == normal.root_path()) return true;
  // The home folder may itself lie below one of these (/var/home/<user> on some systems).
  const fs::path normal_home = normal_form(home);
  // A home of "/" earns no exemption: every absolute path lies within it, so "/etc" would no
  // longer count as a system folder.
  if (!home.empty() && normal_home != normal_home.root_path() && is_within(normal, normal_home)) return false;

  static constexpr std::array<std::string_view, 10> kTopLevel = {"bin", "boot", "dev", "etc", "proc",
                                                                 "run", "sbin", "sys", "usr", "var"};
  // The first component is the root "/", so the next one is the top-level name: "/usr/share" gives
  // "usr". It exists because the bare root has already returned. The prefix test below also takes
  // in names such as "lib64".
  const std::string top = std::next(normal.begin())->string();
  return top.starts_with("lib") || std::ranges::find(kTopLevel, top) != kTopLevel.end();
}

bool LinuxFolderChecks::is_hidden(const fs::path& folder) const { return has_hidden_name(folder); }

bool LinuxFolderChecks::is_non_fixed_drive(const fs::path& folder) const {
  struct statfs filesystem {};
  struct stat status {};
  // A folder that cannot be examined, for instance because it does not exist, is reported as being
  // on a fixed drive.
  if (::statfs(folder.c_str(), &filesystem) != 0 || ::stat(folder.c_str(), &status) != 0) return false;
  const auto magic = static_cast<unsigned long>(filesystem.f_type);
  if (is_network_or_optical_filesystem(magic)) return true;
  const unsigned major = ::major(status.st_dev);
  const unsigned minor = ::minor(status.st_dev);
  // FUSE file systems share one magic number whether they are local or remote, so the mount table
  // has to tell them apart. One that is not known as a network type still goes through the
  // removable check below.
  if (magic == FUSE_SUPER_MAGIC) {
    const auto mountinfo = read_text_file(sources_.mountinfo);
    const auto subtype = mountinfo ? fuse_subtype_of_device(*mountinfo, major, minor) : std::nullopt;
    if (subtype && is_network_fuse_subtype(*subtype)) return true;
  }
  return is_removable_block_device(sources_.sysfs, major, minor);
}

bool LinuxFolderChecks::is_system_folder(const fs::path& folder) const {
  return is_linux_system_folder(folder, sources_.home, sources_.trash_folders);
}

std::shared_ptr<FolderChecks> system_folder_checks(const EnvLookup& env) {
  LinuxFolderCheckSources sources;
  // Without a known home the path stays empty, which drops both the home exemption and the trash
  // folder under home; one from XDG_DATA_HOME still counts.
  sources.home = home_dir(env).value_or(fs::path());
  sources.trash_folders = home_trash_folders(env("XDG_DATA_HOME"), sources.home);
  return std::make_shared<LinuxFolderChecks>(std::move(sources));
}

}  // namespace tarvo::platform
