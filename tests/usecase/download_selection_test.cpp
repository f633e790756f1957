// Which images a pass fetches, in which order, in which variant and into which folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/download_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_time_zone.hpp"
#include "usecase/download_usecase.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using testing::DownloadWorld;
using testing::listed_image;
using testing::naive;

// Keeps the order of the images, so one comparison of the returned list checks both what was
// selected and how it was sorted.
std::vector<std::string> keys_of(const std::vector<ImageObject>& images) {
  std::vector<std::string> keys;
  for (const auto& image : images) keys.push_back(image.key);
  return keys;
}

class DownloadSelectionTest : public ::testing::Test {
 protected:
  // The fakes behind the use case: storage, settings, credentials, history, clock, sleeper and
  // files. GoogleTest builds a new fixture for each test, so recorded calls do not carry over
  // between tests, though they do pile up between the rows of a table inside one test.
  DownloadWorld world_;
  StopToken stop_;  // the run's
};

// ---- devices

TEST_F(DownloadSelectionTest, DevicesAreTheLastNonEmptySegmentsWithoutTheAliases) {
  struct Row {
    std::vector<std::string> listed;
    std::vector<std::string> aliases;
    std::vector<std::string> kept;
  };
  const Row rows[] = {
      {{"CAM1", "APP"}, {"APP"}, {"CAM1"}},
      {{"CAM1", "APP"}, {"app"}, {"CAM1", "APP"}},  // compared case-sensitively
      {{"CAM1/", "a/b/CAM2", "CAM3//"}, {}, {"CAM1", "CAM2", "CAM3"}},
      {{"", "CAM1"}, {}, {"CAM1"}},
      {{"//"}, {}, {"//"}},  // no segment that is not empty: the whole id
      {{"x/APP/"}, {"APP"}, {}},
  };
  for (const Row& row : rows) {
    // The listed ids are replaced for each row, while the alias list travels in the setting. The
    // alias is compared with the last segment and not with the whole id: "x/APP/" loses its empty
    // tail, becomes "APP" and is then dropped.
    world_.storage->devices = row.listed;
    GlobalSetting setting;
    setting.application_alias_ids = row.aliases;
    EXPECT_EQ(world_.usecase()->filter_devices(setting, stop_), row.kept) << ::testing::PrintToString(row.listed);
  }
  // The first recorded call shows that devices are listed in the original bucket under the user's
  // id.
  EXPECT_EQ(world_.storage->calls.front(), "list_devices bucket-original user-1");
}

TEST_F(DownloadSelectionTest, DeviceListingFailuresAreReturned) {
  // The fake's device list holds either ids or an error, and the error has to come back unchanged.
  world_.storage->devices = fail(ErrorKind::ErrLinkInvalid);
  EXPECT_EQ(world_.usecase()->filter_devices({}, stop_).error(), ErrorKind::ErrLinkInvalid);
  // The first call got as far as the listing, so the bucket and the credentials had already been
  // obtained. Cached values are dropped here so that the emptied settings and credentials below
  // take effect.
  world_.usecase()->reset_cached_values();
  world_.settings->bucket_file.reset();
  world_.credentials->file.reset();
  EXPECT_EQ(world_.usecase()->filter_devices({}, stop_).error(), ErrorKind::ErrUnlink);
}

// ---- images

TEST_F(DownloadSelectionTest, ImagesAreSortedByDateAndHourThenDeviceThenWithoutDateByKey) {
  auto& objects = world_.storage->objects;
  objects["A"] = {listed_image("A", "20240302", "09", "a1.jpg"), listed_image("A", "20240301", "23", "a2.jpg")};
  // Both images of B have the date 20240301, but the hour "0" has one digit, so that key counts as
  // having no date. Read as midnight it would come first of all; instead it follows every dated
  // image.
  objects["B"] = {listed_image("B", "20240301", "23", "b1.jpg"), listed_image("B", "20240301", "0", "short-hour.jpg")};
  objects["C"] = {listed_image("C", "2024031", "05", "seven-digit-date.jpg")};
  // A key of two segments has no place for a date and hour. It must still be selected, and it
  // sorts by its key among the undated ones: "images/..." comes before "loose/...".
  ImageObject two_segments;
  two_segments.key = "loose/file.jpg";
  objects["C"].push_back(two_segments);

  const auto images = world_.usecase()->filter_images({"A", "B", "C"}, stop_);
  ASSERT_TRUE(images);
  // a2 and b1 share 20240301/23, so the device decides and A precedes B. a1 follows with
  // 20240302/09, although it was listed before a2. The three undated keys close the list in key
  // order.
  EXPECT_EQ(keys_of(*images), (std::vector<std::string>{
                                  "images/original/user-1/A/20240301/23/a2.jpg",
                                  "images/original/user-1/B/20240301/23/b1.jpg",
                                  "images/original/user-1/A/20240302/09/a1.jpg",
                                  "images/original/user-1/B/20240301/0/short-hour.jpg",
                                  "images/original/user-1/C/2024031/05/seven-digit-date.jpg",
                                  "loose/file.jpg",
                              }));
}

TEST_F(DownloadSelectionTest, ListingStartsTwoHoursBeforeTheHistoryAndLeavesRecordedKeysOut) {
  const auto recorded = listed_image("A", "20240101", "01", "old.jpg");
  // Both images lie in the same date and hour, so the recorded key alone can tell them apart.
  world_.storage->objects["A"] = {recorded, listed_image("A", "20240101", "01", "new.jpg")};
  struct Row {
    std::string last_date_time;
    // Two hours are taken off across day, month and year: 20240301/00 gives 20240229/22 in a leap
    // year. 20240430/23 gives 20240430/21, still below the limit of 20240430/22, while 20240515/13
    // is cut back to that limit. An empty history time lists from the beginning. "garbage" and
    // month 13 end at the limit too, and 20240101/25, which is no valid hour but lies before the
    // limit, is passed on as it stands.
    std::string start_after;
  };
  // The clock stands at 2024-05-01 00:00: a history at a later hour (a wrong clock, a stray key)
  // must not hide what is uploaded from now on, so no listing starts after 2024-04-30 22:00.
  const Row rows[] = {
      {"20240101/01", "20231231/23"}, {"20240301/00", "20240229/22"}, {"20240430/23", "20240430/21"},
      {"", ""},                       {"20240515/13", "20240430/22"}, {"20991231/23", "20240430/22"},
      {"garbage", "20240430/22"},     {"20241301/05", "20240430/22"}, {"20240101/25", "20240101/25"},
  };
  for (const Row& row : rows) {
    world_.history->users[testing::kUserId] = UserHistory{row.last_date_time, {recorded.key}};
    // Cleared for each row, so that the last call checked below cannot be one left by the row
    // before.
    world_.storage->calls.clear();
    const auto images = world_.usecase()->filter_images({"A"}, stop_);
    ASSERT_TRUE(images);
    // The fake returns its objects whatever the start: new.jpg from January comes back even when
    // the listing starts at 20240430/22. What is left out here is therefore left out by the
    // recorded key, not by the start of the listing.
    EXPECT_EQ(keys_of(*images), std::vector<std::string>{"images/original/user-1/A/20240101/01/new.jpg"});
    EXPECT_EQ(world_.storage->calls.back(), "list_images bucket-original user-1 A " + row.start_after);
  }
}

TEST_F(DownloadSelectionTest, WithoutHistoryTheListingStartsAtTheBeginning) {
  world_.storage->objects["A"] = {listed_image("A", "20240101", "01", "a.jpg")};
  EXPECT_EQ(world_.usecase()->filter_images({"A"}, stop_)->size(), 1u);
  // The expected text ends in a space because the start after it is empty.
  EXPECT_EQ(world_.storage->calls.back(), "list_images bucket-original user-1 A ");
  // No devices is a success with no images, not an error.
  EXPECT_EQ(world_.usecase()->filter_images({}, stop_)->size(), 0u);
}

