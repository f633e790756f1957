// Whole download runs: the real use case, stores and clients against moto and a fake service.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/download_world.hpp"
#include "support/local_store_fixture.hpp"
#include "usecase/repository/settings_repository.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::CloudWorld;
using testing::StoredImage;
using Files = std::map<std::string, std::string>;

// Adds two time helpers to the world that WorldTest builds anew for each test. Both give whole
// seconds since the epoch, so a file's time on disk can be compared directly with a UTC time
// spelled out as day, hour and minute.
class WholeRunTest : public testing::WorldTest {
 protected:
  // The modification time of a file, in whole seconds since the epoch.
  static std::int64_t mtime(const fs::path& path) {
    // The word struct is needed because the function stat hides the type of the same name. Zeroing
    // it makes a failed call return 0 here, after the failure is recorded, instead of an
    // indeterminate value.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim.tv_sec;
  }
  // sys_days counts in UTC, so the result does not depend on the machine's time zone. For
  // 1970-01-02 with 1h and 1min it is 86400 + 3600 + 60 = 90060.
  static std::int64_t utc_seconds(sys_days day, hours h, minutes m) {
    return duration_cast<seconds>((day + h + m).time_since_epoch()).count();
  }
};

// The local date of an upload that has no capture time, as the program files it.
std::string local_date_of(std::int64_t seconds_since_epoch, const char* format) {
  const std::time_t time = seconds_since_epoch;
  std::tm local{};
  // Follows the time zone of the process, so near midnight the date can differ from the UTC one.
  // That is why the expected path of an image without a capture time is worked out here and not
  // written as a constant.
  localtime_r(&time, &local);
  // The longest result asked for is "%Y/%m/%Y%m%d", such as 2024/05/20240502 with 16 characters. A
  // format that did not fit would leave the contents of the buffer unspecified.
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Three runs share one world, and each builds on the files and history the one before it left. The
// order matters: the second run proves the history survived a restart, and the third proves that
// it does not hide new objects.
TEST_F(WholeRunTest, FirstRunFilesEverythingSecondFetchesNothingThenOnlyWhatIsNew) {
  // Two matched rules make two files out of this one object. That is why five files are expected
  // below while the history and the usage record count four.
  const std::string japanese_key = world_->put({.device = "cam-1",
                                                .date = "20240501",
                                                .hour = "11",
                                                .name = "写真 2.jpg",
                                                .body = "japanese body",
                                                .file_name = "写真 2.jpg",
                                                .metadata = R"({"captureTime":"2024-05-01T11:15:00Z",)"
                                                            R"("sortation":{"matchedRules":["Family","Trips/Kyoto"]}})"});
  // This capture time sits inside shooting_info and has no zone letter, unlike the others. The
  // body stored as the variant must win over the original, under the original's name.
  const std::string variant_key =
      world_->put({.device = "cam-1",
                   .date = "20240501",
                   .hour = "10",
                   .name = "IMG_0001.JPG",
                   .body = "original body",
                   .file_name = "IMG_0001.JPG",
                   .metadata = R"({"shooting_info":{"captureTime":"2024-05-01T09:30:00"},)"
                               R"("sortation":{"matchedRules":["Family"]}})",
                   .variant = "variant body with extra information"});
  // With neither a file name nor metadata, the image is filed and named by its upload date, and
  // just the extension .JPG is taken from the key.
  const std::string plain_key =
      world_->put({.device = "cam-2", .date = "20240502", .hour = "08", .name = "DSC1.JPG", .body = "no metadata"});
  // The service's settings list mov as an excluded extension. The original is still imported, but
  // its variant must be ignored.
  const std::string movie_key = world_->put({.device = "cam-2",
                                             .date = "20240502",
                                             .hour = "09",
                                             .name = "clip.mov",
                                             .body = "movie body",
                                             .file_name = "clip.mov",
                                             .metadata = R"({"captureTime":"2024-05-02T09:00:00Z"})",
                                             .variant = "a variant of an excluded extension is never taken"});
  world_->put({.device = "alias-app", .date = "20240501", .hour = "10", .name = "alias.jpg", .body = "alias"});
  // Read after the puts, so it lies at or just after the upload times that moto gave the objects.
  const std::int64_t uploaded = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

  ASSERT_TRUE(world_->run(true));

  // For an upload on 2 May 2024 this gives the folder 2024/05/20240502 and, below, the name
  // 2024-05-02.JPG.
  const std::string plain_folder = local_date_of(uploaded, "%Y/%m/%Y%m%d");
  const std::string plain_name = local_date_of(uploaded, "%Y-%m-%d") + ".JPG";
  // Paths relative to the import folder, with the bytes of each file. The whole map is compared,
  // so an extra file or a leftover temporary fails the test just as a missing file does.
  const Files expected{
      {"Family/2024/05/20240501/IMG_0001.JPG", "variant body with extra information"},
      {"Family/2024/05/20240501/写真 2.jpg", "japanese body"},
      {"Trips/Kyoto/2024/05/20240501/写真 2.jpg", "japanese body"},
      {plain_folder + "/" + plain_name, "no metadata"},
      {"2024/05/20240502/clip.mov", "movie body"},
  };
  EXPECT_EQ(world_->imported_files(), expected);
  const fs::path in = world_->import_folder();
  // A capture time without a zone is taken as UTC: 2024-05-01T09:30:00 must become 09:30 UTC on
  // disk, whatever the zone of the machine.
  EXPECT_EQ(mtime(in / "Family/2024/05/20240501/IMG_0001.JPG"), utc_seconds(sys_days{2024y / 5 / 1}, 9h, 30min));
  EXPECT_EQ(mtime(in / "Trips/Kyoto/2024/05/20240501/写真 2.jpg"), utc_seconds(sys_days{2024y / 5 / 1}, 11h, 15min));
  EXPECT_EQ(mtime(in / "2024/05/20240502/clip.mov"), utc_seconds(sys_days{2024y / 5 / 2}, 9h, 0min));
  // The upload time comes from moto and not from the test, hence a tolerance of two minutes
  // instead of equality.
  EXPECT_LE(std::abs(mtime(in / plain_folder / plain_name) - uploaded), 120) << "the upload time";

  // The listed keys are recorded, never the variant's; the alias device is never looked at.
  EXPECT_EQ(world_->history_keys(), (std::set<std::string>{japanese_key, variant_key, plain_key, movie_key}));
  // One record for the run, counting objects and not files: 4, although five files were written.
  EXPECT_EQ(world_->usage_counts(), std::vector<std::uint64_t>{4});
  EXPECT_EQ(world_->service().notices().size(), 1u);
  EXPECT_EQ(last_message().code, MessageCode::DownloadComplete);
  EXPECT_EQ(last_message().place, MessagePlace::Notification);
  // The two empty-pass waits made the identity token due: it was refreshed with the rotating code.
  EXPECT_GE(world_->service().refreshes(), 1);
  EXPECT_EQ(world_->service().refused_refreshes(), 0);
  // Nothing may stay behind in the per-user temporary folder. is_empty throws when the folder does
  // not exist, so this also requires that the run made it.
  EXPECT_TRUE(fs::is_empty(world_->temp_root() / fmt::format("Zarorarodozevuv.tarvo-{}", ::getuid())));

  // A second run, after a restart of the program, finds nothing new.
  world_->restart();
  // The restart kept the data folder but replaced every repository, so only the history on disk
  // can tell this run that the four objects are done.
  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(world_->imported_files(), expected);
  EXPECT_EQ(last_message().code, MessageCode::DownloadZero);
  // A run that imports nothing adds neither a usage record nor a completion notice, so both counts
  // stay as the first run left them.
  EXPECT_EQ(world_->usage_counts(), std::vector<std::uint64_t>{4});
  EXPECT_EQ(world_->service().notices().size(), 1u);

  // New objects: one in a later hour, and one that became visible late in an hour already passed.
  const std::string new_key = world_->put({.device = "cam-1",
                                           .date = "20240503",
                                           .hour = "10",
                                           .name = "new.jpg",
                                           .body = "new body",
                                           .file_name = "new.jpg",
                                           .metadata = R"({"captureTime":"2024-05-03T10:00:00Z"})"});
  // Its key sorts before that of clip.mov, which was imported from hour 09 of the same device and
  // day. A run that merely listed onward from the last imported key would miss it.
  const std::string late_key = world_->put({.device = "cam-2",
                                            .date = "20240502",
                                            .hour = "08",
                                            .name = "late.jpg",
                                            .body = "late body",
                                            .file_name = "late.jpg",
                                            .metadata = R"({"captureTime":"2024-05-02T08:59:00Z"})"});
  ASSERT_TRUE(world_->run(false));
  // Starts from the earlier result, so the third run must also leave the old files in place with
  // their bytes unchanged.
  Files after_third = expected;
  after_third["2024/05/20240503/new.jpg"] = "new body";
  after_third["2024/05/20240502/late.jpg"] = "late body";
  EXPECT_EQ(world_->imported_files(), after_third);
  EXPECT_EQ(world_->history_keys().size(), 6u);
  EXPECT_TRUE(world_->history_keys().contains(new_key));
  EXPECT_TRUE(world_->history_keys().contains(late_key));
  // The third run appends a record of its own with just its two new objects; the counts are not
  // running totals.
  EXPECT_EQ(world_->usage_counts(), (std::vector<std::uint64_t>{4, 2}));
  // The service accepts just the latest token code. A program that lost a rotated code over the
  // restart would be refused and counted here.
  EXPECT_EQ(world_->service().refused_refreshes(), 0);
}

TEST_F(WholeRunTest, HostileFileNamesNeverLeaveTheImportFolder) {
  // The name with a NUL inside is built with an explicit length, because construction from a plain
  // pointer would stop at the NUL and leave "nul".
  const std::string names[] = {"../escape.jpg", "/abs/evil.jpg", "..", std::string("nul\0inside.jpg", 15), "", "CON"};
  int hour = 0;
  for (const std::string& name : names) {
    world_->put({.date = "20240501",
                 .hour = fmt::format("{:02}", hour++),
                 .name = fmt::format("img{}.jpg", hour),
                 .body = "body " + std::to_string(hour),
                 .file_name = name,
                 .metadata = R"({"captureTime":"2024-05-01T10:00:00Z"})"});
  }
  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(last_message().code, MessageCode::DownloadComplete);
  const Files files = world_->imported_files();
  // A bad file name must be replaced, not cause the image to be skipped. All six images share one
  // capture time and so one folder, so the count also shows that none overwrote another.
  EXPECT_EQ(files.size(), std::size(names));
  for (const auto& [path, bytes] : files) {
    EXPECT_TRUE(path.starts_with("2024/05/20240501/")) << path;
    EXPECT_EQ(fs::path(path).filename().string().find('\0'), std::string::npos) << path;
  }
  EXPECT_EQ(stray_entries(), std::vector<std::string>{});
  // stray_entries() walks just the test's own root, so a file written to an absolute path has to
  // be looked for by name.
  EXPECT_FALSE(fs::exists("/abs/evil.jpg"));
}

// One case of a rule list with a name that must be rejected. The rules are pasted into the
// metadata unparsed, so their JSON escapes are decoded by the program and not by the test.
struct HostileRule {
  std::string name;   // the case's readable name
  std::string rules;  // the JSON array of rule names
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const HostileRule& rule, std::ostream* out) { *out << rule.name; }

class HostileRuleTest : public WholeRunTest, public ::testing::WithParamInterface<HostileRule> {};

// A rule name that would lead out of the import folder skips that image before anything is written
// for it; the images before and after it are stored, the run ends telling of a failed import, and
// nothing lands outside the import folder.
TEST_P(HostileRuleTest, NeverPlacesAFileOutsideTheImportFolder) {
  world_->put({.date = "20240501", .hour = "09", .name = "first.jpg", .body = "first", .file_name = "first.jpg",
               .metadata = R"({"captureTime":"2024-05-01T09:00:00Z","sortation":{"matchedRules":["Good"]}})"});
  world_->put({.date = "20240501", .hour = "10", .name = "hostile.jpg", .body = "hostile", .file_name = "hostile.jpg",
               .metadata = R"({"captureTime":"2024-05-01T10:00:00Z","sortation":{"matchedRules":)" +
                           GetParam().rules + "}}"});
  world_->put({.date = "20240501", .hour = "11", .name = "last.jpg", .body = "last", .file_name = "last.jpg",
               .metadata = R"({"captureTime":"2024-05-01T11:00:00Z","sortation":{"matchedRules":["Good"]}})"});
  ASSERT_TRUE(world_->run(true));

  EXPECT_EQ(stray_entries(), std::vector<std::string>{});
  // The rule "/abs" would put its date folders here, outside the root that stray_entries() walks.
  EXPECT_FALSE(fs::exists("/abs/2024"));
  const Files files = world_->imported_files();
  // at() throws for a missing path, which fails the test, where operator[] would not even compile
  // on this const map.
  EXPECT_EQ(files.at("Good/2024/05/20240501/first.jpg"), "first");
  EXPECT_EQ(files.at("Good/2024/05/20240501/last.jpg"), "last");
  // Searches by content because the path of a misplaced file cannot be known beforehand. In the
  // case with "Good" and "../x" this also shows that one bad rule keeps the image out of the good
  // folder too.
  for (const auto& [path, bytes] : files) {
    if (bytes == "hostile") ADD_FAILURE() << "the hostile image was filed as " << path;
  }
  EXPECT_EQ(last_message().code, MessageCode::ErrDownload);
  // The two good images are recorded and the hostile one is not, so a skipped image does not count
  // as downloaded.
  EXPECT_EQ(world_->history_keys().size(), 2u);
}

// A trailing or doubled separator leaves an empty level, which is skipped.
TEST_F(WholeRunTest, RuleNamesWithEmptyLevelsLandInTheirFolders) {
  // "Kids/" must give the folder Kids and "A//B" the folder A/B, so the one image is filed twice.
  world_->put({.date = "20240501", .hour = "09", .name = "kid.jpg", .body = "kid", .file_name = "kid.jpg",
               .metadata = R"({"captureTime":"2024-05-01T09:00:00Z","sortation":{"matchedRules":["Kids/","A//B"]}})"});
  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(world_->imported_files(), (Files{{"Kids/2024/05/20240501/kid.jpg", "kid"},
                                             {"A/B/2024/05/20240501/kid.jpg", "kid"}}));
  EXPECT_EQ(last_message().code, MessageCode::DownloadComplete);
}

// One object that S3 refuses or no longer has, on every GET.
struct RefusedObject {
  std::string name;
  // The HTTP status of the refusal; the code below goes into the XML error body that is sent with
  // it.
  int status;
  std::string code;
};

void PrintTo(const RefusedObject& refused, std::ostream* out) { *out << refused.name; }

class RefusedObjectTest : public WholeRunTest, public ::testing::WithParamInterface<RefusedObject> {};

// The other photos land, and each run tells of a failed import once, at its end, with the tray's
// import-error state: the user stays signed in and the service is not in maintenance.
TEST_P(RefusedObjectTest, TheOthersLandAndEachRunTellsOfAFailedImportOnce) {
  const RefusedObject& refused = GetParam();
  // With no fault chosen the front passes everything on, except GETs for the one object refused
  // below.
  testing::FaultyS3Front front(moto(), testing::FaultyS3Front::Fault::None, 0);
  testing::WorldSeams seams;
  seams.s3_endpoint = front.endpoint();
  // The front must exist first, since its endpoint is known only once it listens. The restart then
  // sends the program's S3 traffic through it.
  world_->restart(seams);
  const std::string first = world_->put({.hour = "09", .name = "first.jpg", .body = "first"});
  const std::string refused_key = world_->put({.hour = "10", .name = "refused.jpg", .body = "refused"});
  const std::string last = world_->put({.hour = "11", .name = "last.jpg", .body = "last"});
  // Set after the puts because the key is known only then. The puts themselves go straight to moto
  // and are not affected.
  front.refuse_object(refused_key, refused.status, refused.code);

  // Picks the tray updates out of the shell's log of calls, in order. The space that ends the
  // prefix keeps out longer call names that begin the same way.
  const auto tray_updates = [&] {
    std::vector<std::string> updates;
    for (const auto& call : world_->shell().calls()) {
      if (call.starts_with("update_tray_icon_and_tooltip ")) updates.push_back(call);
    }
    return updates;
  };
  // The second pass finds two images already in the history and meets the refused one again, so
  // the failure must be reported anew.
  for (const bool user_initiated : {true, false}) {
    SCOPED_TRACE(user_initiated ? "asked for" : "unattended");
    // The shell keeps its messages between the two runs, so each pass counts from here and asks
    // for exactly one more.
    const std::size_t messages_before = world_->shell().messages().size();
    ASSERT_TRUE(world_->run(user_initiated));
    EXPECT_EQ(world_->history_keys(), (std::set<std::string>{first, last}));
    // Neither stored image has a file name or metadata, so both are named by upload date. Two
    // files show that the second did not overwrite the first.
    EXPECT_EQ(world_->imported_files().size(), 2u);
    const auto messages = world_->shell().messages();
    ASSERT_EQ(messages.size(), messages_before + 1);
    EXPECT_EQ(messages.back().code, MessageCode::ErrDownload);
    EXPECT_EQ(messages.back().text, "Failed to import images.");
    EXPECT_EQ(messages.back().place, user_initiated ? MessagePlace::Dialog : MessagePlace::Notification);
    // An assertion and not an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(tray_updates().empty());
    EXPECT_EQ(tray_updates().back(), "update_tray_icon_and_tooltip alert Failed to import images.");
  }
}

// The lambda turns the case's name into the test's name. GoogleTest wants these unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, RefusedObjectTest,
                         ::testing::Values(RefusedObject{"AccessDenied", 403, "AccessDenied"},
                                           RefusedObject{"NoSuchKey", 404, "NoSuchKey"}),
                         [](const ::testing::TestParamInfo<RefusedObject>& info) { return info.param.name; });

// The answers of exFAT through FUSE: no unnamed files, no links, no flags to rename. Photos in
// flight wait as hidden temporaries in the import folder until they are renamed into place.
class ExfatAnswers final : public platform::FileNamingCalls {
 public:
  // The error Linux gives when a file system does not support O_TMPFILE. The program must then
  // fall back to a named temporary file.
  std::expected<UniqueFd, std::error_code> open_unnamed(const fs::path&, mode_t) const override {
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
  std::error_code link(const fs::path&, const fs::path&) const override {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  // renameat2 reports a flag that the file system does not support as an invalid argument, so this
  // must not be taken for a bad path.
  std::error_code rename_no_replace(const fs::path&, const fs::path&) const override {
    return std::make_error_code(std::errc::invalid_argument);
  }
};

// A "." rule names the import folder itself. Taken for a folder of its own, it had the import
// folder swept again mid-pass, which deleted the hidden temporaries of the photos in flight.
TEST_F(WholeRunTest, ADotRuleFilesIntoTheImportFolderWithoutSweepingItAgain) {
  // Loads what the world saved and changes one field, so the import folder and the switch for rule
  // folders stay as they were.
  auto settings = FileSettingsRepository(world_->paths()).load_folder_settings();
  ASSERT_TRUE(settings);
  // Without date folders, a "." rule and an image with no rule both end up directly in the import
  // folder, where the hidden temporaries wait too.
  settings->subfolder_type = SubfolderType::None;
  ASSERT_TRUE(FileSettingsRepository(world_->paths()).save_folder_settings(*settings));
  testing::WorldSeams seams;
  seams.naming_calls = std::make_shared<ExfatAnswers>();
  world_->restart(seams);
  // "." and "./" name the same folder, so one file is expected and not a second copy under another
  // name.
  Files expected{{"dot.jpg", "dot"}};
  world_->put({.date = "20240501", .hour = "08", .name = "dot.jpg", .body = "dot", .file_name = "dot.jpg",
               .metadata = R"({"captureTime":"2024-05-01T08:00:00Z","sortation":{"matchedRules":[".","./"]}})"});
  // Seven more photos follow the one with the dot rules, to have others in flight while its folder
  // is prepared. Each one's body is its own name, so a mix-up would show in the comparison.
  for (int hour = 9; hour <= 15; ++hour) {
    const std::string name = fmt::format("p{}.jpg", hour);
    world_->put({.date = "20240501", .hour = fmt::format("{:02}", hour), .name = name, .body = name,
                 .file_name = name});
    expected.emplace(name, name);
  }
  ASSERT_TRUE(world_->run(true));
  EXPECT_EQ(last_message().code, MessageCode::DownloadComplete) << message_debug_text(last_message());
  EXPECT_EQ(world_->imported_files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, HostileRuleTest,
                         ::testing::Values(HostileRule{"ParentFolder", R"(["../x"])"},
                                           HostileRule{"DeepParentFolder", R"(["a/../../x"])"},
                                           HostileRule{"Absolute", R"(["/abs"])"},
                                           HostileRule{"BackslashParent", R"(["..\\x"])"},
                                           HostileRule{"DrivePrefixed", R"(["C:x"])"},
                                           HostileRule{"Nul", R"(["a\u0000b"])"},
                                           HostileRule{"AfterAGoodOne", R"(["Good","../x"])"}),
                         [](const ::testing::TestParamInfo<HostileRule>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo
