#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvo_atomic_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentWithOwnerOnlyPermissionsAndLeavesNoTemporary) {
  const fs::path target = dir_ / "data.json";
  ASSERT_FALSE(write_file_atomically(target, "first"));
  ASSERT_FALSE(write_file_atomically(target, "second, longer"));
  EXPECT_EQ(read_all(target), "second, longer");
  EXPECT_FALSE(fs::exists(dir_ / "data.json.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, StaleTemporaryIsReplacedNotReused) {
  const fs::path target = dir_ / "data.json";
  // A stale temporary that anyone may read, and that is another name of an unrelated file.
  const fs::path unrelated = dir_ / "unrelated";
  std::ofstream(unrelated) << "keep me";
  fs::permissions(unrelated,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_hard_link(unrelated, dir_ / "data.json.tmp");

  ASSERT_FALSE(write_file_atomically(target, "private"));
  EXPECT_EQ(read_all(target), "private");
  EXPECT_EQ(read_all(unrelated), "keep me");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, ConcurrentWritersOfOneFileEachSucceedWhole) {
  const fs::path target = dir_ / "settings.json";
  std::set<std::string> contents;
  for (int writer = 0; writer < 6; ++writer) contents.insert(std::string(1000 + 4000 * writer, 'a' + writer));
  std::vector<std::thread> threads;
  for (const std::string& content : contents) {
    threads.emplace_back([&target, &content] {
      for (int round = 0; round < 30; ++round) EXPECT_FALSE(write_file_atomically(target, content));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(contents.contains(read_all(target)));
  EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
}

TEST_F(AtomicFileTest, FailedWriteKeepsTheOldFile) {
  const fs::path target = dir_ / "data.json";
  ASSERT_FALSE(write_file_atomically(target, "old"));
  // A folder squatting on the temporary name makes the write fail before the rename.
  fs::create_directory(dir_ / "custom.tmp");
  const std::error_code error = write_file_atomically(target, "new", {.temporary_name = "custom.tmp"});
  EXPECT_TRUE(error);
  EXPECT_EQ(read_all(target), "old");
}

}  // namespace
}  // namespace tarvo
