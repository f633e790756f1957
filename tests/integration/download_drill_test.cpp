// Drills: runs killed at every step and run again, a disk that fills up in the middle of a copy, and
// servers that fail, cut bodies short or stall. Whatever happens, no partial file lies under a
// final name, the history stays readable, every photo arrives, and no run hangs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sched.h>

#include "integration/download_world.hpp"
#include "integration/fault_injection.hpp"
#include "integration/mounted_volume.hpp"
#include "support/local_store_fixture.hpp"
#include "platform/linux/linux_file_system.hpp"
#include "usecase/app_paths.hpp"
#include "usecase/repository/download_history_journal.hpp"
#include "util/crypto.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StepWatch;
using testing::StoredImage;
using Files = std::map<std::string, std::string>;

// Three images: one fetched as its variant and filed under two rules, one plain, one named after
// its date.
class DrillTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    put_images();
  }
  void put_images() {
    keys_.insert(world_->put({.date = "20240501", .hour = "09", .name = "a.jpg", .body = "original a",
                              .file_name = "a.jpg",
                              .metadata = R"({"captureTime":"2024-05-01T09:00:00Z",)"
                                          R"("sortation":{"matchedRules":["Family","Trips"]}})",
                              .variant = std::string(200'000, 'v')}));
    keys_.insert(world_->put({.date = "20240501", .hour = "10", .name = "b.jpg", .body = std::string(150'000, 'b'),
                              .file_name = "b.jpg", .metadata = R"({"captureTime":"2024-05-01T10:00:00Z"})"}));
    keys_.insert(world_->put({.device = "cam-2", .date = "20240502", .hour = "08", .name = "c.jpg",
                              .body = "c body", .metadata = R"({"captureTime":"2024-05-02T08:00:00Z"})"}));
  }

  Files expected_ = {
      {"Family/2024/05/20240501/a.jpg", std::string(200'000, 'v')},
      {"Trips/2024/05/20240501/a.jpg", std::string(200'000, 'v')},
      {"2024/05/20240501/b.jpg", std::string(150'000, 'b')},
      {"2024/05/20240502/2024-05-02.jpg", "c body"},
  };
  std::set<std::string> keys_;
};

// What a run left in the import folder, judged against the expected files: every expected file in
// place byte for byte, every other file a complete copy of one ("name_1.jpg" beside "name.jpg"),
// or a hidden temporary of an interrupted copy. Anything else is a partial or foreign file.
struct Inspection {
  int duplicates = 0;
  int temporaries = 0;
  std::vector<std::string> faults;
};

Inspection inspect(const Files& found, const Files& expected) {
  Inspection result;
  for (const auto& [path, bytes] : expected) {
    const auto at = found.find(path);
    if (at == found.end()) result.faults.push_back("missing " + path);
    else if (at->second != bytes) result.faults.push_back("partial or wrong bytes under " + path);
  }
  static const std::regex numbered(R"((.*)_(\d+)(\.[^./]*)$)");
  for (const auto& [path, bytes] : found) {
    if (expected.contains(path)) continue;
    const std::string name = fs::path(path).filename().string();
    if (name.starts_with(".__vo_copy_")) {
      ++result.temporaries;
      continue;
    }
    std::smatch parts;
    if (std::regex_match(path, parts, numbered)) {
      const auto original = expected.find(parts[1].str() + parts[3].str());
      if (original != expected.end() && original->second == bytes) {
        ++result.duplicates;
        continue;
      }
    }
    result.faults.push_back("unexpected file " + path);
  }
  return result;
}

// Runs one unattended run in a child process that kills itself with SIGKILL at step `kill_at`.
// Returns the label of the step it died at, or "end" when the run ended before that step.
struct Kill {
  std::string label;
  int steps = 0;  // when the run ended by itself: how many steps it took
};

Kill run_killed_at(testing::CloudWorld& world, int kill_at) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto watch = std::make_shared<StepWatch>([&](int step, const char* label, const StepWatch&) {
      if (step != kill_at) return;
      const std::string line = fmt::format("{}|", label);
      (void)!::write(report[1], line.data(), line.size());
      ::raise(SIGKILL);
    });
    testing::WorldSeams seams;
    seams.http = [&](auto inner) { return std::make_shared<testing::WatchedHttpClient>(inner, watch); };
    seams.file_system = [&](auto inner) { return std::make_shared<testing::WatchedFileSystem>(inner, watch); };
    seams.history = [&](auto inner) { return std::make_shared<testing::WatchedHistory>(inner, watch); };
    world.restart(seams);
    (void)world.run(false);
    const std::string line = fmt::format("end|{}", watch->steps());
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto bar = text.find('|');
  Kill kill{text.substr(0, bar), 0};
  if (kill.label == "end") {
    EXPECT_TRUE(WIFEXITED(status)) << status;
    kill.steps = std::stoi(text.substr(bar + 1));
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  return kill;
}

// What a kill left of the history, read as the next start will read it but without changing it: the
// file deciphers and parses, and the journal beside it reads to its last whole record. Returns the
// keys that the two hold.
std::set<std::string> history_left_by_a_kill(const testing::CloudWorld& world, const std::string& label) {
  const fs::path file = *world.paths().storage_dir() / "RecentDownloadData";
  std::set<std::string> keys;
  std::optional<digest::Sha256> file_digest;
  if (fs::exists(file)) {
    const std::string bytes = testing::read_file(file);
    file_digest = digest::sha256(bytes);
    const auto plain = world.cipher()->decrypt_text(bytes);
    EXPECT_TRUE(plain) << "history after a kill " << label << ": " << (plain ? "" : plain.error());
    if (!plain) return keys;
    const auto history = download_history_from_json(*plain);
    EXPECT_TRUE(history) << "history after a kill " << label;
    if (history) {
      for (const auto& [user, entry] : *history) keys.insert(entry.content_ids.begin(), entry.content_ids.end());
    }
  }
  const fs::path journal = fs::path(file) += ".journal";
  if (fs::exists(journal)) {
    const auto replay = history_journal::read(*world.cipher(), testing::read_file(journal), file_digest);
    EXPECT_TRUE(replay) << "history journal after a kill " << label << ": " << (replay ? "" : replay.error());
    if (replay && replay->extends_history) {
      for (const auto& record : replay->records) keys.insert(record.key);
    }
  }
  return keys;
}

constexpr int kKillShards = 4;

// The sweep is cut into shards (every fourth step each) that ctest runs side by side.
class KillDrillTest : public DrillTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    testing::WorldTest::SetUp();
    // Tokens that stay fresh through the whole sweep: a refresh that a kill interrupts after the
    // service rotated the code is a sign-out, which this drill is not about.
    world_ = std::make_unique<testing::CloudWorld>(moto(), root_, std::chrono::hours(24));
    put_images();
    // A fourth photo, so that several are in flight at once and the sweep passes 100 kills.
    keys_.insert(world_->put({.date = "20240503", .hour = "07", .name = "d.jpg", .body = std::string(90'000, 'd'),
                              .file_name = "d.jpg", .metadata = R"({"captureTime":"2024-05-03T07:00:00Z"})"}));
    expected_.emplace("2024/05/20240503/d.jpg", std::string(90'000, 'd'));
  }
  // Every photo carries its capture time, also when a kill came between its copy and its times.
  // Whole seconds are compared, and the capture times are whole hours: exFAT (10 ms) and FAT (2 s)
  // store them exactly.
  std::vector<std::string> wrong_times() const {
    using namespace std::chrono;
    const std::map<std::string, sys_seconds> capture_times = {
        {"Family/2024/05/20240501/a.jpg", sys_days{2024y / 5 / 1} + 9h},
        {"Trips/2024/05/20240501/a.jpg", sys_days{2024y / 5 / 1} + 9h},
        {"2024/05/20240501/b.jpg", sys_days{2024y / 5 / 1} + 10h},
        {"2024/05/20240502/2024-05-02.jpg", sys_days{2024y / 5 / 2} + 8h},
        {"2024/05/20240503/d.jpg", sys_days{2024y / 5 / 3} + 7h},
    };
    std::vector<std::string> wrong;
    for (const auto& [path, time] : capture_times) {
      struct stat info {};
      const bool read = ::stat((world_->import_folder() / path).c_str(), &info) == 0;
      if (!read || info.st_mtim.tv_sec != time.time_since_epoch().count()) wrong.push_back(path);
    }
    return wrong;
  }
  void forget_everything_downloaded() {
    for (const auto& entry : fs::directory_iterator(world_->import_folder())) fs::remove_all(entry.path());
    const fs::path history = *world_->paths().storage_dir() / "RecentDownloadData";
    fs::remove(history);
    fs::remove(fs::path(history) += ".journal");
  }
  // Kills a run at every kKillShards-th step from `first_step` on and runs it again each time.
  void sweep_kills(int first_step);
};

void KillDrillTest::sweep_kills(int first_step) {
  int kills = 0;
  int duplicates = 0;
  int temporaries = 0;
  for (int step = first_step;; step += kKillShards) {
    forget_everything_downloaded();
    const Kill kill = run_killed_at(*world_, step);
    if (kill.label == "end") {
      // The run ended before this step: the sweep is complete. Its files are whole.
      EXPECT_EQ(inspect(world_->imported_files(), expected_).faults, std::vector<std::string>{});
      EXPECT_GT(kill.steps, 10);
      break;
    }
    ++kills;
    // Whatever the kill left, nothing under a final name is partial.
    for (const auto& [path, bytes] : world_->imported_files()) {
      if (fs::path(path).filename().string().starts_with(".__vo_copy_")) continue;
      const auto want = expected_.find(path);
      EXPECT_TRUE(want != expected_.end() && want->second == bytes)
          << "after a kill " << kill.label << " (step " << step << "): " << path;
    }

    const std::set<std::string> recorded =
        history_left_by_a_kill(*world_, fmt::format("{} (step {})", kill.label, step));
    EXPECT_TRUE(std::includes(keys_.begin(), keys_.end(), recorded.begin(), recorded.end()));

    world_->restart();
    ASSERT_TRUE(world_->run(false));
    // The complete run leaves exactly the expected photos: no numbered twin (a photo whose bytes
    // already lie under its name counts as published there), no temporary, times right.
    const Inspection after = inspect(world_->imported_files(), expected_);
    const std::string context = fmt::format("killed {} (step {})", kill.label, step);
    EXPECT_EQ(after.faults, std::vector<std::string>{}) << context;
    EXPECT_EQ(after.duplicates, 0) << context;
    EXPECT_EQ(after.temporaries, 0) << context;
    EXPECT_EQ(wrong_times(), std::vector<std::string>{}) << context;
    EXPECT_EQ(world_->history_keys(), keys_) << context;
    duplicates += after.duplicates;
    temporaries += after.temporaries;
  }
  EXPECT_GT(kills, 20);
  std::cout << "[ DRILL    ] " << kills << " kills, " << duplicates << " numbered twins, " << temporaries
            << " hidden copy temporaries left behind\n";
}

TEST_P(KillDrillTest, ARunKilledAtAnyStepAndRunAgainLosesAndCorruptsNothing) { sweep_kills(GetParam()); }

std::string shard_name(const ::testing::TestParamInfo<int>& info) {
  return fmt::format("Shard{}Of{}", info.param, kKillShards);
}

INSTANTIATE_TEST_SUITE_P(Steps, KillDrillTest, ::testing::Range(1, kKillShards + 1), shard_name);

std::string errno_name(const std::error_code& error) {
  if (!error) return "nothing refused";
  const char* name = ::strerrorname_np(error.value());
  return name ? name : error.message();
}

// The same drill with the import folder on an exFAT drive (through FUSE), which has no unnamed
// files and no hard links: photos wait as hidden temporaries and are renamed into place.
class ExfatKillDrillTest : public KillDrillTest {
 protected:
  void SetUp() override {
    KillDrillTest::SetUp();
    if (auto cannot = testing::ExfatVolume::why_this_machine_cannot()) {
      GTEST_SKIP() << "no exFAT drive can be mounted here: " << *cannot;
    }
    // Room for the photos beside the 100 MiB that a run keeps free (a sparse image).
    volume_.emplace(root_ / "exfat.img", world_->import_folder(), 256ull << 20);
    ASSERT_EQ(volume_->error(), std::nullopt);
    expect_links_refused();
  }
  void TearDown() override {
    volume_.reset();
    KillDrillTest::TearDown();
  }
  // The drive answers as exFAT drives do, so that the drill takes the fallbacks.
  void expect_links_refused() const {
    const platform::FileNamingCalls calls;
    const fs::path folder = world_->import_folder();
    const auto unnamed = calls.open_unnamed(folder, 0600);
    testing::write_file(folder / "probe", "x");
    const std::error_code linked = calls.link(folder / "probe", folder / "probe-link");
    const std::error_code renamed = calls.rename_no_replace(folder / "probe", folder / "probe-renamed");
    fs::remove(folder / "probe");
    std::cout << "[ EXFAT    ] O_TMPFILE: " << (unnamed ? "made" : errno_name(unnamed.error()))
              << ", link: " << errno_name(linked) << ", RENAME_NOREPLACE: " << errno_name(renamed) << "\n";
    EXPECT_FALSE(unnamed);
    EXPECT_TRUE(linked);
    EXPECT_TRUE(fs::is_empty(folder));
  }

  std::optional<testing::ExfatVolume> volume_;
};

TEST_P(ExfatKillDrillTest, ARunKilledAtAnyStepOntoAnExfatDriveAndRunAgainLosesAndCorruptsNothing) {
  sweep_kills(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Steps, ExfatKillDrillTest, ::testing::Range(1, kKillShards + 1), shard_name);

// ---- a full disk

class DiskFullTest : public DrillTest {
 protected:
  // Runs once with the file system of the world replaced by a watched one that `adjust` sets up
  // (and the other seams as given).
  TextResult<void> run_with(const std::function<void(testing::WatchedFileSystem&)>& adjust,
                            testing::WorldSeams seams = {}) {
    seams.file_system = [&](auto inner) {
      auto watched = std::make_shared<testing::WatchedFileSystem>(inner, std::make_shared<StepWatch>());
      adjust(*watched);
      return watched;
    };
    world_->restart(seams);
    return world_->run(true);
  }
  void expect_disk_full_and_nothing_partial() {
    EXPECT_EQ(last_message().code, MessageCode::ErrDiskFull);
    EXPECT_EQ(last_message().place, MessagePlace::Dialog);
    const auto calls = world_->shell().calls();
    EXPECT_NE(std::ranges::find(calls, "update_tray_icon_and_tooltip alert Insufficient disk space on the computer."),
              calls.end());
    const Inspection found = inspect(world_->imported_files(), {});
    for (const auto& fault : found.faults) {
      const std::string path = fault.substr(std::string("unexpected file ").size());
      EXPECT_EQ(world_->imported_files().at(path), expected_.at(path)) << "partial file " << path;
    }
    EXPECT_EQ(found.temporaries, 0);
  }
  // Once there is room again, the next run brings everything.
  void expect_next_run_completes() {
    world_->restart();
    ASSERT_TRUE(world_->run(true));
    EXPECT_EQ(inspect(world_->imported_files(), expected_).faults, std::vector<std::string>{});
    EXPECT_EQ(world_->history_keys(), keys_);
  }
};

TEST_F(DiskFullTest, ACopyThatMeetsAFullDiskEndsTheRunWithTheDiskFullMessage) {
  // The third copy (the second image) finds the disk full although the check before it passed.
  ASSERT_TRUE(run_with([](testing::WatchedFileSystem& files) { files.fail_copies_from = 3; }));
  expect_disk_full_and_nothing_partial();
  EXPECT_EQ(world_->imported_files().size(), 2u) << "the first image's two copies stay";
  EXPECT_EQ(world_->history_keys().size(), 1u) << "the image that met the full disk is not recorded";
  expect_next_run_completes();
}

// A real small file system: the space check is told there is room, then the bytes do not fit.
// Needs the right to mount (in a mount namespace of this process's own where it can have one).
class SmallFileSystem {
 public:
  SmallFileSystem(fs::path at, std::size_t bytes) : at_(std::move(at)) {
    fs::create_directories(at_);
    const std::string options = fmt::format("size={}", bytes);
    if (::mount("tarvo-drill", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (!error_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  fs::path at_;
  std::optional<std::string> error_;
};

struct FullVolume {
  std::string name;
  bool import_folder;  // else the temporary download folder
};

void PrintTo(const FullVolume& volume, std::ostream* out) { *out << volume.name; }

class RealDiskFullTest : public DiskFullTest, public ::testing::WithParamInterface<FullVolume> {};

TEST_P(RealDiskFullTest, TheDiskFullMessageAndNoPartialFile) {
  if (auto isolated = testing::make_mounts_private(); !isolated) {
    GTEST_SKIP() << "this machine does not let the test mount a small file system (" << isolated.error()
                 << "); the injected failure above covers the copy";
  }
  // Room for the first image's first copy (200 kB) but not its second; the temporary folder holds
  // no image at all, and photos never pass through it.
  const bool import_folder = GetParam().import_folder;
  const fs::path volume = import_folder ? world_->import_folder() : world_->temp_root();
  std::optional<SmallFileSystem> small(std::in_place, volume, import_folder ? 300'000 : 64'000);
  if (small->error()) GTEST_SKIP() << *small->error();

  // One photo at a time, so that the first image's copies are what meets the full disk.
  testing::WorldSeams one_at_a_time;
  one_at_a_time.photos_in_flight = 1;
  ASSERT_TRUE(run_with([](testing::WatchedFileSystem& files) { files.reported_space = 1ull << 40; }, one_at_a_time));
  if (!import_folder) {
    EXPECT_EQ(inspect(world_->imported_files(), expected_).faults, std::vector<std::string>{});
    EXPECT_EQ(world_->history_keys(), keys_);
    return;
  }
  expect_disk_full_and_nothing_partial();
  EXPECT_EQ(world_->history_keys().size(), 0u);
  EXPECT_EQ(world_->imported_files().size(), 1u) << "the copy that fitted stays";
  small.reset();
  expect_next_run_completes();
}

INSTANTIATE_TEST_SUITE_P(Volumes, RealDiskFullTest,
                         ::testing::Values(FullVolume{"ImportFolder", true}, FullVolume{"TemporaryFolder", false}),
                         [](const ::testing::TestParamInfo<FullVolume>& info) { return info.param.name; });

// ---- broken servers

struct BrokenServer {
  std::string name;
  testing::FaultyS3Front::Fault fault = testing::FaultyS3Front::Fault::None;
  bool fail_listings = false;
  std::string service_path = {};  // a service call that fails ("" none)
  int service_status = 0;
  MessageCode message = MessageCode::ErrUnexpected;
};

void PrintTo(const BrokenServer& broken, std::ostream* out) { *out << broken.name; }

class BrokenServerTest : public DrillTest, public ::testing::WithParamInterface<BrokenServer> {};

// Every failure ends the run with a message, in bounded time (a stall meets the short stall
// limit), leaves only whole files and records exactly the images that were stored.
TEST_P(BrokenServerTest, EndsTheRunWithAMessageAndNeverHangs) {
  const BrokenServer& broken = GetParam();
  // The first object download passes, so the run has stored something when the trouble starts.
  testing::FaultyS3Front front(moto(), broken.fault, 1, broken.fail_listings);
  if (!broken.service_path.empty()) world_->service().fail_with(broken.service_path, broken.service_status);
  testing::WorldSeams seams;
  seams.curl.stall_timeout = 1s;
  seams.s3_endpoint = front.endpoint();
  world_->restart(seams);

  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(last_message().code, broken.message) << message_debug_text(last_message());
  const Inspection found = inspect(world_->imported_files(), {});
  EXPECT_EQ(found.temporaries, 0);
  std::set<std::string> stored_names;
  for (const auto& fault : found.faults) {
    const std::string path = fault.substr(std::string("unexpected file ").size());
    EXPECT_EQ(world_->imported_files().at(path), expected_.at(path)) << "partial file " << path;
  }
  // An image is recorded exactly when all its copies are in place.
  const auto files = world_->imported_files();
  const std::size_t recorded = world_->history_keys().size();
  const std::size_t complete_images = (files.contains("Family/2024/05/20240501/a.jpg") &&
                                       files.contains("Trips/2024/05/20240501/a.jpg")) +
                                      files.contains("2024/05/20240501/b.jpg") +
                                      files.contains("2024/05/20240502/2024-05-02.jpg");
  EXPECT_EQ(recorded, complete_images);

  // Once the servers behave again, the next run brings everything.
  world_->service().fail_with(broken.service_path, 0);
  world_->restart();
  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(inspect(world_->imported_files(), expected_).faults, std::vector<std::string>{});
  EXPECT_EQ(world_->history_keys(), keys_);
}

using Fault = testing::FaultyS3Front::Fault;
INSTANTIATE_TEST_SUITE_P(
    Servers, BrokenServerTest,
    ::testing::Values(
        BrokenServer{.name = "DownloadStorm", .fault = Fault::Storm, .message = MessageCode::ErrRetry},
        BrokenServer{.name = "TruncatedBodies", .fault = Fault::Truncate, .message = MessageCode::ErrCommunication},
        BrokenServer{.name = "StalledBodies", .fault = Fault::Stall, .message = MessageCode::ErrCommunication},
        BrokenServer{.name = "ListingStorm", .fail_listings = true, .message = MessageCode::ErrRetry},
        BrokenServer{.name = "StorageLocationStorm", .service_path = "/getBucketInfo", .service_status = 503,
                     .message = MessageCode::ErrServer},
        BrokenServer{.name = "GlobalSettingsStall", .service_path = "/conf/settings.json",
                     .service_status = testing::FakeService::kStall, .message = MessageCode::ErrCommunication},
        BrokenServer{.name = "CompletionNoticeStorm", .service_path = "/vo/downloadCompletionNotice",
                     .service_status = 500, .message = MessageCode::DownloadComplete}),
    [](const ::testing::TestParamInfo<BrokenServer>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo
