/*
 * Checks the rules that decide whether a folder is hidden, belongs to the system or trash, or lies
 * on a drive that is not fixed. The path rules are driven by tables of paths and need no such
 * folders on disk. The device rules get their input handed in: mountinfo as text, and sysfs as a
 * small tree that a fixture builds in the temp folder. The last test joins both worlds by linking
 * the real device number of the temp folder into that fake tree.
 */
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/linux_folder_checks.hpp"
#include "support/fake_environment.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// Only the last real name counts. A trailing slash or "." is dropped first, so "/home/u/.photos/."
// is judged as ".photos", while "/home/u/.cache/photos" is judged as "photos". The special names
// "." and ".." start with a dot but are not hidden.
TEST(LinuxFolderChecks, HiddenMeansTheNameStartsWithADot) {
  struct Case {
    const char* path;
    bool hidden;
  };
  const Case cases[] = {
      {"/home/u/.photos", true},
      {"/home/u/.photos/", true},
      {"/home/u/.photos/.", true},
      {"/home/u/photos", false},
      {"/home/u/.cache/photos", false},
      {"/", false},
      {"/home/u/photos/..", false},
      {"..", false},
      {".", false},
      {"/home/u/a.b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_hidden_name(c.path), c.hidden) << c.path;
}

// Folders match by whole path components after ".." is resolved: "/home/u/../../etc/x" becomes
// "/etc/x" and is a system path, while "/usrdata/x" does not match "/usr" and "Trashcan" does not
// match "Trash". Trash on a mounted volume is recognised by its name, ".Trash" or ".Trash-1000",
// and not through the list passed in.
TEST(LinuxFolderChecks, SystemFoldersAndTrash) {
  const fs::path home = "/home/u";
  const std::vector<fs::path> trash = {"/data/xdg/Trash", "/home/u/.local/share/Trash"};
  struct Case {
    const char* path;
    bool system;
  };
  const Case cases[] = {
      {"/", true},
      {"/etc", true},
      {"/etc/", true},
      {"/usr/share/photos", true},
      {"/var/tmp/x", true},
      {"/lib", true},
      {"/lib64/x", true},
      {"/libx32", true},
      {"/bin", true},
      {"/boot", true},
      {"/dev/shm", true},
      {"/proc/1", true},
      {"/run/media/u/stick", true},
      {"/sbin", true},
      {"/sys/fs", true},
      {"/home/u/../../etc/x", true},
      {"/home/u/.local/share/Trash/files/x", true},
      {"/home/u/.local/share/Trash", true},
      {"/data/xdg/Trash/files", true},
      {"/media/stick/.Trash-1000/files/x", true},
      {"/media/stick/.Trash/1000/files", true},
      {"/home/u/Pictures", false},
      {"/home/u", false},
      {"/tmp/photos", false},
      {"/srv/photos", false},
      {"/mnt/data", false},
      {"/media/stick/photos", false},
      {"/home/u/etc", false},
      {"/usrdata/x", false},
      {"/data/xdg/Trashcan", false},
      {"/home/u/.local/share/Trash2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_linux_system_folder(c.path, home, trash), c.system) << c.path;

  // A home below /var (as some distributions place it) is the user's own, its Trash is not.
  EXPECT_FALSE(is_linux_system_folder("/var/home/u/Pictures", "/var/home/u", {}));
  // With no data folder set, home_trash_folders yields "/var/home/u/.local/share/Trash", and that
  // entry outweighs the exemption of the home.
  EXPECT_TRUE(is_linux_system_folder("/var/home/u/.local/share/Trash/files", "/var/home/u",
                                     home_trash_folders(std::nullopt, "/var/home/u")));
  // The exemption covers the home itself, not its neighbours below /var.
  EXPECT_TRUE(is_linux_system_folder("/var/lib/x", "/var/home/u", {}));
  // A home of "/" exempts nothing.
  EXPECT_TRUE(is_linux_system_folder("/etc", "/", {}));
}

// The data folder's trash comes first and the default one below the home is still kept. A relative
// data folder is ignored, and with no home and no data folder the list is empty rather than
// holding a path built from nothing.
TEST(LinuxFolderChecks, TrashFoldersFromTheEnvironment) {
  EXPECT_EQ(home_trash_folders("/x/data", "/home/u"),
            (std::vector<fs::path>{"/x/data/Trash", "/home/u/.local/share/Trash"}));
  EXPECT_EQ(home_trash_folders("relative", "/home/u"), (std::vector<fs::path>{"/home/u/.local/share/Trash"}));
  EXPECT_EQ(home_trash_folders(std::nullopt, ""), (std::vector<fs::path>{}));
}

// The same rules through the factory, which has to read both variables itself: each trash folder
// is found, and the home below /var is still exempt.
TEST(LinuxFolderChecks, SystemChecksTakeHomeAndTrashFromTheEnvironment) {
  const auto checks = system_folder_checks(testing::fake_environment({{"HOME", "/var/home/u"}, {"XDG_DATA_HOME", "/x"}}));
  EXPECT_FALSE(checks->is_system_folder("/var/home/u/Pictures"));
  EXPECT_TRUE(checks->is_system_folder("/var/home/u/.local/share/Trash/files"));
  EXPECT_TRUE(checks->is_system_folder("/x/Trash/files"));
  EXPECT_TRUE(checks->is_system_folder("/var/lib"));
  EXPECT_TRUE(checks->is_hidden("/var/home/u/.x"));
}

TEST(LinuxFolderChecks, NetworkAndOpticalFilesystemTypes) {
  for (unsigned long magic :
       std::initializer_list<unsigned long>{NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
                                            V9FS_MAGIC, ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC, CEPH_SUPER_MAGIC}) {
    EXPECT_TRUE(is_network_or_optical_filesystem(magic)) << std::hex << magic;
  }
  // FUSE is not counted here because its magic number is shared by local and remote file systems;
  // the subtype from mountinfo tells them apart.
  for (unsigned long magic : std::initializer_list<unsigned long>{EXT4_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                                                  XFS_SUPER_MAGIC, FUSE_SUPER_MAGIC}) {
    EXPECT_FALSE(is_network_or_optical_filesystem(magic)) << std::hex << magic;
  }
}

TEST(LinuxFolderChecks, FuseSubtypeFromMountinfo) {
  const std::string mountinfo =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "60 28 0:52 / /home/u/remote rw,nosuid,nodev shared:40 - fuse.sshfs u@host:/srv rw,user_id=1000\n"
      "61 28 0:53 / /mnt/old rw - fuse sshfs#u@host:/ rw\n"
      "62 28 8:17 / /media/u/STICK rw - fuseblk /dev/sdb1 rw\n"
      "63 28 0:54 / /home/u/merged rw - fuse.mergerfs a:b rw\n";
  // The device is matched on the third field, and the type follows the " - " separator. For 0:52
  // the subtype is what follows the dot in "fuse.sshfs"; for 0:53 the type is plain "fuse", so it
  // comes from the source "sshfs#u@host:/", up to the "#".
  EXPECT_EQ(fuse_subtype_of_device(mountinfo, 0, 52), "sshfs");
  EXPECT_EQ(fuse_subtype_of_device(mountinfo, 0, 53), "sshfs");
  EXPECT_EQ(fuse_subtype_of_device(mountinfo, 8, 17), std::nullopt);  // a disk: the removable check decides
  EXPECT_EQ(fuse_subtype_of_device(mountinfo, 254, 0), std::nullopt);
  EXPECT_EQ(fuse_subtype_of_device(mountinfo, 0, 99), std::nullopt);
  // Lines with too few fields are passed over, even one that carries the wanted device number.
  EXPECT_EQ(fuse_subtype_of_device("garbage\n1 2 0:52\n", 0, 52), std::nullopt);

  EXPECT_TRUE(is_network_fuse_subtype("sshfs"));
  EXPECT_TRUE(is_network_fuse_subtype("rclone"));
  EXPECT_FALSE(is_network_fuse_subtype("mergerfs"));
  EXPECT_FALSE(is_network_fuse_subtype("/dev/sdb1"));
}

// Builds a throwaway sysfs tree for each test, with the device folders and the "dev/block" links,
// named major:minor, that lead to them.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarvo-sysfs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev/block");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A disk (with the given removable flag) and one partition of it, linked as sysfs links them.
  void add_disk(const std::string& disk, const std::string& disk_number, const std::string& partition_number,
                const char* removable) {
    const fs::path disk_folder = root_ / "devices/pci0000:00/block" / disk;
    // The partition sits inside the disk's folder and gets no "removable" file of its own, so a
    // check on a partition has to look at its parent.
    fs::create_directories(disk_folder / (disk + "1"));
    std::ofstream(disk_folder / "removable") << removable;
    std::ofstream(disk_folder / (disk + "1") / "partition") << "1\n";
    fs::create_symlink(disk_folder, root_ / "dev/block" / disk_number);
    fs::create_symlink(disk_folder / (disk + "1"), root_ / "dev/block" / partition_number);
  }

  fs::path root_;
};

TEST_F(FakeSysfs, RemovableDisksAndTheirPartitions) {
  add_disk("sda", "8:0", "8:1", "0\n");
  // 8:17 is the partition of sdb: its link leads to sdb/sdb1, and the flag "1" is found one folder
  // up, in sdb.
  add_disk("sdb", "8:16", "8:17", "1\n");
  EXPECT_FALSE(is_removable_block_device(root_, 8, 0));
  EXPECT_FALSE(is_removable_block_device(root_, 8, 1));
  EXPECT_TRUE(is_removable_block_device(root_, 8, 16));
  EXPECT_TRUE(is_removable_block_device(root_, 8, 17));
  EXPECT_FALSE(is_removable_block_device(root_, 0, 45));  // no block device (tmpfs, btrfs subvolume)
}

TEST_F(FakeSysfs, AFolderOnARemovableDeviceIsNotOnAFixedDrive) {
  // Pretend the device that holds the test folder is a partition of a removable disk.
  struct stat status {};
  // The check looks up the device number of the real folder, so the fake link must bear that
  // number, whatever it is on this machine.
  ASSERT_EQ(::stat(root_.c_str(), &status), 0);
  const std::string device = std::to_string(::major(status.st_dev)) + ":" + std::to_string(::minor(status.st_dev));
  fs::create_directories(root_ / "devices/usb/sdz/sdz1");
  std::ofstream(root_ / "devices/usb/sdz/removable") << "1\n";
  fs::create_symlink(root_ / "devices/usb/sdz/sdz1", root_ / "dev/block" / device);

  LinuxFolderCheckSources sources;
  sources.sysfs = root_;
  LinuxFolderChecks removable(sources);
  EXPECT_TRUE(removable.is_non_fixed_drive(root_));

  // The same object now answers differently, so the flag must be read on each call and not kept
  // from the first.
  std::ofstream(root_ / "devices/usb/sdz/removable") << "0\n";
  EXPECT_FALSE(removable.is_non_fixed_drive(root_));
  // A path that does not exist counts as fixed rather than as an error.
  EXPECT_FALSE(removable.is_non_fixed_drive(root_ / "missing"));
}

}  // namespace
}  // namespace tarvo::platform
