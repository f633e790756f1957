/*
 * Drives the file-based settings repository and the import folder check against a real folder tree
 * under a temporary root. The fixture hands the repository a stub path resolver, so its storage
 * folder and the Pictures folder both land inside that root. Tests put files and permissions in
 * place, call the repository, then compare the result and what is left on disk. Where a permission
 * failure is needed, the call runs in a child process that first gives up root and reports the
 * outcome as its exit code.
 */
#include "usecase/repository/settings_repository.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/linux/linux_folder_checks.hpp"
#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives fixed answers for the two folders. Pictures is held as a result rather than a path, so a
// test can make that lookup fail while the data folder still resolves.
class StubResolver final : public platform::PathResolver {
 public:
  StubResolver(fs::path app_data, TextResult<fs::path> pictures)
      : app_data_(std::move(app_data)), pictures_(std::move(pictures)) {}
  TextResult<fs::path> app_data_dir() const override { return app_data_; }
  TextResult<fs::path> picture_dir() const override { return pictures_; }

 private:
  fs::path app_data_;
  TextResult<fs::path> pictures_;
};

// Runs in a child process (a death test) that the file permissions bind: as root it becomes the
// unprivileged "nobody", so permission failures are real ones in every environment.
void become_unprivileged() {
  // A process without root is already bound by file permissions and has nothing to give up.
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  // The order matters: groups and group ids have to go while the process is still root, because
  // after setresuid it may no longer change them. Setting the real, effective and saved ids
  // together leaves no saved root id to return to.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    // A failed switch must not let the test body run on as root, where the denied access would not
    // happen. _Exit ends the child at once, without exit handlers or static destructors.
    std::_Exit(99);
  }
}

// Exit codes that carry an outcome out of a death test.
int outcome_code(const AppResult<void>& result) { return result ? 100 : 10 + static_cast<int>(result.error().kind()); }
// The offset of 10 keeps the kind with value 0 apart from an ordinary exit with 0, while 100
// stands for success. An exit status carries just 8 bits, so the codes have to stay below 256.
int outcome_code(ErrorKind kind) { return 10 + static_cast<int>(kind); }

// Gives each test a fresh root folder and a repository over it. The data folder does not exist at
// the start, so a test can tell whether a call created it.
class SettingsRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::unique_temp_dir("tarvo_settings");
    // Clears what an earlier run may have left under the same name, since several tests depend on
    // files being absent.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Open to everyone, so that an unprivileged child process can reach the folders inside.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // Just the path is handed over; the folder is not created here, which lets a test see when the
    // repository makes it.
    use_pictures(root_ / "Pictures");
  }
  void TearDown() override {
    std::error_code ignored;
    // Tests take permissions away, and a folder without them could not be emptied. The iterator
    // enters a folder when it advances, which is after the loop body has given the owner access to
    // it.
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }

  // The storage folder lies in <root>/config; Pictures is what the desktop reports.
  void use_pictures(TextResult<fs::path> pictures) {
    // Replaces the repository, so a test may call this again to change what Pictures reports. The
    // environment is an empty fake, which keeps the host's own settings out of the paths.
    repository_ = std::make_unique<FileSettingsRepository>(app_paths::AppPaths::resolve(
        testing::fake_environment({}), std::make_shared<StubResolver>(root_ / "config", std::move(pictures))));
  }

  // The path is spelled out instead of being asked of AppPaths, so a change of the folder layout
  // on disk makes these tests fail.
  fs::path storage() const { return root_ / "config" / "TARVO INC" / "Zarorarodozevuv.tarvo"; }
  fs::path settings_file() const { return storage() / "folder_settings_info.json"; }
  fs::path bucket_file() const { return storage() / "bucket_info.json"; }

  // Makes a folder that everyone may read and enter but that only root may change.
  fs::path read_only_folder(const fs::path& folder) const {
    fs::create_directories(folder);
    // Opens the folder and its parents up to the root, because the storage folder is created for
    // its owner alone and the child process runs as another user. The folder must lie below root_:
    // from elsewhere the walk would reach "/", whose parent is itself, and not end.
    for (fs::path step = folder; step != root_; step = step.parent_path()) {
      fs::permissions(step, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    // Matters when the tests run without root: the owner is then the very user whose access has to
    // fail. The mode ends as 0555.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    return folder;
  }

  fs::path root_;
  std::unique_ptr<FileSettingsRepository> repository_;
};

// Differs from the defaults in folder, subfolder type and two of the three flags, so a load that
// fell back to the defaults could not pass for a round trip. The non-ASCII name shows how such
// text is stored.
const FolderSetting kSample{"/srv/写真", SubfolderType::YYYY_MMDD, false, true, true};

TEST_F(SettingsRepositoryTest, WithoutAFileLoadGivesTheDefaultsAndWritesNothing) {
  auto loaded = repository_->load_folder_settings();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
  // The import folder is derived from the reported Pictures folder plus "Transferred".
  EXPECT_EQ(*loaded,
            (FolderSetting{(root_ / "Pictures" / "Transferred").string(), SubfolderType::YYYYMMDD, true, true, false}));
  // Checks the topmost folder of the storage path, so a load that created directories on its way
  // would be noticed.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(SettingsRepositoryTest, SaveWritesThePrettyFileAndLoadsItBack) {
  ASSERT_TRUE(repository_->save_folder_settings(kSample));
  // Comparing the whole text fixes the order of the keys, the two-space indent, UTF-8 written
  // without escapes and the missing newline at the end. The enumerator YYYY_MMDD is stored as
  // "yyyy_MM"; the stored text, not the enumerator's name, is what existing files contain.
  EXPECT_EQ(read_file(settings_file()),
            "{\n"
            "  \"import_folder\": \"/srv/写真\",\n"
            "  \"subfolder_type\": \"yyyy_MM\",\n"
            "  \"create_rule_subfolders\": false,\n"
            "  \"download_with_metadata\": true,\n"
            "  \"initial_login_settings_saved\": true\n"
            "}");
  // The mask drops the special mode bits, so just the nine access bits are compared: 0700.
  EXPECT_EQ(fs::status(storage()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(*repository_->load_folder_settings(), kSample);

  // A second save replaces the file whole and leaves no temporary file behind.
  FolderSetting changed = kSample;
  changed.import_folder = "/srv/b";
  ASSERT_TRUE(repository_->save_folder_settings(changed));
  EXPECT_EQ(*repository_->load_folder_settings(), changed);
  EXPECT_EQ(std::distance(fs::directory_iterator(storage()), fs::directory_iterator()), 1);
}

TEST_F(SettingsRepositoryTest, LoadReadsTheFileStrictly) {
  struct Case {
    std::string content;
    AppResult<FolderSetting> expected;
  };
  // A field absent from the file becomes empty, None or false, not the default that a missing file
  // gives, and unknown fields are skipped even when nested. Error positions count from 1 and name
  // the last byte read: column 17 is the closing quote of the second "import_folder" key, column
  // 30 the last letter of null. Text that is not UTF-8 is refused without a position.
  const Case cases[] = {
      {"{}", FolderSetting{"", SubfolderType::None, false, false, false}},
      {R"({"subfolder_type":"yyyy_MM","x":{"y":1},"z":2})",
       FolderSetting{"", SubfolderType::YYYY_MMDD, false, false, false}},
      {"{\n  \"import_folder\": \"/a\",\n  \"import_folder\": \"/b\"\n}",
       std::unexpected(AppError::unexpected("duplicate field `import_folder` at line 3 column 17"))},
      {R"({"create_rule_subfolders":null})",
       std::unexpected(AppError::unexpected("invalid type: null, expected a boolean at line 1 column 30"))},
      {"{}{}", std::unexpected(AppError::unexpected("trailing characters at line 1 column 3"))},
      {"{\"import_folder\":\"\xff\"}", std::unexpected(AppError::unexpected("stream did not contain valid UTF-8"))},
  };
  for (const Case& c : cases) {
    write_file(settings_file(), c.content);
    EXPECT_EQ(repository_->load_folder_settings(), c.expected) << c.content;
  }
}

TEST_F(SettingsRepositoryTest, WithoutADataRootEveryOperationFails) {
  // Neither resolve nor the constructor reports the missing resolver. The error is kept and comes
  // back from each of the six calls below with the same text.
  FileSettingsRepository repository(app_paths::AppPaths::resolve(testing::fake_environment({}), nullptr));
  const auto error = AppError::unexpected("Failed to resolve AppData dir: no path resolver");
  EXPECT_EQ(repository.save_folder_settings(kSample).error(), error);
  EXPECT_EQ(repository.load_folder_settings().error(), error);
  EXPECT_EQ(repository.ensure_settings_file().error(), error);
  EXPECT_EQ(repository.save_bucket_settings({}).error(), error);
  EXPECT_EQ(repository.load_bucket_settings().error(), error);
  EXPECT_EQ(repository.delete_bucket_settings().error(), error);
}

TEST_F(SettingsRepositoryTest, AccessDeniedBecomesTransFolderNotAccess) {
  // Both files have to exist first. Otherwise load and delete would meet a missing file, which
  // they do not treat as a failure of access.
  ASSERT_TRUE(repository_->save_folder_settings(kSample));
  ASSERT_TRUE(repository_->save_bucket_settings({}));
  read_only_folder(storage());
  // The load is stopped by the file's own mode. The delete is stopped by the folder, since
  // removing an entry needs write permission on the folder and not on the file.
  fs::permissions(settings_file(), fs::perms::none);
  const int not_access = outcome_code(ErrorKind::TransFolderNotAccess);

  // The body runs in a child process, so the parent keeps its rights for the later cases and for
  // TearDown.
  EXPECT_EXIT(
      {
        become_unprivileged();
        auto loaded = repository_->load_folder_settings();
        std::_Exit(loaded ? 100 : outcome_code(loaded.error().kind()));
      },
      ::testing::ExitedWithCode(not_access), "");
  EXPECT_EXIT(
      {
        become_unprivileged();
        std::_Exit(outcome_code(repository_->save_folder_settings(kSample)));
      },
      ::testing::ExitedWithCode(not_access), "");
  EXPECT_EXIT(
      {
        become_unprivileged();
        std::_Exit(outcome_code(repository_->delete_bucket_settings()));
      },
      ::testing::ExitedWithCode(not_access), "");
  // The storage location file knows no access kind: its save fails as unexpected.
  EXPECT_EXIT(
      {
        become_unprivileged();
        std::_Exit(outcome_code(repository_->save_bucket_settings({})));
      },
      ::testing::ExitedWithCode(outcome_code(ErrorKind::ErrUnexpected)), "");
}

TEST_F(SettingsRepositoryTest, EnsureCreatesTheDefaultsOnceWithoutAnOldFile) {
  auto created = repository_->ensure_settings_file();
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  // True means that this call created the settings file; false, further down, that one was already
  // there.
  EXPECT_TRUE(*created);
  EXPECT_TRUE(fs::is_directory(root_ / "Pictures" / "Transferred"));
  const std::string written = read_file(settings_file());
  EXPECT_EQ(*repository_->load_folder_settings(),
            (FolderSetting{(root_ / "Pictures" / "Transferred").string(), SubfolderType::YYYYMMDD, true, true, false}));

  // An old settings file that turns up after the new one exists is not imported: the call returns
  // false and the bytes on disk stay as they were.
  write_file(storage() / "DownloadSettingData.xml", "<root><data name=\"ChildFolder\">None</data></root>");
  EXPECT_EQ(repository_->ensure_settings_file(), false);
  EXPECT_EQ(read_file(settings_file()), written);
}

TEST_F(SettingsRepositoryTest, EnsureImportsTheOldSettingsFile) {
  const fs::path photos = root_ / "photos" / "2024";
  // The sample varies what the import has to accept: data elements directly under the root and one
  // level deeper, blanks around the folder path, and booleans in mixed and upper case.
  // ParentFolder becomes the import folder with the blanks trimmed.
  write_file(storage() / "DownloadSettingData.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n"
             "  <data name=\"ParentFolder\">  " +
                 photos.string() +
                 "  </data>\n"
                 "  <section><data name=\"ChildFolder\">yyyy_MM</data></section>\n"
                 "  <section><data name=\"CreateSubFolderIsChecked\">False</data>"
                 "<data name=\"DownloadMetadataIsChecked\">TRUE</data></section>\n"
                 "</Settings>");
  EXPECT_EQ(repository_->ensure_settings_file(), true);
  EXPECT_TRUE(fs::is_directory(photos));
  // The last flag has no counterpart in the old file and comes out false.
  EXPECT_EQ(*repository_->load_folder_settings(),
            (FolderSetting{photos.string(), SubfolderType::YYYY_MMDD, false, true, false}));
  // The import reads the old file and leaves it in place.
  EXPECT_TRUE(fs::exists(storage() / "DownloadSettingData.xml"));
}

TEST_F(SettingsRepositoryTest, EnsureFallsBackToTheDefaultsForAnUnusableOldFile) {
  const FolderSetting defaults{(root_ / "Pictures" / "Transferred").string(), SubfolderType::YYYYMMDD, true, true,
                               false};
  const std::string entity_attempt =
      "<!DOCTYPE s [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><s><data name=\"ParentFolder\">&e;</data></s>";
  // The length is given because the text contains null bytes: built from the literal alone, the
  // string would end after 3 of the 10 bytes.
  const std::string utf16("\xff\xfe<\0s\0/\0>\0", 10);
  // In order: a tag that is not closed, a document type with an external entity, UTF-16, a data
  // element without a name, and a relative folder. An unusable file is dropped whole: the fourth
  // one also holds a readable ChildFolder of None, yet the result has the default subfolder type.
  for (const std::string& content : {std::string("<s><data name=\"ChildFolder\">None</s>"), entity_attempt, utf16,
                                     std::string("<s><data>no name</data><data name=\"ChildFolder\">None</data></s>"),
                                     std::string("<s><data name=\"ParentFolder\">relative/photos</data></s>")}) {
    // With a settings file from the previous round still there, the call would return false
    // without looking at the old file.
    fs::remove(settings_file());
    write_file(storage() / "DownloadSettingData.xml", content);
    EXPECT_EQ(repository_->ensure_settings_file(), true) << content;
    EXPECT_EQ(*repository_->load_folder_settings(), defaults) << content;
  }
}

TEST_F(SettingsRepositoryTest, EnsureWritesNothingWhenTheImportFolderCannotBeCreated) {
  // A regular file in the middle of the path makes creating the folder fail even for root, and for
  // a reason other than access, hence the unexpected kind.
  write_file(root_ / "a-file", "x");
  write_file(storage() / "DownloadSettingData.xml",
             "<s><data name=\"ParentFolder\">" + (root_ / "a-file" / "photos").string() + "</data></s>");
  auto result = repository_->ensure_settings_file();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::ErrUnexpected);
  // The folder is made before the settings are saved, so a failure leaves no file and the next
  // call starts over.
  EXPECT_FALSE(fs::exists(settings_file()));

  // The same step refused for lack of permission gets a kind of its own.
  const fs::path locked = read_only_folder(root_ / "locked");
  write_file(storage() / "DownloadSettingData.xml",
             "<s><data name=\"ParentFolder\">" + (locked / "photos").string() + "</data></s>");
  EXPECT_EXIT(
      {
        become_unprivileged();
        auto created = repository_->ensure_settings_file();
        std::_Exit(created ? 100 : outcome_code(created.error().kind()));
      },
      ::testing::ExitedWithCode(outcome_code(ErrorKind::TransFolderNotAccess)), "");
  // The child works on the same disk, so a file it had written would show up here.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsRepositoryTest, EnsureWithoutPicturesFolderSavesAnEmptyImportFolder) {
  // A failed Pictures lookup is not passed on as an error, unlike a missing data root: the
  // settings are saved with an empty import folder.
  use_pictures(std::unexpected(std::string("Failed to get picture directory")));
  EXPECT_EQ(repository_->ensure_settings_file(), true);
  EXPECT_EQ(*repository_->load_folder_settings(), (FolderSetting{"", SubfolderType::YYYYMMDD, true, true, false}));
}

// Bucket names and prefixes all differ, so two locations swapped on writing or reading would show.
const BucketInfo kBucket{"eu-west-1",    {"m", "middle/"},  {"x", "xl/"},          {"o", "original/"},
                         {"e", "exif/"}, {"eo", "expand/"}, {"ee", "expand_exif/"}};

TEST_F(SettingsRepositoryTest, StorageLocationFileLifecycle) {
  // A missing location file is an error here, whereas missing folder settings load as defaults.
  // Deleting a missing file succeeds.
  EXPECT_EQ(repository_->load_bucket_settings().error(), AppError::unexpected("BucketInfo file not found"));
  EXPECT_TRUE(repository_->delete_bucket_settings());

  ASSERT_TRUE(repository_->save_bucket_settings(kBucket));
  EXPECT_EQ(read_file(bucket_file()), bucket_info_to_pretty_json(kBucket));
  EXPECT_EQ(*repository_->load_bucket_settings(), kBucket);
  ASSERT_TRUE(repository_->save_bucket_settings({}));
  EXPECT_EQ(*repository_->load_bucket_settings(), BucketInfo{});

  // A read-only file goes all the same.
  fs::permissions(bucket_file(), fs::perms::owner_read);
  // On Linux the removal depends on the folder's permissions, not on the file's mode.
  EXPECT_TRUE(repository_->delete_bucket_settings());
  EXPECT_FALSE(fs::exists(bucket_file()));
}

TEST_F(SettingsRepositoryTest, StorageLocationFileReadFailures) {
  // Unlike the folder settings, this file must hold its fields. Column 14 is the closing brace,
  // where the parser finds that `middle` has not come.
  write_file(bucket_file(), R"({"region":"r"})");
  EXPECT_EQ(repository_->load_bucket_settings().error(),
            AppError::unexpected("missing field `middle` at line 1 column 14"));
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows instead of the second byte.
  write_file(bucket_file(), "{\"region\":\"\xc3\"}");
  EXPECT_EQ(repository_->load_bucket_settings().error(), AppError::unexpected("stream did not contain valid UTF-8"));
}

// The system's checks, with the home folder in the test folder and some folders reported as lying
// on removable or network drives.
class SimulatedDrives final : public platform::FolderChecks {
 public:
  SimulatedDrives(const fs::path& home, std::set<fs::path> non_fixed)
      : system_(sources(home)), non_fixed_(std::move(non_fixed)) {}
  bool is_hidden(const fs::path& folder) const override { return system_.is_hidden(folder); }
  // Matches the exact path: a folder inside a listed drive would not be reported.
  bool is_non_fixed_drive(const fs::path& folder) const override { return non_fixed_.contains(folder); }
  bool is_system_folder(const fs::path& folder) const override { return system_.is_system_folder(folder); }

 private:
  // The trash folders are derived from the test's home, so a trash folder can be a real one inside
  // the test root.
  static platform::LinuxFolderCheckSources sources(const fs::path& home) {
    platform::LinuxFolderCheckSources sources;
    sources.home = home;
    sources.trash_folders = platform::home_trash_folders(std::nullopt, home);
    return sources;
  }
  platform::LinuxFolderChecks system_;
  std::set<fs::path> non_fixed_;
};

// A folder path of exactly `bytes` bytes below `base`.
fs::path folder_of_length(const fs::path& base, std::size_t bytes) {
  std::string path = base.string() + "/";
  // Adds names of up to 50 bytes, parted by slashes, so no name comes near the usual 255-byte
  // limit. From 30 bytes towards 200 the length runs 80, 81, 131, 132, 182, 183, 200. When a
  // single byte is missing after a name, an "e" fills it, because a slash would end the path. A
  // base already longer than the goal is returned too long.
  while (path.size() < bytes) {
    const std::size_t remaining = bytes - path.size();
    path += std::string(std::min<std::size_t>(remaining, 50), 'd');
    if (path.size() < bytes) path += path.size() + 1 == bytes ? "e" : "/";
  }
  return path;
}

TEST_F(SettingsRepositoryTest, ValidateImportFolder) {
  const fs::path usual = root_ / "photos";
  const fs::path long_ok = folder_of_length(root_, 200);
  const fs::path hidden = root_ / ".hidden";
  const fs::path stick = root_ / "media" / "stick";
  const fs::path share = root_ / "share";
  const fs::path home_trash = root_ / ".local" / "share" / "Trash" / "files" / "x";
  const fs::path mount_trash = root_ / "disk" / ".Trash-1000" / "files";
  for (const fs::path& folder : {usual, long_ok, hidden, stick, share, home_trash, mount_trash}) {
    fs::create_directories(folder);
  }
  write_file(root_ / "a-file", "x");
  // Uses the name of the write test's file, so a write test that ran in the hidden folder would
  // disturb it.
  write_file(hidden / ".vo_write", "left by someone");
  const SimulatedDrives checks(root_, {stick, share});

  // Just the folder text matters to these cases; the other settings are filler.
  auto check = [&](const std::string& text) { return validate_import_folder({text, {}, false, false, false}, checks); };
  struct Case {
    std::string folder;
    ImportFolderCheck expected;
  };
  // The folder text is judged as a whole: cut at its null byte, that entry would name the valid
  // folder. The relative path leads to the same valid folder, so its refusal comes from being
  // relative.
  const Case cases[] = {
      {"", ImportFolderCheck::NotAccess},
      {usual.string(), ImportFolderCheck::Valid},
      {usual.string() + "/", ImportFolderCheck::Valid},
      {long_ok.string(), ImportFolderCheck::Valid},
      {long_ok.string() + "x", ImportFolderCheck::TooLong},  // 201 bytes, and missing: the length decides first
      {(root_ / "missing").string(), ImportFolderCheck::NotAccess},
      {(root_ / "a-file").string(), ImportFolderCheck::NotAccess},
      {usual.string() + std::string("\0", 1) + "x", ImportFolderCheck::NotAccess},
      {hidden.string(), ImportFolderCheck::NotSupport},
      {stick.string(), ImportFolderCheck::NotSupport},
      {share.string(), ImportFolderCheck::NotSupport},
      {fs::relative(usual, fs::current_path()).string(), ImportFolderCheck::NotSupport},
      {home_trash.string(), ImportFolderCheck::NotSupport},
      {mount_trash.string(), ImportFolderCheck::NotSupport},
      {"/dev/shm", ImportFolderCheck::NotSupport},
  };
  // Guards the length cases: a temporary root too long for the helper would move the path off the
  // 200-byte limit.
  ASSERT_EQ(long_ok.string().size(), 200u);
  for (const Case& c : cases) EXPECT_EQ(check(c.folder), c.expected) << c.folder;

  // The hidden folder was refused before the write test: the file there is untouched.
  EXPECT_EQ(read_file(hidden / ".vo_write"), "left by someone");
  // The write test leaves nothing behind, and removes a file of its name it finds.
  write_file(usual / ".vo_write", "stale");
  EXPECT_EQ(check(usual.string()), ImportFolderCheck::Valid);
  EXPECT_TRUE(fs::is_empty(usual));
}

TEST_F(SettingsRepositoryTest, ValidateRefusesAFolderTheUserCannotWriteTo) {
  const fs::path locked = read_only_folder(root_ / "locked");
  const SimulatedDrives checks(root_, {});
  EXPECT_EXIT(
      {
        become_unprivileged();
        std::_Exit(static_cast<int>(validate_import_folder({locked.string(), {}, false, false, false}, checks)) + 10);
      },
      ::testing::ExitedWithCode(static_cast<int>(ImportFolderCheck::NotAccess) + 10), "");
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace tarvo
