// Runs with several photos in flight: fetched side by side, committed in listing order, a stop that
// aborts every transfer, and photos that the pass goes on without.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "support/download_fakes.hpp"
#include "support/thread_gate.hpp"
#include "usecase/download_usecase.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::DownloadWorld;
using testing::listed_image;

// Bounds the waits for the run's workers: only a hang ever reaches it.
constexpr auto kPatience = 20s;

std::string name_of(int number) { return fmt::format("P{:02}.JPG", number); }
std::string key_of(int number) {
  return fmt::format("images/original/user-1/CAM/20240101/{:02}/{}", number - 1, name_of(number));
}

class DownloadPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.photos_in_flight = 4;
    world_.storage->devices = std::vector<std::string>{"CAM"};
  }
  // Photos 1..count, photo n in hour n - 1 of one day: listing order is number order.
  void list_photos(int count) {
    for (int number = 1; number <= count; ++number) {
      world_.storage->objects["CAM"].push_back(
          listed_image("CAM", "20240101", fmt::format("{:02}", number - 1), name_of(number)));
    }
  }
  std::vector<std::string> keys(std::initializer_list<int> numbers) const {
    std::vector<std::string> out;
    for (const int number : numbers) out.push_back(key_of(number));
    return out;
  }
  std::vector<std::string> keys_from_to(int first, int last, std::optional<int> except = std::nullopt) const {
    std::vector<std::string> out;
    for (int number = first; number <= last; ++number) {
      if (number != except) out.push_back(key_of(number));
    }
    return out;
  }
  // The files in the import folder and below, by path.
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const auto& [path, size] : *world_.disk) {
      if (path.string().starts_with("/photos/")) out.push_back(path.string());
    }
    return out;
  }
  // The order in which copies were placed.
  std::vector<std::string> copy_order() const {
    std::vector<std::string> out;
    for (const std::string& call : world_.files->calls) {
      if (call.starts_with("copy_file ")) out.push_back(call.substr(10));
    }
    return out;
  }
  bool temp_files_left() const {
    return std::ranges::any_of(*world_.disk, [](const auto& file) { return file.first.string().starts_with("/tmp/"); });
  }
  std::string last_date_time() const { return world_.history->users.at(testing::kUserId).last_date_time; }

  DownloadWorld world_;
};

TEST_F(DownloadPipelineTest, ASlowFirstPhotoAndFastLaterOnesLandInListingOrder) {
  list_photos(6);
  // Counts the downloads that have begun; never holds one.
  testing::ThreadGate gate;
  gate.open();
  bool others_began_meanwhile = false;
  world_.storage->on_download = [&](const ImageObject& image, const StopToken*) {
    gate.pass();
    // The first photo's body arrives only once three later photos are being fetched.
    if (image.key == key_of(1)) others_began_meanwhile = gate.wait_for_arrivals(4);
  };
  ASSERT_TRUE(world_.usecase()->run_download(true));
  EXPECT_TRUE(others_began_meanwhile);
  EXPECT_EQ(world_.history->recorded, keys_from_to(1, 6));
  std::vector<std::string> expected_copies;
  for (int number = 1; number <= 6; ++number) expected_copies.push_back("/photos/" + name_of(number));
  EXPECT_EQ(copy_order(), expected_copies);
  EXPECT_FALSE(temp_files_left());
  ASSERT_EQ(world_.report->reports.size(), 1u);
  EXPECT_EQ(world_.report->reports[0].count, 6u);
}

// Photos that are ready together are committed together: every folder that received one is
// flushed once, after the photos are in place, and their records reach the history in one call.
TEST_F(DownloadPipelineTest, PhotosReadyTogetherShareOneFlushPerFolderAndOneHistoryWrite) {
  list_photos(6);
  FolderSetting& folder = *world_.settings->folder_setting;
  folder.create_rule_subfolders = true;
  world_.storage->metadata[key_of(2)].matched_rules = std::vector<std::string>{"A"};
  world_.storage->metadata[key_of(3)].matched_rules = std::vector<std::string>{"A", "B"};
  const std::map<std::string, std::set<std::filesystem::path>> folders_of = {
      {key_of(1), {"/photos"}}, {key_of(2), {"/photos/A"}}, {key_of(3), {"/photos/A", "/photos/B"}},
      {key_of(4), {"/photos"}}, {key_of(5), {"/photos"}},   {key_of(6), {"/photos"}}};
  // The first photo's transfer ends only once the five others are being sealed: they are ready
  // long before it.
  testing::ThreadGate sealed;
  sealed.open();
  bool others_sealed = false;
  world_.files->on_seal = [&](const ImageObject&) { sealed.pass(); };
  world_.storage->on_download = [&](const ImageObject& image, const StopToken*) {
    if (image.key == key_of(1)) others_sealed = sealed.wait_for_arrivals(5);
  };
  ASSERT_TRUE(world_.usecase()->run_download(true));
  EXPECT_TRUE(others_sealed);
  EXPECT_EQ(world_.history->recorded, keys_from_to(1, 6));
  EXPECT_EQ(published().size(), 7u);
  // However the photos fell into batches, each batch flushed each of its folders once.
  const auto& batches = world_.history->batches;
  EXPECT_LT(batches.size(), 6u);
  std::vector<std::filesystem::path> expected_flushes;
  for (const std::vector<std::string>& batch : batches) {
    std::set<std::filesystem::path> folders;
    for (const std::string& key : batch) folders.insert(folders_of.at(key).begin(), folders_of.at(key).end());
    expected_flushes.insert(expected_flushes.end(), folders.begin(), folders.end());
  }
  EXPECT_EQ(world_.files->synced_folders, expected_flushes);
}

TEST_F(DownloadPipelineTest, ARunWideFailureInPhotoThreeOfTenPublishesPhotosOneAndTwoOnly) {
  list_photos(10);
  world_.storage->download_errors.emplace(key_of(3), ErrorKind::ErrCommunication);
  ASSERT_TRUE(world_.usecase()->run_download(true));
  EXPECT_EQ(published(), (std::vector<std::string>{"/photos/P01.JPG", "/photos/P02.JPG"}));
  EXPECT_EQ(world_.history->recorded, keys({1, 2}));
  EXPECT_FALSE(temp_files_left());
  EXPECT_EQ(world_.runtime->events().end()[-2], "show ERR_COMMUNICATION Dialog");
  ASSERT_EQ(world_.report->reports.size(), 1u);
  EXPECT_EQ(world_.report->reports[0].count, 2u);
}

TEST_F(DownloadPipelineTest, AStopAbortsEveryTransferInFlightAndPublishesNoneOfThem) {
  list_photos(8);
  // Counts the downloads that have begun; never holds one.
  testing::ThreadGate gate;
  gate.open();
  std::atomic<int> aborted{0};
  world_.storage->on_download = [&](const ImageObject&, const StopToken* stop) {
    gate.pass();
    // A transfer that only its stop signal ends.
    if (stop && !SystemSleeper().sleep_for(kPatience, stop)) ++aborted;
  };
  const auto usecase = world_.usecase();
  std::thread stopper([&] {
    if (gate.wait_for_arrivals(4)) usecase->stop_periodic_monitoring();
  });
  ASSERT_TRUE(usecase->run_download(true));
  stopper.join();
  EXPECT_EQ(aborted.load(), 4);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(world_.history->recorded.empty());
  EXPECT_FALSE(temp_files_left());
  EXPECT_TRUE(world_.runtime->messages().empty());
  EXPECT_FALSE(usecase->is_running());
}

TEST_F(DownloadPipelineTest, ARunWideFailureAbortsThePhotosInFlightAndPublishesNoneOfThem) {
  list_photos(8);
  world_.storage->download_errors.emplace(key_of(1), ErrorKind::ErrDiskFull);
  // Counts the downloads that have begun; never holds one.
  testing::ThreadGate gate;
  gate.open();
  std::atomic<int> began{0};
  std::atomic<int> aborted{0};
  world_.storage->on_download = [&](const ImageObject& image, const StopToken* stop) {
    gate.pass();
    ++began;
    // The first photo fails once three later ones are being fetched, each a transfer that only its
    // stop signal ends.
    if (image.key == key_of(1)) {
      (void)gate.wait_for_arrivals(4);
    } else if (stop && !SystemSleeper().sleep_for(kPatience, stop)) {
      ++aborted;
    }
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(world_.usecase()->run_download(true));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Every later transfer that began (a fifth may start as the first photo is taken) was aborted.
  EXPECT_GE(aborted.load(), 3);
  EXPECT_EQ(aborted.load(), began.load() - 1);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(world_.history->recorded.empty());
  EXPECT_FALSE(temp_files_left());
  EXPECT_EQ(world_.runtime->events().end()[-2], "show ERR_DISK_FULL Dialog");
  std::cout << "[ TIMING   ] a failure with three transfers in flight ended the run in " << took.count() << " ms\n";
}

TEST_F(DownloadPipelineTest, APhotoTheServiceRefusesIsSkippedAndLandsInALaterRunOnceServed) {
  list_photos(20);
  world_.storage->object_only_errors.emplace(key_of(5), ErrorKind::ErrLinkInvalid);
  ASSERT_TRUE(world_.usecase()->run_download(false));
  EXPECT_EQ(world_.history->recorded, keys_from_to(1, 20, 5));
  EXPECT_EQ(published().size(), 19u);
  // Later passes of the run leave it out; the history's date and hour stays at its own, so that
  // later runs list it again.
  EXPECT_EQ(std::ranges::count(world_.storage->calls, "download_object bucket-original " + key_of(5)), 1);
  EXPECT_EQ(last_date_time(), "20240101/04");
  // A failed import is told once, at the end, in place of the completion.
  ASSERT_EQ(world_.runtime->messages().size(), 1u);
  EXPECT_EQ(world_.runtime->events().end()[-2], "show ERR_DOWNLOAD Notification");

  world_.storage->object_only_errors.clear();
  ASSERT_TRUE(world_.usecase()->run_download(false));
  EXPECT_EQ(world_.history->recorded.back(), key_of(5));
  EXPECT_EQ(last_date_time(), "20240101/04");
  EXPECT_EQ(published().size(), 20u);
  EXPECT_EQ(world_.runtime->events().end()[-2], "show DOWNLOAD_COMPLETE Notification");
}

TEST_F(DownloadPipelineTest, APhotoWhoseNameCannotBeMadeIsSkippedAndTheOthersLand) {
  list_photos(4);
  FolderSetting& folder = *world_.settings->folder_setting;
  folder.create_rule_subfolders = true;
  world_.storage->metadata[key_of(2)].matched_rules = std::vector<std::string>{"Full"};
  world_.files->names_taken_in = {"/photos/Full"};
  ASSERT_TRUE(world_.usecase()->run_download(false));
  EXPECT_EQ(world_.history->recorded, keys({1, 3, 4}));
  EXPECT_EQ(published().size(), 3u);
  EXPECT_EQ(last_date_time(), "20240101/01");  // listed again by later runs
  EXPECT_EQ(world_.runtime->events().end()[-2], "show ERR_DOWNLOAD Notification");
}

TEST_F(DownloadPipelineTest, ASkippedPhotosMessageYieldsToALaterRunWideFailure) {
  list_photos(6);
  world_.storage->object_only_errors.emplace(key_of(2), AppError(ErrorKind::WarningHttpNotFound));
  world_.storage->download_errors.emplace(key_of(4), ErrorKind::ErrOffline);
  ASSERT_TRUE(world_.usecase()->run_download(true));
  EXPECT_EQ(world_.history->recorded, keys({1, 3}));
  EXPECT_EQ(world_.history->limits, (std::vector<std::string>{"", "20240101/01"}));
  EXPECT_EQ(world_.runtime->messages().size(), 1u);
  EXPECT_EQ(world_.runtime->events().end()[-2], "show ERR_OFFLINE Dialog");
}

TEST_F(DownloadPipelineTest, ARuleNameWithATrailingSeparatorLandsInItsFolder) {
  list_photos(1);
  FolderSetting& folder = *world_.settings->folder_setting;
  folder.create_rule_subfolders = true;
  folder.subfolder_type = SubfolderType::YYYYMMDD;
  world_.storage->metadata[key_of(1)].matched_rules = std::vector<std::string>{"Kids/"};
  ASSERT_TRUE(world_.usecase()->run_download(true));
  EXPECT_EQ(published(), std::vector<std::string>{"/photos/Kids/20240401/P01.JPG"});
  EXPECT_EQ(world_.history->recorded, keys({1}));
}

}  // namespace
}  // namespace tarvo