TEST_F(DownloadSelectionTest, AnUnreadableHistoryOrAFailedListingFailsTheSelection) {
  testing::LogCapture log("usecase::download_usecase");
  world_.history->read_error = "Failed to decrypt";
  EXPECT_EQ(world_.usecase()->filter_images({"A"}, stop_).error(), AppError::unexpected("Failed to decrypt"));
  // The history must be readable again, or the second half would fail before it reached a listing.
  world_.history->read_error.reset();

  world_.storage->objects["A"] = {listed_image("A", "20240101", "01", "a.jpg")};
  // A lists well and B fails. The images already found for A are not returned as a partial
  // selection, and C is not asked, as the last recorded call shows.
  world_.storage->listing_errors.emplace("B", ErrorKind::ErrServer);
  EXPECT_EQ(world_.usecase()->filter_images({"A", "B", "C"}, stop_).error(), ErrorKind::ErrServer);
  EXPECT_NE(log.text().find("Failed to list images for device ID \"B\": ErrServer"), std::string::npos);
  EXPECT_EQ(world_.storage->calls.back(), "list_images bucket-original user-1 B ");
}

// ---- the variant

class VariantTest : public DownloadSelectionTest {
 protected:
  void SetUp() override {
    DownloadSelectionTest::SetUp();
    // The listed image's hour began long ago: one HEAD decides.
    world_.clock->set(sys_days{2024y / 5 / 1});
  }
  // The result has three outcomes: an error when the request failed, an empty image when the run
  // was stopped during a wait, and otherwise the image to download, which is either the variant or
  // the listed image unchanged.
  AppResult<DownloadUsecase::ExpandedImage> check(const ImageObject& image, std::vector<std::string> excluded = {}) {
    GlobalSetting setting;
    setting.excluded_extensions = std::move(excluded);
    return world_.usecase()->check_expanded_image(image, setting, stop_);
  }
  // Counts the HEAD requests recorded so far in the test, over all its checks.
  int heads() const {
    return static_cast<int>(std::ranges::count_if(world_.storage->calls, [](const std::string& call) {
      return call.starts_with("head_object");
    }));
  }
};

TEST_F(VariantTest, AnExcludedExtensionInAnyCaseKeepsTheListedImageWithoutAnyRequest) {
  const auto image = listed_image("A", "20240101", "01", "movie.MP4");
  const auto checked = check(image, {"mp4"});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->image, image);
  EXPECT_EQ(heads(), 0);
  // The extension is decided before the bucket setting is loaded, so an excluded image costs
  // neither a request nor a settings read.
  EXPECT_EQ(world_.settings->bucket_loads, 0);
}

TEST_F(VariantTest, AKeyWithoutAnExtensionIsLookedFor) {
  // None of the three exclusions may match: a name without a dot has no extension, not an empty
  // one, and a leading dot does not begin one. Each name therefore leads to one HEAD, two in all.
  for (const std::string name : {"noext", ".hidden"}) {
    ASSERT_TRUE(check(listed_image("A", "20240101", "01", name), {"", "hidden", "noext"}));
  }
  EXPECT_EQ(heads(), 2);
}

TEST_F(VariantTest, APresentVariantIsDownloadedFromItsOwnBucketWithItsSize) {
  auto image = listed_image("A", "20240101", "01", "IMG.JPG", 100);
  // The device here is itself called "original". Only the segment after "images" may become
  // "expand_original"; replacing every "original" in the key would also change the device and look
  // for a key that does not exist.
  image.key = "images/original/user-1/original/20240101/01/IMG.JPG";
  image.matched_rules = std::vector<std::string>{"rule"};
  const std::string variant_key = "images/expand_original/user-1/original/20240101/01/IMG.JPG";
  // The size differs from the listed 100, so the check below shows that it was taken from the HEAD
  // answer.
  world_.storage->heads[variant_key] = 150;
  const auto checked = check(image);
  ASSERT_TRUE(checked && checked->image);
  EXPECT_EQ(checked->image->key, variant_key);
  EXPECT_EQ(checked->image->bucket, "bucket-expand");
  EXPECT_EQ(checked->image->size, 150u);
  EXPECT_EQ(checked->image->file_name, "IMG.JPG");
  // The variant takes key, bucket and size of its own, but file name and matched rules stay those
  // of the listed image, since the destination folders depend on the rules.
  EXPECT_EQ(checked->image->matched_rules, image.matched_rules);
  // The whole record is compared: one HEAD in the expand bucket and no request for the original.
  EXPECT_EQ(world_.storage->calls, std::vector<std::string>{"head_object bucket-expand " + variant_key});
}

TEST_F(VariantTest, AnOlderImageWithoutVariantIsDecidedByOneHead) {
  const auto image = listed_image("A", "20240101", "01", "IMG.JPG");
  world_.storage->heads["images/expand_original/user-1/A/20240101/01/IMG.JPG"] = 0;  // empty counts as absent
  const auto checked = check(image);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->image, image);
  EXPECT_EQ(heads(), 1);
  EXPECT_TRUE(world_.sleeper->sleeps().empty());
}

TEST_F(VariantTest, ARecentImageWithoutVariantIsAskedFiveTimesWithAWaitAfterEach) {
  world_.clock->set(sys_days{2024y / 1 / 1} + 2h);  // the image's hour began an hour ago
  const auto image = listed_image("A", "20240101", "01", "IMG.JPG");
  const auto checked = check(image);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->image, image);
  EXPECT_EQ(heads(), 5);
  // Five waits of 60 seconds for five requests means that the last request is followed by a wait
  // too, five minutes in all before the listed image is accepted.
  EXPECT_EQ(world_.sleeper->sleeps(), std::vector<milliseconds>(5, 60s));
}

TEST_F(VariantTest, AStopEndsTheWaitAndCancels) {
  world_.clock->set(sys_days{2024y / 1 / 1} + 2h);
  // The stop arrives during the first wait, after one HEAD has found nothing. The check must
  // notice it before asking again.
  world_.sleeper->on_sleep([this] { stop_.request_stop(); });
  const auto checked = check(listed_image("A", "20240101", "01", "IMG.JPG"));
  ASSERT_TRUE(checked);
  // An empty image inside a successful result marks the cancelled check; returning the listed
  // image would let its download go ahead.
  EXPECT_EQ(checked->image, std::nullopt);
  EXPECT_EQ(heads(), 1);
}

// Each request of the selection carries the run's stop, which ends it with an error.
TEST_F(VariantTest, TheRunsStopEndsTheListingsAndTheHead) {
  world_.storage->objects["A"] = {listed_image("A", "20240101", "01", "a.jpg")};
  stop_.request_stop();
  EXPECT_EQ(world_.usecase()->filter_devices({}, stop_).error(), ErrorKind::ErrCommunication);
  EXPECT_EQ(world_.usecase()->filter_images({"A"}, stop_).error(), ErrorKind::ErrCommunication);
  // A stop that is already set when the HEAD is sent gives an error, unlike a stop during a wait,
  // which gives a success without an image.
  EXPECT_EQ(check(listed_image("A", "20240101", "01", "IMG.JPG")).error(), ErrorKind::ErrCommunication);
}

TEST_F(VariantTest, AFailedHeadFailsTheCheck) {
  // A failed request is not the same as an absent variant. Treating it as absent would download
  // the listed image although a variant may exist.
  world_.storage->head_error = AppError(ErrorKind::ErrServer);
  EXPECT_EQ(check(listed_image("A", "20240101", "01", "IMG.JPG")).error(), ErrorKind::ErrServer);
}

// ---- destination folders

FolderSetting folders_setting(SubfolderType type, bool rules, std::string import_folder = "/photos") {
  FolderSetting setting;
  setting.import_folder = std::move(import_folder);
  setting.subfolder_type = type;
  setting.create_rule_subfolders = rules;
  return setting;
}

// The capture date 2024-03-05 differs from the 20240101 in the key, so a folder name shows which
// of the two was used. One minute before midnight, a shift to a zone further east would show as
// the next day.
ImageObject captured(std::optional<std::vector<std::string>> rules = std::nullopt) {
  auto image = listed_image("A", "20240101", "01", "IMG.JPG");
  image.capture_time = naive(sys_days{2024y / 3 / 5}, 23h + 59min);
  image.matched_rules = std::move(rules);
  return image;
}

std::vector<std::string> strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

TEST_F(DownloadSelectionTest, FoldersForEveryDateRuleWithAndWithoutRules) {
  using enum SubfolderType;
  struct Row {
    SubfolderType type;
    bool rules;
    // No value and an empty list are separate rows, but both lead to the date folder without a
    // rule level.
    std::optional<std::vector<std::string>> matched;
    std::vector<std::string> folders;
  };
  const Row rows[] = {
      {None, false, std::nullopt, {"/photos"}},
      {YYYYMMDD, false, std::nullopt, {"/photos/20240305"}},
      {YYYY_MMDD, false, std::nullopt, {"/photos/2024/0305"}},
      {YYYY_YYYYMMDD, false, std::nullopt, {"/photos/2024/20240305"}},
      {YYYY_MM_YYYYMMDD, false, std::nullopt, {"/photos/2024/03/20240305"}},
      {YYYYMMDD, true, std::vector<std::string>{"A", "B"}, {"/photos/A/20240305", "/photos/B/20240305"}},
      {YYYY_MM_YYYYMMDD, true, std::vector<std::string>{"A"}, {"/photos/A/2024/03/20240305"}},
      {None, true, std::vector<std::string>{"A", "B"}, {"/photos/A", "/photos/B"}},
      {YYYYMMDD, true, std::vector<std::string>{}, {"/photos/20240305"}},
      {YYYYMMDD, true, std::nullopt, {"/photos/20240305"}},
      {YYYYMMDD, false, std::vector<std::string>{"A"}, {"/photos/20240305"}},
      {YYYYMMDD, true, std::vector<std::string>{"a/b", "写真"}, {"/photos/a/b/20240305", "/photos/写真/20240305"}},
      // Rules that name one folder twice get one copy there, not a second one under a new name.
      {YYYYMMDD, true, std::vector<std::string>{"A", "B", "A", "./A"}, {"/photos/A/20240305", "/photos/B/20240305"}},
  };
  // The rule level comes before the date levels, and each distinct rule gives one folder in the
  // order of first appearance. "A", "B", "A", "./A" gives two folders, because the last two name
  // the same folder as the first.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(subfolder_type_name(row.type)) + " rules=" + (row.rules ? "on" : "off"));
    const auto folders = world_.usecase()->ensure_download_directories(folders_setting(row.type, row.rules),
                                                                      captured(row.matched));
    ASSERT_TRUE(folders);
    EXPECT_EQ(strings(*folders), row.folders);
  }
}

TEST_F(DownloadSelectionTest, TheLastModifiedTimeIsFiledByLocalDateAcrossNewYearButTheCaptureTimeAsStored) {
  // In this POSIX notation the sign is reversed: "JST-9" is nine hours ahead of UTC.
  const testing::ScopedTimeZone tokyo("JST-9");
  auto image = listed_image("A", "20241231", "23", "IMG.JPG");
  // Taken as UTC, 2024-12-31 23:30 is 08:30 on 2025-01-01 in Tokyo, so year, month and day all
  // change in the folder.
  image.last_modified = naive(sys_days{2024y / 12 / 31}, 23h + 30min);
  const auto usecase = world_.usecase();
  EXPECT_EQ(strings(*usecase->ensure_download_directories(folders_setting(SubfolderType::YYYY_MM_YYYYMMDD, false),
                                                           image)),
            std::vector<std::string>{"/photos/2025/01/20250101"});
  // The same value as capture time takes precedence over the last modified time and is not
  // shifted, so the image stays in 2024/1231.
  image.capture_time = image.last_modified;
  EXPECT_EQ(strings(*usecase->ensure_download_directories(folders_setting(SubfolderType::YYYY_MMDD, false), image)),
            std::vector<std::string>{"/photos/2024/1231"});
}

