// Whole runs over recording fakes: the guards, the passes, the per-image chain and the message at
// the end.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/download_fakes.hpp"
#include "usecase/download_usecase.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using testing::DownloadWorld;
using testing::listed_image;

// The key of the image that add_image("IMG.JPG") lists: camera CAM, day 20240101, hour 01. Tests
// use it to plant sizes, metadata and errors, so it must stay in step with the arguments given to
// listed_image.
constexpr const char* kKey = "images/original/user-1/CAM/20240101/01/IMG.JPG";

// The events that close a run past its start. "ERR_SERVER Dialog" gives "animation_stop", "tooltip
// ERR_SERVER", "show ERR_SERVER Dialog", "finished"; without a message the tooltip is "none" and
// nothing is shown.
std::vector<std::string> run_end(std::optional<std::string> shown) {
  std::vector<std::string> end{"animation_stop"};
  if (shown) {
    // The tooltip takes only the message's name, the part before the space; the kind of display
    // after it belongs to the "show" event.
    end.push_back("tooltip " + shown->substr(0, shown->find(' ')));
    end.push_back("show " + *shown);
  } else {
    end.push_back("tooltip none");
  }
  end.push_back("finished");
  return end;
}

// The camera with IMG.JPG and then NEXT.JPG.
void list_two_images(DownloadWorld& world) {
  // Both images share one hour, so their order in the list is what makes IMG.JPG the first to be
  // handled.
  world.storage->devices = std::vector<std::string>{"CAM"};
  world.storage->objects["CAM"] = {listed_image("CAM", "20240101", "01", "IMG.JPG"),
                                   listed_image("CAM", "20240101", "01", "NEXT.JPG")};
}

// Holds one world with a single camera for tests that make one run or a few. Table tests build a
// DownloadWorld for each row instead, because the history, disk and event lists grow with each
// run.
class DownloadRunTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.storage->devices = std::vector<std::string>{"CAM"}; }
  // The world gives out the same use case each time; tests rely on this when they take their own
  // pointer and stop or query the run started here.
  TextResult<void> run(bool user_initiated) { return world_.usecase()->run_download(user_initiated); }
  void add_image(const std::string& name, std::uint64_t size = 100) {
    world_.storage->objects["CAM"].push_back(listed_image("CAM", "20240101", "01", name, size));
  }
  // Edits the folder settings in place, so they must still hold a value: call it before a test
  // replaces them with a failure.
  void set_folder(const std::function<void(FolderSetting&)>& change) { change(*world_.settings->folder_setting); }
  // The events after the update check, "started" and the first "animation_start".
  std::vector<std::string> events() const { return world_.runtime->events(); }
  std::vector<milliseconds> attempt_pauses() const {
    std::vector<milliseconds> pauses;
    for (const auto sleep : world_.sleeper->sleeps()) {
      if (sleep == 1s) pauses.push_back(sleep);
    }
    return pauses;
  }
  // The fake disk maps paths to sizes, and whatever is still under /tmp/ after a run is a
  // temporary file that was not removed.
  bool temp_files_left() const {
    return std::ranges::any_of(*world_.disk, [](const auto& file) { return file.first.string().starts_with("/tmp/"); });
  }
  // Empty when the file does not exist, so comparing with 100u checks both that the copy is there
  // and that it is whole.
  std::optional<std::uint64_t> stored_size(const std::string& path) const {
    const auto file = world_.disk->find(path);
    if (file == world_.disk->end()) return std::nullopt;
    return file->second;
  }

  DownloadWorld world_;
};

// ---- guards

TEST_F(DownloadRunTest, ASecondRunWhileOneIsActiveReturnsAndLeavesTheFlagToTheFirst) {
  const auto usecase = world_.usecase();
  // Starts as a failure, so the check below passes only if the nested call really ran and returned
  // success.
  TextResult<void> nested = std::unexpected(std::string("not run"));
  bool running_inside = false;
  // Starts as true for the same reason: only the finished callback can turn it to false.
  bool running_at_menu_rebuild = true;
  // The update check lies inside the run, so this starts a second run while the first holds the
  // flag. The flag is read after the nested call returns, which shows that the refused run did not
  // clear it.
  world_.runtime->during_update_check = [&] {
    nested = usecase->run_download(true);
    running_inside = usecase->is_running();
  };
  world_.runtime->on_finished = [&] { running_at_menu_rebuild = usecase->is_running(); };
  ASSERT_TRUE(run(false));
  EXPECT_TRUE(nested);
  EXPECT_TRUE(running_inside);
  // One check, not two: the nested run returned before reaching its own.
  EXPECT_EQ(world_.runtime->update_checks(), 1);
  // The menu rebuilt at the end shows the finished state.
  EXPECT_FALSE(running_at_menu_rebuild);
  EXPECT_FALSE(usecase->is_running());
}

