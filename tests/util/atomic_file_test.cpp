#include "util/atomic_file.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/local_store_fixture.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::testing {
// While set, every rename first asks whether its source could be locked by another writer's sweep
// at that moment, and records the answer by the source's path.
std::atomic<bool> probe_renames{false};
std::mutex probed_mutex;
std::map<std::string, bool> lock_free_before_rename;
}  // namespace tarvo::testing

// Stands in for the C library's rename in this test program, then hands the call on to it.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real_rename = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  namespace t = tarvo::testing;
  if (t::probe_renames) {
    const tarvo::UniqueFd sweeper(::open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const bool free = sweeper.valid() && ::flock(sweeper.get(), LOCK_EX | LOCK_NB) == 0;
    const std::lock_guard lock(t::probed_mutex);
    t::lock_free_before_rename[from] = free;
  }
  return real_rename(from, to);
}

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

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void age(const fs::path& path, std::chrono::seconds by) { fs::last_write_time(path, fs::last_write_time(path) - by); }

TEST_F(AtomicFileTest, ReplacesContentWithOwnerOnlyPermissionsAndLeavesNoTemporary) {
  const fs::path target = dir_ / "data.json";
  ASSERT_FALSE(write_file_atomically(target, "first"));
  ASSERT_FALSE(write_file_atomically(target, "second, longer"));
  EXPECT_EQ(read_all(target), "second, longer");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"data.json"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, TemporariesOfDeadWritersAreRemovedAndNothingElse) {
  const fs::path target = dir_ / "data.json";
  // A stale temporary of the fixed name that earlier versions used, which anyone may read and which
  // is another name of an unrelated file: it is never written through.
  const fs::path unrelated = dir_ / "unrelated";
  std::ofstream(unrelated) << "keep me";
  fs::create_hard_link(unrelated, dir_ / "data.json.tmp");
  age(dir_ / "data.json.tmp", std::chrono::hours(1));
  struct Leftover {
    std::string name;
    bool stale;  // over a minute old
    bool removed;
  };
  const Leftover leftovers[] = {
      {"data.json.k3v9x0a7q2mz.tmp", true, true},    // a killed writer's
      {"data.tmp", true, true},                      // the stem form of earlier versions
      {"data.json.p0c4e8h1t6wq.tmp", false, false},  // a writer that has only just begun
      {"other.json.k3v9x0a7q2mz.tmp", true, false},  // another target's
      {"data.json.K3V9X0A7Q2MZ.tmp", true, false},   // not a name of ours
      {"data.json.backup", true, false},
  };
  for (const auto& leftover : leftovers) {
    std::ofstream(dir_ / leftover.name) << "leftover";
    if (leftover.stale) age(dir_ / leftover.name, std::chrono::minutes(5));
  }
  // A live writer holds its temporary locked, however old it looks (a lock of another open file,
  // as another process's would be).
  const fs::path held = dir_ / "data.json.a1b2c3d4e5f6.tmp";
  std::ofstream(held) << "being written";
  age(held, std::chrono::hours(1));
  const UniqueFd writer(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  ASSERT_FALSE(write_file_atomically(target, "private"));
  EXPECT_EQ(read_all(target), "private");
  EXPECT_EQ(read_all(unrelated), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "data.json.tmp"));
  EXPECT_TRUE(fs::exists(held));
  for (const auto& leftover : leftovers)
    EXPECT_EQ(fs::exists(dir_ / leftover.name), !leftover.removed) << leftover.name;
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Between the close of the temporary and its rename a sweep must still find it held, however old
// the temporary looks by then.
TEST_F(AtomicFileTest, TheTemporaryStaysLockedUntilItIsRenamed) {
  const fs::path target = dir_ / "history.bin";
  testing::lock_free_before_rename.clear();
  testing::probe_renames = true;
  const std::error_code written = write_file_atomically(target, "records");
  testing::probe_renames = false;
  ASSERT_FALSE(written);
  EXPECT_EQ(read_all(target), "records");
  ASSERT_EQ(testing::lock_free_before_rename.size(), 1u);
  const auto& [temporary, lock_free] = *testing::lock_free_before_rename.begin();
  EXPECT_TRUE(fs::path(temporary).filename().string().starts_with("history.bin.")) << temporary;
  EXPECT_FALSE(lock_free) << "a sweep could have taken the temporary before its rename";
}

TEST_F(AtomicFileTest, ConcurrentWritersOfOneFileEachSucceedWhole) {
  const fs::path target = dir_ / "settings.json";
  std::set<std::string> contents;
  for (int writer = 0; writer < 6; ++writer) contents.insert(std::string(1000 + 4000 * writer, 'a' + writer));
  // Threads here, processes in two sessions of a user: neither shares a temporary with another.
  std::vector<std::thread> threads;
  for (const std::string& content : contents) {
    threads.emplace_back([&target, &content] {
      for (int round = 0; round < 30; ++round) EXPECT_FALSE(write_file_atomically(target, content));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(contents.contains(read_all(target)));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "data.json";
  ASSERT_FALSE(write_file_atomically(target, "old"));
  {
    const testing::UnwritableFolder locked(dir_);
    if (!locked.active()) GTEST_SKIP() << "the file system cannot refuse new names here";
    AtomicWriteStep step{};
    EXPECT_TRUE(write_file_atomically(target, "new", {.failed_step = &step}));
    EXPECT_EQ(step, AtomicWriteStep::Create);
  }
  EXPECT_EQ(read_all(target), "old");

  // A folder where the file should be: the bytes are written but cannot be renamed into place.
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "child");
  AtomicWriteStep step{};
  EXPECT_TRUE(write_file_atomically(blocked, "new", {.failed_step = &step}));
  EXPECT_EQ(step, AtomicWriteStep::Rename);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"blocked", "data.json"}));
}

}  // namespace
}  // namespace tarvo
