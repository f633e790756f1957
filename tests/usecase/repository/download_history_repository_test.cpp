#include "usecase/repository/download_history_repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"
#include "util/crypto.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kKeyJan = "images/original/user-1/dev/20240131/07/a.JPG";
constexpr const char* kKeyFeb = "images/original/user-1/dev/20240201/23/b.JPG";

// Made with `openssl enc -aes-256-cbc` under the test identity (see the cipher's tests) from the
// pretty form of {"user-1": {"LastDateTime": "20240131/07", "ContentIds": [kKeyJan]}}.
constexpr const char* kOneKeyFile =
    "dxw1NvSKatTagyOjn3eJjKh9nI8CGovLkRqxteP4n/CDZ2M0NQblyqpGhi6n6qxbv65fravfbkxVGAH0qoVd6o8bx3twAQioGwxRLAk4qe+"
    "82g2FeW1PmP4SU+mDn4kZFHubCoTKle8Bnwv+qlJTij886wDjA7fCFRXJVa6FM3EpC1zbPS/hRgvUbtBvKGMR";

class DownloadHistoryRepositoryTest : public testing::LocalStoreTest {
 protected:
  fs::path file() const { return storage_dir() / "RecentDownloadData"; }
  void write_plain(std::string_view json) { write_file(file(), *crypto::encrypt_text(json)); }
  std::string plain_file() const { return *crypto::decrypt_text(read_file(file())); }

  FileDownloadHistoryRepository repository_;
};

TEST_F(DownloadHistoryRepositoryTest, FirstUpdateCreatesAPrivateFileWithGoldenBytes) {
  EXPECT_EQ(*repository_.load_history(), DownloadHistory{});
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), std::nullopt);
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::nullopt);

  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  EXPECT_EQ(read_file(file()), kOneKeyFile);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(storage_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(storage_dir() / "RecentDownloadData.tmp"));

  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), "20240131/07");
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::set<std::string>{kKeyJan});
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-2"), std::nullopt);
}

TEST_F(DownloadHistoryRepositoryTest, AnExistingStorageFolderIsNarrowedToTheOwner) {
  fs::create_directories(storage_dir());
  fs::permissions(storage_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  EXPECT_EQ(fs::status(storage_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(DownloadHistoryRepositoryTest, LastDateTimeFollowsTheLastKeyRecorded) {
  struct Step {
    std::string key;
    std::string last_date_time;
  };
  const Step steps[] = {
      {kKeyFeb, "20240201/23"},
      {kKeyJan, "20240131/07"},  // an older image moves it back
      {"a/b", ""},               // too few levels
      {kKeyFeb, "20240201/23"},
      // Levels that are not a date and an hour never become the starting point of a listing.
      {"images/original/user-1/dev/odd/IMG.JPG", ""},
      {"images/original/user-1/dev/2024013a/07/c.JPG", ""},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(repository_.update_download_history("user-1", step.key));
    EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), step.last_date_time) << step.key;
    // A fresh reader of the file sees the same.
    EXPECT_EQ(*FileDownloadHistoryRepository().get_last_downloaded_date("user-1"), step.last_date_time) << step.key;
  }
  EXPECT_EQ(repository_.get_downloaded_content_ids("user-1")->value().size(), 5u);
}

TEST_F(DownloadHistoryRepositoryTest, RecordingAKeyTwiceKeepsOneEntryAndStillRewritesTheFile) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(file()), kOneKeyFile);
}

TEST_F(DownloadHistoryRepositoryTest, AHistoryThatCannotBeReadFailsEveryCallAndIsLeftUntouched) {
  struct Case {
    std::string stored;  // the file's bytes
    std::string error;
  };
  const Case cases[] = {
      {*crypto::encrypt_text(R"({"u": {"ContentIds": []}})"),
       "Failed to parse decrypted JSON (fallback array): invalid type: map, expected a sequence at line 1 column 1"},
      {"not base64", "Failed to decrypt history file: Base64 decode failed: Invalid symbol 32, offset 3."},
      {"\xFF", "read error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.stored);
    EXPECT_EQ(repository_.load_history().error(), c.error);
    EXPECT_EQ(repository_.get_last_downloaded_date("u").error(), c.error);
    EXPECT_EQ(repository_.get_downloaded_content_ids("u").error(), c.error);
    EXPECT_EQ(repository_.update_download_history("u", kKeyJan).error(), c.error);
    EXPECT_EQ(read_file(file()), c.stored);
  }
}

TEST_F(DownloadHistoryRepositoryTest, AnotherAccountsHistoryIsNeverReadEvenAfterThisObjectWroteIt) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  testing::use_identity(std::string("uid:1001;machine:0123456789abcdef0123456789abcdef"));
  const auto result = repository_.get_downloaded_content_ids("user-1");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to decrypt history file: ")) << result.error();
  EXPECT_FALSE(repository_.update_download_history("user-1", kKeyFeb));
  EXPECT_EQ(read_file(file()), kOneKeyFile);
}

TEST_F(DownloadHistoryRepositoryTest, OlderFormAndOtherSpellingAreRewrittenInTheCurrentForm) {
  write_plain(R"([{"Key": "user-1", "Value": {"<LastDateTime>k__BackingField": "2023/1",
                   "<ContentIds>k__BackingField": ["old"]}}])");
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), "2023/1");
  // Loading alone does not rewrite the file.
  EXPECT_TRUE(plain_file().starts_with("["));
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  EXPECT_EQ(plain_file(),
            "{\n  \"user-1\": {\n    \"LastDateTime\": \"20240131/07\",\n    \"ContentIds\": [\n"
            "      \"" +
                std::string(kKeyJan) + "\",\n      \"old\"\n    ]\n  }\n}");

  write_plain(R"({"user-2": {"LastDateTime": "x", "ContentIDs": ["k"]}})");
  ASSERT_TRUE(repository_.update_download_history("user-2", "k"));
  EXPECT_EQ(plain_file(),
            "{\n  \"user-2\": {\n    \"LastDateTime\": \"\",\n    \"ContentIds\": [\n      \"k\"\n    ]\n  }\n}");
}

TEST_F(DownloadHistoryRepositoryTest, InterruptedSaveLeavesThePreviousHistoryReadable) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan));
  // A folder in the way of the temporary file makes the next save fail before anything replaces the
  // history.
  fs::create_directory(storage_dir() / "RecentDownloadData.tmp");
  const auto failed = repository_.update_download_history("user-1", kKeyFeb);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "create error: Is a directory");
  EXPECT_EQ(read_file(file()), kOneKeyFile);
  // Nothing of the failed update is remembered.
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::set<std::string>{kKeyJan});

  fs::remove(storage_dir() / "RecentDownloadData.tmp");
  write_file(root_ / "elsewhere", "");
  ASSERT_TRUE(app_paths::set_app_data_root(root_ / "elsewhere"));
  EXPECT_TRUE(repository_.update_download_history("user-1", kKeyJan).error().starts_with("mkdir error: "));
}

TEST_F(DownloadHistoryRepositoryTest, ChangesMadeByAnotherWriterAreSeen) {
  FileDownloadHistoryRepository other;
  ASSERT_TRUE(repository_.update_download_history("user-1", "k1"));
  ASSERT_TRUE(other.update_download_history("user-1", "k2"));
  ASSERT_TRUE(repository_.update_download_history("user-2", "k3"));
  EXPECT_EQ(*other.get_downloaded_content_ids("user-1"), (std::set<std::string>{"k1", "k2"}));
  EXPECT_EQ(*other.get_downloaded_content_ids("user-2"), std::set<std::string>{"k3"});

  // Rewritten in place behind its back.
  write_plain(R"({"user-9": {"LastDateTime": "", "ContentIds": []}})");
  EXPECT_EQ(*repository_.load_history(), (DownloadHistory{{"user-9", {}}}));
  fs::remove(file());
  EXPECT_EQ(*repository_.load_history(), DownloadHistory{});
}

TEST_F(DownloadHistoryRepositoryTest, ConcurrentUpdatesAreAllRecorded) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(repository_.update_download_history("user-1", "k" + std::to_string(t) + "_" + std::to_string(i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FileDownloadHistoryRepository().get_downloaded_content_ids("user-1")->value().size(), 40u);
}

TEST_F(DownloadHistoryRepositoryTest, UnknownStorageFolderFallsBackToTheCurrentFolder) {
  const app_paths::AppPaths uninitialised(testing::fake_environment({}));
  FileDownloadHistoryRepository repository(uninitialised);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const auto result = repository.update_download_history("user-1", kKeyJan);
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(root_ / "RecentDownloadData"), kOneKeyFile);
}

}  // namespace
}  // namespace tarvo
