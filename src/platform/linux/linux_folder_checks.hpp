#pragma once
// Folder checks on Linux. A folder is hidden when its name starts with "."; it is not on a fixed
// drive when its file system is a network share, optical media, a network FUSE file system or a
// removable block device; the system folders are the top-level folders of the operating system and
// the recycle bins (Trash folders).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_checks.hpp"

namespace tarvo::platform {

// Where the checks look. Tests point these at prepared files and folders.
struct LinuxFolderCheckSources {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path home;                        // the user's home folder; empty when unknown
  std::vector<std::filesystem::path> trash_folders;  // the user's own Trash folders
};

// The user's Trash folders: "$XDG_DATA_HOME/Trash" (when that is absolute) and
// "<home>/.local/share/Trash" (when the home folder is known).
std::vector<std::filesystem::path> home_trash_folders(const std::optional<std::string>& xdg_data_home,
                                                      const std::filesystem::path& home);

// Network shares (NFS, SMB/CIFS, 9P, Ceph, Coda, AFS, NCP) and optical media (ISO 9660, UDF), by
// the file system's statfs magic.
bool is_network_or_optical_filesystem(unsigned long magic);

// The FUSE sub-type ("sshfs") of the mount whose device number is major:minor in a
// /proc/self/mountinfo text: the part after "fuse." of its type, or for a plain "fuse" mount the
// name its source gives before any "#".
std::optional<std::string> fuse_subtype_of_device(std::string_view mountinfo, unsigned major, unsigned minor);

// FUSE file systems that reach over the network.
bool is_network_fuse_subtype(std::string_view subtype);

// Whether the block device major:minor, or the disk it is a partition of, is removable per sysfs.
bool is_removable_block_device(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

// The name (last component, ignoring a trailing "/") starts with ".".
bool has_hidden_name(const std::filesystem::path& folder);

// `/`, the operating system's top-level folders (/bin, /boot, /dev, /etc, /lib*, /proc, /run,
// /sbin, /sys, /usr, /var) and what lies in them, except inside the home folder; and anything in
// a Trash folder: the given ones, ".Trash" and ".Trash-<uid>" on any mount. Compared as written.
bool is_linux_system_folder(const std::filesystem::path& folder, const std::filesystem::path& home,
                            const std::vector<std::filesystem::path>& trash_folders);

class LinuxFolderChecks final : public FolderChecks {
 public:
  explicit LinuxFolderChecks(LinuxFolderCheckSources sources) : sources_(std::move(sources)) {}

  bool is_hidden(const std::filesystem::path& folder) const override;
  bool is_non_fixed_drive(const std::filesystem::path& folder) const override;
  bool is_system_folder(const std::filesystem::path& folder) const override;

 private:
  LinuxFolderCheckSources sources_;
};

}  // namespace tarvo::platform