TEST_F(DownloadSelectionTest, TheImportFolderIsTrimmedAndTheRelativePathsPassedToTheStore) {
  const auto folders = world_.usecase()->ensure_download_directories(
      folders_setting(SubfolderType::YYYY_MMDD, true, "  /photos \t"), captured(std::vector<std::string>{"A"}));
  EXPECT_EQ(strings(*folders), std::vector<std::string>{"/photos/A/2024/0305"});
  // The store receives the trimmed import folder and the relative path as two separate values,
  // which the fake records with a bar between them.
  EXPECT_EQ(world_.files->created, std::vector<std::string>{"/photos|A/2024/0305"});
}

TEST_F(DownloadSelectionTest, RuleNamesThatWouldLeaveTheImportFolderCreateNothingThere) {
  // Parent levels, absolute paths and drive prefixes are refused with either kind of slash. A ".."
  // is refused even where the path would stay inside, as in "a\..\b". The last name needs its
  // explicit length, since a plain literal would end at the NUL and test just "a".
  const std::string hostile[] = {"../x", "..", "/abs", "\\abs", "C:x", "c:\\x", "a/../../b", "a\\..\\b",
                                 std::string("a\0b", 3)};
  for (const std::string& rule : hostile) {
    SCOPED_TRACE(::testing::PrintToString(rule));
    world_.files->created.clear();
    const auto folders = world_.usecase()->ensure_download_directories(
        folders_setting(SubfolderType::YYYYMMDD, true), captured(std::vector<std::string>{"ok", rule}));
    EXPECT_EQ(folders.error(), ErrorKind::TransFolderNotAccess);
    // The folder of the rule before stays; nothing is asked for the hostile one.
    EXPECT_EQ(world_.files->created, std::vector<std::string>{"/photos|ok/20240305"});
  }
}

// A trailing or doubled separator only leaves an empty level, and a "." level names the folder it
// stands in: both are skipped, so that every folder has one spelling.
TEST_F(DownloadSelectionTest, EmptyAndDotLevelsOfARuleNameAreSkipped) {
  // Both slashes separate levels. Only a level that is exactly "." is skipped, so ".hidden"
  // remains a folder, and a rule with no level left adds nothing before the date.
  const std::pair<std::string, std::string> cases[] = {
      {"Kids/", "/photos/Kids/20240305"},     {"A//B", "/photos/A/B/20240305"},
      {"A\\\\B\\", "/photos/A/B/20240305"}, {"", "/photos/20240305"},
      {".", "/photos/20240305"},              {"./", "/photos/20240305"},
      {".\\", "/photos/20240305"},           {"./Kids/.", "/photos/Kids/20240305"},
      {"A/./B", "/photos/A/B/20240305"},     {".hidden", "/photos/.hidden/20240305"},
  };
  for (const auto& [rule, folder] : cases) {
    SCOPED_TRACE(::testing::PrintToString(rule));
    const auto folders = world_.usecase()->ensure_download_directories(folders_setting(SubfolderType::YYYYMMDD, true),
                                                                       captured(std::vector<std::string>{rule}));
    ASSERT_TRUE(folders) << folders.error().debug();
    EXPECT_EQ(strings(*folders), std::vector<std::string>{folder});
  }
  // Without date levels a "." rule is the import folder itself, spelt as the import folder is.
  const auto plain = world_.usecase()->ensure_download_directories(folders_setting(SubfolderType::None, true),
                                                                   captured(std::vector<std::string>{".", "./"}));
  ASSERT_TRUE(plain) << plain.error().debug();
  // Both rules reduce to no level at all, so they name one folder, which is returned once and
  // without a trailing separator.
  EXPECT_EQ(strings(*plain), std::vector<std::string>{"/photos"});
}

TEST_F(DownloadSelectionTest, TheFirstFolderThatCannotBeCreatedEndsTheOperation) {
  // The fake refuses this relative path. The folder for A already exists by then and is not
  // removed, C is not attempted, and the caller gets the error instead of a shorter list.
  world_.files->failing_relative_folders = {"B/20240305"};
  const auto folders = world_.usecase()->ensure_download_directories(
      folders_setting(SubfolderType::YYYYMMDD, true), captured(std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(folders.error(), ErrorKind::TransFolderNotAccess);
  EXPECT_EQ(world_.files->created, std::vector<std::string>{"/photos|A/20240305"});
}

}  // namespace
}  // namespace tarvo