TEST_F(DownloadRunTest, UpdateCheckOutcomes) {
  struct Row {
    std::string name;
    TextResult<bool> update;
    TextResult<void> restart;
    bool user_initiated;
    std::vector<std::string> events;
    // What run_download itself returns. A failed update check is shown to the user and still
    // counts as success; only a restart that could not be handed over comes back as an error.
    TextResult<void> result;
  };
  // Any failed check is shown as ERR_OFFLINE, whatever its text. Who started the run decides the
  // kind of display: a dialog for the user, a notification when unattended.
  const Row rows[] = {
      {"failed, by the user", std::unexpected(std::string("no network")), {}, true,
       {"update_check", "tooltip ERR_OFFLINE", "show ERR_OFFLINE Dialog"}, {}},
      {"failed, unattended", std::unexpected(std::string("bad signature")), {}, false,
       {"update_check", "tooltip ERR_OFFLINE", "show ERR_OFFLINE Notification"}, {}},
      {"installed", true, {}, true, {"update_check", "schedule_restart"}, {}},
      {"installed, restart not handed over", true, std::unexpected(std::string("event loop gone")), false,
       {"update_check", "schedule_restart"}, std::unexpected(std::string("event loop gone"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    world.runtime->update_result = row.update;
    world.runtime->restart_result = row.restart;
    EXPECT_EQ(world.usecase()->run_download(row.user_initiated), row.result);
    EXPECT_EQ(world.runtime->events(), row.events);
    // Each outcome here ends the run before it touches storage or credentials, and the running
    // flag is cleared on the way out.
    EXPECT_TRUE(world.storage->calls.empty());
    EXPECT_TRUE(world.credentials->calls().empty());
    EXPECT_FALSE(world.usecase()->is_running());
  }
}

TEST_F(DownloadRunTest, AFailedSignInRefreshEndsTheRunBeforeTheMenuIsRebuilt) {
  // Maintenance mode is shown under another name, ERR_RETRY. Since "started" was never sent, no
  // "finished" has to balance it.
  world_.credentials->refresh_if_needed_result = fail(ErrorKind::ErrMaintenanceMode);
  ASSERT_TRUE(run(true));
  EXPECT_EQ(events(), (std::vector<std::string>{"update_check", "tooltip ERR_RETRY", "show ERR_RETRY Dialog"}));
}

TEST_F(DownloadRunTest, WithoutAUserIdTheRunFailsShowsNothingAndLeavesTheMenuInTheFinishedState) {
  // Drops the cached user id, which is checked only after the run has announced its start.
  world_.usecase()->reset_cached_values();
  // The rebuild asked for at the start may run while the flag is still set; a second one after
  // the flag is cleared keeps the menu from showing a run that has ended (without sign-out).
  bool running_at_menu_rebuild = true;
  world_.runtime->on_finished = [&] { running_at_menu_rebuild = world_.usecase()->is_running(); };
  // This failure goes back to the caller instead of being shown, so no message event appears
  // below.
  EXPECT_EQ(run(true), std::unexpected(std::string("user_id is not set")));
  EXPECT_EQ(events(), (std::vector<std::string>{"update_check", "started", "finished"}));
  EXPECT_FALSE(running_at_menu_rebuild);
  EXPECT_FALSE(world_.usecase()->is_running());
}

// ---- settings

TEST_F(DownloadRunTest, SettingsFailuresEndTheRunBeforeAnyListingWithTheLastFailuresMessage) {
  struct Row {
    std::string name;
    // The failures can be combined: loading goes on after one fails, and the last failure supplies
    // the message.
    bool global_fails, folder_fails, bucket_fails, user_initiated;
    std::string shown;
  };
  // The kind of display depends on the message here, not on who started the run: the unattended
  // folder failure gets a dialog, and the missing link gets a notification even for the user.
  const Row rows[] = {
      {"folder settings, unattended", false, true, false, false, "ERR_SETTINGS_LOAD Dialog"},
      {"global setting", true, false, false, true, "ERR_SERVER Dialog"},
      {"global setting and storage location", true, false, true, false, "ERR_UNLINK Notification"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    if (row.global_fails) world.storage->global_setting = fail(ErrorKind::ErrServer);
    if (row.folder_fails) world.settings->folder_setting = fail_unexpected("unreadable");
    if (row.bucket_fails) {
      // The stored bucket and the sign-in are both taken away. The resulting ERR_UNLINK replaces
      // the ERR_SERVER of the global setting that failed before it.
      world.settings->bucket_file.reset();
      world.credentials->file.reset();
    }
    ASSERT_TRUE(world.usecase()->run_download(row.user_initiated));
    std::vector<std::string> expected{"update_check", "started"};
    std::ranges::copy(run_end(row.shown), std::back_inserter(expected));
    EXPECT_EQ(world.runtime->events(), expected);
    // Read once in each row, so a failure is not retried and a folder failure does not keep the
    // global setting from being read.
    EXPECT_EQ(std::ranges::count(world.storage->calls, "get_global_setting"), 1);
    EXPECT_TRUE(std::ranges::none_of(world.storage->calls, [](const std::string& call) {
      return call.starts_with("list_");
    }));
  }
}

// ---- passes

TEST_F(DownloadRunTest, AnEmptyFirstPassIsReportedOnlyToTheUser) {
  ASSERT_TRUE(run(true));
  std::vector<std::string> expected{"update_check", "started"};
  std::ranges::copy(run_end("DOWNLOAD_ZERO Dialog"), std::back_inserter(expected));
  EXPECT_EQ(events(), expected);

  DownloadWorld unattended;
  ASSERT_TRUE(unattended.usecase()->run_download(false));
  expected = {"update_check", "started"};
  std::ranges::copy(run_end(std::nullopt), std::back_inserter(expected));
  EXPECT_EQ(unattended.runtime->events(), expected);
  EXPECT_TRUE(unattended.report->reports.empty());
  EXPECT_TRUE(unattended.internal_api->notices.empty());
  // A first pass that finds nothing ends the run at once; the waits between empty passes come only
  // after a pass that brought images.
  EXPECT_TRUE(unattended.sleeper->sleeps().empty());
}

TEST_F(DownloadRunTest, PassesReportTheirRunningTotalWithOneStartTimeUntilThreeEmptyPassesInARow) {
  for (int i = 1; i <= 5; ++i) add_image("IMG_" + std::to_string(i) + ".JPG");
  int passes = 0;
  // Each pass lists the devices once, so this counts passes. The two late images appear as the
  // second pass begins, after the first has placed its five.
  world_.storage->on_list_devices = [&] {
    if (++passes == 2) {
      world_.storage->objects["CAM"].push_back(listed_image("CAM", "20240101", "02", "LATE_1.JPG"));
      world_.storage->objects["CAM"].push_back(listed_image("CAM", "20240101", "02", "LATE_2.JPG"));
    }
  };
  const auto start = world_.clock->now();
  ASSERT_TRUE(run(false));

  // Passes one and two bring 5 and 2 images, and passes three, four and five are empty; the third
  // empty one in a row ends the run.
  EXPECT_EQ(passes, 5);
  // The second report carries the total so far, 5 + 2 = 7, and not the 2 of its own pass. Both
  // carry the time the run started.
  const std::vector<testing::FakeCloudReport::Report> reports{{testing::kIdToken, start, 5, false},
                                                              {testing::kIdToken, start, 7, false}};
  EXPECT_EQ(world_.report->reports, reports);
  // One notice for each pass that brought images; the empty passes send none.
  EXPECT_EQ(world_.internal_api->notices, std::vector<std::string>(2, "ap-northeast-1 id-token-1"));
  // A wait follows the first and the second empty pass. The third ends the run, so there is no
  // wait after it.
  EXPECT_EQ(world_.sleeper->sleeps(), (std::vector<milliseconds>{60s, 60s}));
  EXPECT_EQ(world_.history->recorded.size(), 7u);
  // Each pass that recorded images ends with the history file brought up to date.
  EXPECT_EQ(world_.history->compactions, 2);
  // The animation starts in the two passes with images and is stopped once, at the end of the run.
  std::vector<std::string> expected{"update_check", "started", "animation_start", "animation_start"};
  std::ranges::copy(run_end("DOWNLOAD_COMPLETE Notification"), std::back_inserter(expected));
  EXPECT_EQ(events(), expected);
}

// ---- one image

TEST_F(DownloadRunTest, SizeCheckTable) {
  struct Row {
    std::string name;
    // Sizes of the file written by successive downloads, against a listed size of 100. When the
    // list runs out the fake delivers the listed size, so {90} means 90 first and then 100.
    std::deque<std::uint64_t> delivered;
    // How many times reading the downloaded file's size fails before it works.
    int stat_failures;
    std::optional<AppError> download_error;
    int downloads;
    std::size_t pauses;
    std::optional<std::uint64_t> stored;  // the size of the stored copy
    std::string shown;
  };
  // An image gets at most three attempts with a pause between them. With {90, 80, 70} all three
  // differ from 100, and the last file is kept at 70 bytes. If the size cannot be read on the
  // third attempt, nothing is stored. An error from the download itself is not retried: one
  // download and no pause.
  const Row rows[] = {
      {"sizes match", {}, 0, std::nullopt, 1, 0, 100, "DOWNLOAD_COMPLETE Notification"},
      {"second attempt matches", {90}, 0, std::nullopt, 2, 1, 100, "DOWNLOAD_COMPLETE Notification"},
      {"third mismatch is taken", {90, 80, 70}, 0, std::nullopt, 3, 2, 70, "DOWNLOAD_COMPLETE Notification"},
      {"size unreadable once", {}, 1, std::nullopt, 2, 1, 100, "DOWNLOAD_COMPLETE Notification"},
      {"size unreadable three times", {}, 3, std::nullopt, 3, 2, std::nullopt, "ERR_DOWNLOAD Dialog"},
      {"download error", {}, 0, AppError(ErrorKind::ErrCommunication), 1, 0, std::nullopt,
       "ERR_COMMUNICATION Dialog"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    world.storage->devices = std::vector<std::string>{"CAM"};
    world.storage->objects["CAM"] = {listed_image("CAM", "20240101", "01", "IMG.JPG", 100)};
    world.storage->delivered_sizes[kKey] = row.delivered;
    world.files->stat_failures = row.stat_failures;
    if (row.download_error) world.storage->download_errors.emplace(kKey, *row.download_error);

    ASSERT_TRUE(world.usecase()->run_download(true));
    EXPECT_EQ(std::ranges::count(world.storage->calls, "download_object bucket-original " + std::string(kKey)),
              row.downloads);
    // Only the one-second pauses belong to the attempts; the longer sleeps are waits after empty
    // passes. The cast matches the signed type that count returns.
    EXPECT_EQ(std::ranges::count(world.sleeper->sleeps(), milliseconds(1s)), static_cast<long>(row.pauses));
    const auto copy = world.disk->find("/photos/IMG.JPG");
    EXPECT_EQ(copy == world.disk->end() ? std::nullopt : std::optional(copy->second), row.stored);
    EXPECT_EQ(world.history->recorded, row.stored ? std::vector<std::string>{kKey} : std::vector<std::string>{});
    // The last event is "finished", so the one before it is the message, if any was shown.
    EXPECT_EQ(world.runtime->events().end()[-2], "show " + row.shown);
    EXPECT_EQ(world.report->reports.size(), row.stored ? 1u : 0u);
  }
}

TEST_F(DownloadRunTest, StoredCopiesCarryTheDownloadedNameAndTheImageTimeAndTheTemporaryFileGoes) {
  add_image("IMG.JPG");
  // The blanks around the folder must be trimmed before use; the checks below expect both the copy
  // and the path check at /photos.
  set_folder([](FolderSetting& folder) { folder.import_folder = " /photos "; });
  // A time before 1970 is negative when counted from the Unix epoch and still has to reach the
  // stored copy unchanged.
  world_.storage->metadata[kKey].capture_time = testing::naive(sys_days{1965y / 7 / 4}, 10h);
  world_.storage->stored_names[kKey] = "旅行.jpg";  // the name the object's metadata gives
  ASSERT_TRUE(run(false));
  EXPECT_EQ(stored_size("/photos/旅行.jpg"), 100u);
  EXPECT_EQ(world_.files->times.at("/photos/旅行.jpg"), testing::naive(sys_days{1965y / 7 / 4}, 10h));
  EXPECT_FALSE(temp_files_left());
  // The folder that receives the copies is the one checked.
  const auto checked = std::ranges::find_if(world_.files->calls, [](const std::string& call) {
    return call.starts_with("verify_download_path");
  });
  // Ends the test if no path check was recorded, since the iterator is dereferenced next.
  ASSERT_NE(checked, world_.files->calls.end());
  EXPECT_EQ(*checked, "verify_download_path /photos");
}

TEST_F(DownloadRunTest, ACopyFailureKeepsEarlierCopiesAndLeavesTheImageUnrecorded) {
  add_image("IMG.JPG");
  add_image("NEXT.JPG");
  set_folder([](FolderSetting& folder) { folder.create_rule_subfolders = true; });
  // Two matched rules mean two copies of one image. A succeeds and B fails, so the image is only
  // half placed.
  world_.storage->metadata[kKey].matched_rules = std::vector<std::string>{"A", "B"};
  world_.files->failing_copy_folders = {"/photos/B"};
  ASSERT_TRUE(run(false));
  EXPECT_EQ(stored_size("/photos/A/IMG.JPG"), 100u);
  EXPECT_EQ(stored_size("/photos/B/IMG.JPG"), std::nullopt);
  EXPECT_FALSE(temp_files_left());
  // An image counts as imported only when all its copies are in place. The copy in A stays on
  // disk, but the image is neither recorded nor reported.
  EXPECT_TRUE(world_.history->recorded.empty());
  EXPECT_TRUE(world_.report->reports.empty());
  // The next image may have been fetched meanwhile, but is never published.
  EXPECT_EQ(stored_size("/photos/NEXT.JPG"), std::nullopt);
  EXPECT_EQ(events().end()[-2], "show ERR_DOWNLOAD Notification");
}

TEST_F(DownloadRunTest, FailuresOfTheImageChainEndTheRunWithTheirMessage) {
  struct Row {
    std::string name;
    std::function<void(DownloadWorld&)> arrange;
    bool user_initiated;
    std::string shown;
  };
  // The rows follow the chain of steps for one image. A full disk gives a notification when
  // unattended and a dialog to the user, while unexpected errors and an unsupported import folder
  // give a dialog even when unattended.
  const Row rows[] = {
      {"refresh before the image",
       [](DownloadWorld& w) {
         // The first two refreshes of the run succeed without a new token; the third, made before
         // the image, is the one that fails.
         w.credentials->refresh_if_needed_script = {std::nullopt, std::nullopt, fail(ErrorKind::ErrOffline)};
       },
       false, "ERR_OFFLINE Notification"},
      {"variant check",
       [](DownloadWorld& w) {
         // The variant is looked up only with this setting on, so the planted head error would
         // otherwise not be met.
         w.settings->folder_setting->download_with_metadata = true;
         w.storage->head_error = AppError(ErrorKind::ErrCertificate);
       },
       true, "ERR_CERTIFICATE Dialog"},
      {"metadata", [](DownloadWorld& w) { w.storage->metadata_error = AppError(ErrorKind::ErrServer); }, false,
       "ERR_SERVER Notification"},
      {"import folder", [](DownloadWorld& w) { w.files->verify_result = fail(ErrorKind::TransFolderNotSupport); },
       false, "TRANS_FOLDER_NOT_SUPPORT Dialog"},
      {"disk full, unattended", [](DownloadWorld& w) { w.files->disk_space_result = fail(ErrorKind::ErrDiskFull); },
       false, "ERR_DISK_FULL Notification"},
      {"disk full, by the user", [](DownloadWorld& w) { w.files->disk_space_result = fail(ErrorKind::ErrDiskFull); },
       true, "ERR_DISK_FULL Dialog"},
      {"destination folder (skips the photo alone)",
       [](DownloadWorld& w) {
         w.settings->folder_setting->subfolder_type = SubfolderType::YYYYMMDD;
         // The date folder is 20240401 although the key says 20240101: it is not taken from the
         // listed key.
         w.files->failing_relative_folders = {"20240401"};
       },
       false, "ERR_DOWNLOAD Notification"},
      {"temporary folder", [](DownloadWorld& w) { w.files->temp_dir_error = AppError::unexpected("planted"); },
       false, "ERR_UNEXPECTED Dialog"},
      {"file in the import folder", [](DownloadWorld& w) { w.files->stage_error = AppError::unexpected("planted"); },
       false, "ERR_UNEXPECTED Dialog"},
      {"file times", [](DownloadWorld& w) { w.files->timestamp_error = AppError::unexpected("EPERM"); }, false,
       "ERR_UNEXPECTED Dialog"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    world.storage->devices = std::vector<std::string>{"CAM"};
    world.storage->objects["CAM"] = {listed_image("CAM", "20240101", "01", "IMG.JPG")};
    row.arrange(world);
    // The run still returns success; a failure in the chain is told through the message, not
    // through the result.
    ASSERT_TRUE(world.usecase()->run_download(row.user_initiated));
    EXPECT_EQ(world.runtime->events().end()[-2], "show " + row.shown);
    EXPECT_TRUE(world.history->recorded.empty());
    EXPECT_TRUE(world.report->reports.empty());
  }
}

TEST_F(DownloadRunTest, TheVariantIsDownloadedButTheListedKeyRecorded) {
  add_image("IMG.JPG");
  set_folder([](FolderSetting& folder) {
    folder.download_with_metadata = true;
    folder.create_rule_subfolders = true;
  });
  // The listed key with "original" replaced by "expand_original"; the rest of the path is the
  // same.
  const std::string variant_key = "images/expand_original/user-1/CAM/20240101/01/IMG.JPG";
  // The variant's size differs from the listed 100, so the stored size below shows which of the
  // two files was fetched.
  world_.storage->heads[variant_key] = 300;
  world_.storage->metadata[kKey].matched_rules = std::vector<std::string>{"A"};
  ASSERT_TRUE(run(false));
  // The metadata document's keys are the listed image's, so it is read beside the variant's transfer.
  EXPECT_NE(std::ranges::find(world_.storage->calls, "retrieve_exif_metadata bucket-exif " + std::string(kKey)),
            world_.storage->calls.end());
  // The variant comes from its own bucket, while the metadata was asked for under the listed key.
  EXPECT_NE(std::ranges::find(world_.storage->calls, "download_object bucket-expand " + variant_key),
            world_.storage->calls.end());
  EXPECT_EQ(stored_size("/photos/A/IMG.JPG"), 300u);  // the variant, sorted by the listed image's metadata
  // The history must hold the listed key, since that is the one later listings return; recording
  // the variant's key would leave the image looking new.
  EXPECT_EQ(world_.history->recorded, std::vector<std::string>{kKey});
  EXPECT_TRUE(world_.report->reports.front().download_with_metadata);
}

// ---- cancel

TEST_F(DownloadRunTest, ACancelDuringADownloadAbortsItPublishesNothingAndEndsWithoutAMessage) {
  add_image("IMG.JPG");
  add_image("NEXT.JPG");
  const auto usecase = world_.usecase();
  // The stop arrives in the middle of a transfer. The same call that stops monitoring also cancels
  // a run the user started.
  world_.storage->on_download = [&](const ImageObject&, const StopToken*) { usecase->stop_periodic_monitoring(); };
  ASSERT_TRUE(run(true));
  EXPECT_TRUE(world_.history->recorded.empty());
  EXPECT_TRUE(world_.report->reports.empty());
  EXPECT_FALSE(stored_size("/photos/IMG.JPG"));
  EXPECT_FALSE(temp_files_left());
  // The cancel brings an "animation_stop" of its own, before the one that opens the common end of
  // a run.
  std::vector<std::string> expected{"update_check", "started", "animation_start", "animation_stop"};
  std::ranges::copy(run_end(std::nullopt), std::back_inserter(expected));
  EXPECT_EQ(events(), expected);
}

TEST_F(DownloadRunTest, AStopEndsEveryWaitAndRequestOfTheRunAndTakesTheCancelPath) {
  struct Row {
    std::string name;
    std::function<void(DownloadWorld&)> arrange;
    // How many images are in the history at the end: 1 only where the stop comes after the image
    // was already placed.
    std::size_t recorded;
  };
  // Stops the run from inside its first sleep, whichever wait that is. The hook keeps a plain
  // pointer, which works because the world itself holds the use case.
  const auto stop_in_sleep = [](DownloadWorld& w) {
    w.sleeper->on_sleep([usecase = w.usecase().get()] { usecase->stop_periodic_monitoring(); });
  };
  const Row rows[] = {
      {"pause between attempts",
       [&](DownloadWorld& w) {
         // 90 bytes against the listed 100 is a mismatch, so the run pauses before the second
         // attempt, and the stop arrives in that pause.
         w.storage->delivered_sizes[kKey] = {90};
         stop_in_sleep(w);
       },
       0},
      {"variant wait",
       [&](DownloadWorld& w) {
         w.settings->folder_setting->download_with_metadata = true;
         // Sets the clock to 01:30 on 2024-01-01, within the image's own day and hour,
         // 20240101/01, so that the run waits for the variant.
         w.clock->set(sys_days{2024y / 1 / 1} + 90min);
         stop_in_sleep(w);
       },
       0},
      {"metadata wait",
       [](DownloadWorld& w) {
         // The stop is sent from the metadata request that fails. The run must then end as
         // cancelled and not show the planted error.
         w.storage->metadata_error = AppError(ErrorKind::ErrRetry);
         w.storage->on_metadata = [usecase = w.usecase().get()] { usecase->stop_periodic_monitoring(); };
       },
       0},
      {"wait after an empty pass", stop_in_sleep, 1},
      {"device listing",
       [](DownloadWorld& w) {
         w.storage->on_list_devices = [usecase = w.usecase().get()] { usecase->stop_periodic_monitoring(); };
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    world.storage->devices = std::vector<std::string>{"CAM"};
    world.storage->objects["CAM"] = {listed_image("CAM", "20240101", "01", "IMG.JPG")};
    row.arrange(world);
    ASSERT_TRUE(world.usecase()->run_download(true));
    EXPECT_EQ(world.history->recorded.size(), row.recorded);
    // The stop falls in the first sleep at the latest, so a second one would mean that the run
    // went on waiting.
    EXPECT_LE(world.sleeper->sleeps().size(), 1u);
    EXPECT_TRUE(world.runtime->messages().empty());
    // With no message shown, the event before "finished" is the cleared tooltip.
    EXPECT_EQ(world.runtime->events().end()[-2], "tooltip none");
    EXPECT_FALSE(std::ranges::any_of(*world.disk, [](const auto& f) { return f.first.string().starts_with("/tmp/"); }));
  }
}

TEST_F(DownloadRunTest, AStaleClearAfterTheStopCannotKeepAUserRunGoing) {
  struct Row {
    std::string name;
    // Receives the sign-out action and hooks it to the point in the run where it should happen.
    std::function<void(DownloadWorld&, std::function<void()>)> arrange;
    std::size_t recorded;
  };
  const Row rows[] = {
      // The stop aborts the first image's transfer; the second must not start after the clear.
      {"during the first image's download",
       [](DownloadWorld& w, std::function<void()> sign_out) {
         w.storage->on_download = [sign_out](const ImageObject&, const StopToken*) { sign_out(); };
       },
       0},
      {"during the wait after an empty pass",
       [](DownloadWorld& w, std::function<void()> sign_out) { w.sleeper->on_sleep(sign_out); }, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    list_two_images(world);
    const auto usecase = world.usecase();
    bool signed_out = false;
    row.arrange(world, [&] {
      // The hook can fire again, for the second image or a later sleep, but the sign-out happens
      // once. A second stop would end the run by itself and hide whether the first was remembered.
      if (std::exchange(signed_out, true)) return;
      // The order matters: the clear removes the stop request straight after it is made, so the
      // run can end only if it keeps the stop it was given.
      usecase->stop_periodic_monitoring();
      usecase->clear_stop_requested();  // a resume handler that began before the sign-out
    });
    ASSERT_TRUE(usecase->run_download(true));
    // Stopped during the first transfer, the run records nothing. Stopped in the wait, it keeps
    // the two images its first pass had already placed.
    EXPECT_EQ(world.history->recorded.size(), row.recorded);
    EXPECT_TRUE(world.runtime->messages().empty());
    EXPECT_EQ(world.runtime->events().end()[-2], "tooltip none");
  }
}

// ---- the end of a pass and the message at the end

TEST_F(DownloadRunTest, TheLastFailureDecidesTheMessageWithTheMissingTokenYielding) {
  struct Row {
    std::string name;
    // Called from inside the first image's transfer, so what it changes is met by later steps of
    // the run and not by the steps before that transfer.
    std::function<void(DownloadWorld&)> after_first_download;
    // Called before the run starts, for failures that lie at the end of a pass.
    std::function<void(DownloadWorld&)> arrange;
    std::string shown;
    std::size_t reports;
    std::size_t notices;
    // The total each report carries; none: the images placed before the failure, one or both (the
    // second may be committed together with the first).
    std::optional<std::uint64_t> count = 1;
  };
  // The first image has already passed its space check when this is planted. It is still placed,
  // and the next image fails, so the report counts 1.
  const auto disk_full = [](DownloadWorld& w) { w.files->disk_space_result = fail(ErrorKind::ErrDiskFull); };
  // The credentials file stays readable but has no id token, which is a different case from a file
  // that cannot be loaded.
  const auto token_gone = [](DownloadWorld& w) {
    w.credentials->file = testing::stored_credentials(std::nullopt, "code", "1", "v");
  };
  // A later failure replaces an earlier one: ERR_SERVER from the usage record wins over the full
  // disk. The missing token is the exception and leaves ERR_DISK_FULL standing, though it is shown
  // when it is the only failure. Unreadable credentials do not yield and end as ERR_UNEXPECTED. A
  // failed notice changes nothing, and the run still reports completion.
  const Row rows[] = {
      {"usage record after disk full", disk_full, [](DownloadWorld& w) { w.report->result = fail(ErrorKind::ErrServer); },
       "ERR_SERVER Dialog", 1, 1},
      {"token gone", token_gone, [](DownloadWorld&) {}, "ERR_UNLINK Notification", 0, 0},
      {"token gone after disk full",
       [&](DownloadWorld& w) {
         disk_full(w);
         token_gone(w);
       },
       [](DownloadWorld&) {}, "ERR_DISK_FULL Dialog", 0, 0},
      {"credentials unreadable after disk full",
       [&](DownloadWorld& w) {
         disk_full(w);
         w.credentials->load_error = "Failed to decrypt credentials file: bad";
       },
       [](DownloadWorld&) {}, "ERR_UNEXPECTED Dialog", 0, 0},
      {"refresh before the notice", disk_full,
       [](DownloadWorld& w) {
         // The fifth refresh is the one that fails: two come at the start, one before each of the
         // two images, and this one before the notice. Neither report nor notice is sent after it.
         w.credentials->refresh_if_needed_script = {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                    fail(ErrorKind::ErrOffline)};
       },
       "ERR_OFFLINE Dialog", 0, 0},
      {"history not updated", [](DownloadWorld&) {},
       [](DownloadWorld& w) { w.history->update_error = "Failed to save history: disk"; }, "ERR_UNEXPECTED Dialog",
       1, 1, std::nullopt},
      {"notice failed: only logged", [](DownloadWorld&) {},
       [](DownloadWorld& w) { w.internal_api->notice_result = fail(ErrorKind::ErrServer); },
       "DOWNLOAD_COMPLETE Notification", 1, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadWorld world;
    list_two_images(world);
    bool first = true;
    world.storage->on_download = [&](const ImageObject&, const StopToken*) {
      // The exchange returns true only for the first transfer, so the change is made once even
      // though the hook runs for each image.
      if (std::exchange(first, false)) row.after_first_download(world);
    };
    row.arrange(world);
    ASSERT_TRUE(world.usecase()->run_download(true));
    EXPECT_EQ(world.runtime->events().end()[-2], "show " + row.shown);
    // Several things may go wrong in one run, but the user gets a single message.
    EXPECT_EQ(world.runtime->messages().size(), 1u);
    EXPECT_EQ(world.report->reports.size(), row.reports);
    EXPECT_EQ(world.internal_api->notices.size(), row.notices);
    // Checks nothing in rows that expect no report; the size comparison above covers those.
    for (const auto& report : world.report->reports) {
      if (row.count) {
        EXPECT_EQ(report.count, *row.count);
      } else {
        EXPECT_TRUE(report.count == 1 || report.count == 2) << report.count;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo
