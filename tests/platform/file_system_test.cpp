/*
 * Checks the file system's rules for the temporary root, free space, file times and private
 * folders. The first test looks only at values taken from the environment and the process; the
 * others share a fixture that gives each test an empty folder of its own and a file system with an
 * empty environment. Effects on disk are checked with stat, lstat and std::filesystem, not through
 * the class under test.
 */
#include "platform/file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileSystemRulesTest, TemporaryRootAndUserId) {
  // An absolute TMPDIR is taken as it stands; a relative one counts as unset and gives /tmp.
  EXPECT_EQ(make_file_system(testing::fake_environment({{"TMPDIR", "/scratch/ann"}}))->temporary_root(),
            fs::path("/scratch/ann"));
  EXPECT_EQ(make_file_system(testing::fake_environment({{"TMPDIR", "relative"}}))->temporary_root(), fs::path("/tmp"));
  EXPECT_EQ(make_file_system(testing::fake_environment({}))->temporary_root(), fs::path("/tmp"));
  EXPECT_EQ(make_file_system(testing::fake_environment({}))->user_id(), std::to_string(::getuid()));
}

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::unique_temp_dir("tarvo_fs");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::shared_ptr<FileSystem> file_system_ = make_file_system(testing::fake_environment({}));
};

TEST_F(FileSystemTest, AvailableSpaceAsksTheNearestExistingFolder) {
  const auto direct = file_system_->available_space(dir_);
  // None of the three folders exists, so the answer has to come from dir_, the nearest one above
  // that does.
  const auto missing = file_system_->available_space(dir_ / "not" / "yet" / "there");
  testing::write_file(dir_ / "file", "x");
  // Here the nearest existing path is a regular file, which must not make the query fail.
  const auto below_file = file_system_->available_space(dir_ / "file" / "sub");
  ASSERT_TRUE(below_file) << below_file.error();
  ASSERT_TRUE(direct) << direct.error();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_GT(*direct, 0u);
  // Both ask the same volume; other tests may write meanwhile, so compare loosely.
  EXPECT_NEAR(static_cast<double>(*direct), static_cast<double>(*missing), 64.0 * 1024 * 1024);
}

TEST_F(FileSystemTest, SetsAccessAndModificationTimesOfAnExistingFileOnly) {
  const fs::path file = dir_ / "a.jpg";
  testing::write_file(file, "x");
  using namespace std::chrono;
  // 31 January 2024 is day 19753 after the epoch: 19753 * 86400 + 7 * 3600 = 1706684400, the
  // seconds expected below. The odd nanoseconds show that the time is not rounded to whole
  // seconds.
  const sys_time<nanoseconds> time = sys_days{2024y / 1 / 31} + 7h + 123456789ns;
  ASSERT_TRUE(file_system_->set_file_times(file, time));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1706684400);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(info.st_atim.tv_sec, 1706684400);

  const auto missing = file_system_->set_file_times(dir_ / "missing.jpg", time);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A failed call must not leave an empty file behind, as opening it for creation would.
  EXPECT_FALSE(fs::exists(dir_ / "missing.jpg"));
}

TEST_F(FileSystemTest, PrivateFolderIsCreatedForTheOwnerOnly) {
  const fs::path folder = dir_ / "parent" / "private";
  // The parent does not exist yet either, so the call has to create both levels.
  ASSERT_TRUE(file_system_->ensure_private_folder(folder));
  struct stat info {};
  // lstat looks at the path itself, so a link to a folder would not pass as a folder.
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());

  // An existing folder of ours with loose access is tightened, not refused.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_TRUE(file_system_->ensure_private_folder(folder));
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileSystemTest, PrivateFolderRefusesLinksFilesAndFoldersOfOtherUsers) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  // Open access makes a change visible: if the call followed the link and tightened its target,
  // the rights would drop to 0700 and the check below would fail.
  fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::create_directory_symlink(elsewhere, dir_ / "link");
  const auto link = file_system_->ensure_private_folder(dir_ / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), (dir_ / "link").string() + " is a symbolic link");
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::all);  // not touched through the link

  testing::write_file(dir_ / "file", "x");
  const auto file = file_system_->ensure_private_folder(dir_ / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (dir_ / "file").string() + " is not a folder");

  const fs::path foreign = dir_ / "foreign";
  fs::create_directory(foreign);
  // Only root can give a folder to another user. Without root the test is skipped from here, after
  // the checks for links and files have run. The id needs no account, it only has to differ from
  // the caller's.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
  } else {
    GTEST_SKIP() << "changing a folder's owner needs root";
  }
  const auto other = file_system_->ensure_private_folder(foreign);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), foreign.string() + " belongs to another user");
}

}  // namespace
}  // namespace tarvo::platform
