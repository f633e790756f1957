/*
 * Exercises the file-backed download history: an update appends an encrypted record to a journal
 * beside the history file, and compaction folds the journal into a whole new file and removes it.
 * The tests call one repository, then look at the raw bytes on disk or open a second repository on
 * the same paths to see what a later process would load. The first fixture covers the calls, their
 * errors and what the file holds. The second, in journal_cases, covers replay after a killed
 * process, torn or damaged records and the moment at which the file is rewritten. Both fixtures
 * share one cipher with the repositories, so a test can plant or decrypt files without going
 * through them.
 */
#include "usecase/repository/download_history_repository.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"
#include "usecase/repository/download_history_journal.hpp"
#include "usecase/repository/file_download_history_repository.hpp"
#include "util/crypto.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The fifth and sixth levels are the date and the hour, so recording this key gives LastDateTime
// "20240131/07"; kKeyFeb gives "20240201/23".
constexpr const char* kKeyJan = "images/original/user-1/dev/20240131/07/a.JPG";
constexpr const char* kKeyFeb = "images/original/user-1/dev/20240201/23/b.JPG";
constexpr std::string_view kNoLimit;  // no date and hour limit

// Made with `openssl enc -aes-256-cbc` under the test identity (see the cipher's tests) from the
// pretty form of {"user-1": {"LastDateTime": "20240131/07", "ContentIds": [kKeyJan]}}.
constexpr const char* kOneKeyFile =
    "dxw1NvSKatTagyOjn3eJjKh9nI8CGovLkRqxteP4n/CDZ2M0NQblyqpGhi6n6qxbv65fravfbkxVGAH0qoVd6o8bx3twAQioGwxRLAk4qe+"
    "82g2FeW1PmP4SU+mDn4kZFHubCoTKle8Bnwv+qlJTij886wDjA7fCFRXJVa6FM3EpC1zbPS/hRgvUbtBvKGMR";

// Writes the history file as a whole rewrite of the store leaves it.
void write_history_file(const crypto::Cipher& cipher, const fs::path& file, const DownloadHistory& history) {
  // Equal text has to encrypt to equal bytes here, because the tests compare whole encrypted files
  // with each other and with kOneKeyFile.
  write_file(file, *cipher.encrypt_text(download_history_to_pretty_json(history)));
}

// Holds one repository together with helpers that reach the same files directly, so a test can
// change the disk behind the repository's back or check what it left there.
class DownloadHistoryRepositoryTest : public testing::LocalStoreTest {
 protected:
  fs::path file() const { return storage_dir() / "RecentDownloadData"; }
  fs::path journal() const { return storage_dir() / "RecentDownloadData.journal"; }
  // Bypasses the repository and leaves a journal that is already there in place, which makes it
  // stand for another writer.
  void write_plain(std::string_view json) { write_file(file(), *cipher_->encrypt_text(json)); }
  // Sees the history file alone: records still in the journal are missing from it until
  // compact_history has run.
  std::string plain_file() const { return *cipher_->decrypt_text(read_file(file())); }

  // The base fixture is constructed before this member, so paths() and cipher_ are ready when the
  // initializer uses them.
  FileDownloadHistoryRepository repository_{paths(), cipher_};
};

TEST_F(DownloadHistoryRepositoryTest, FirstUpdateCreatesAPrivateFileWithGoldenBytes) {
  // The outer value says that the read worked, and the inner optional that the user has no entry.
  // A history that does not exist yet is therefore not an error.
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), std::nullopt);
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::nullopt);

  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  // The update alone leaves its record in the journal; the history file checked next appears with
  // this call.
  ASSERT_TRUE(repository_.compact_history());
  EXPECT_EQ(read_file(file()), kOneKeyFile);
  EXPECT_FALSE(fs::exists(journal()));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(storage_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(storage_dir() / "RecentDownloadData.tmp"));

  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), "20240131/07");
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::set<std::string>{kKeyJan});
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-2"), std::nullopt);
}

// Each removal wipes what was recorded before it, and the final file holds user-2 alone. The
// repository must therefore go back to the disk on every update; a history kept in memory would
// bring user-1 back.
TEST_F(DownloadHistoryRepositoryTest, AStorageFolderRemovedBetweenRecordsIsMadeAgain) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  ASSERT_TRUE(repository_.compact_history());
  fs::remove_all(storage_dir());
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyFeb, kNoLimit));
  fs::remove_all(storage_dir());
  ASSERT_TRUE(repository_.update_download_history("user-2", kKeyJan, kNoLimit));
  ASSERT_TRUE(repository_.compact_history());
  EXPECT_EQ(*download_history_from_json(plain_file()), (DownloadHistory{{"user-2", {"20240131/07", {kKeyJan}}}}));
  EXPECT_EQ(fs::status(storage_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(DownloadHistoryRepositoryTest, AnExistingStorageFolderIsNarrowedToTheOwner) {
  fs::create_directories(storage_dir());
  // The folder starts as 0755, and a single update has to bring it down to 0700.
  fs::permissions(storage_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  EXPECT_EQ(fs::status(storage_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(DownloadHistoryRepositoryTest, LastDateTimeFollowsTheLastKeyRecorded) {
  struct Step {
    std::string key;
    std::string last_date_time;
  };
  // The steps share one user and build on each other. LastDateTime is taken from the newest record
  // and not from the highest date, so the second step goes back from "20240201/23" to
  // "20240131/07". A key without a usable date and hour sets it to an empty string, which differs
  // from the nullopt of an unknown user.
  const Step steps[] = {
      {kKeyFeb, "20240201/23"},
      {kKeyJan, "20240131/07"},  // an older image moves it back
      {"a/b", ""},               // too few levels
      {kKeyFeb, "20240201/23"},
      // Levels that are not a date and an hour never become the starting point of a listing.
      {"images/original/user-1/dev/odd/IMG.JPG", ""},
      {"images/original/user-1/dev/2024013a/07/c.JPG", ""},
  };
  // The fresh reader in each round folds the journal into the file and removes it, so from the
  // second round on repository_ also has to cope with files that another object changed.
  for (const auto& step : steps) {
    ASSERT_TRUE(repository_.update_download_history("user-1", step.key, kNoLimit));
    EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), step.last_date_time) << step.key;
    // A fresh reader of the file sees the same.
    EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_last_downloaded_date("user-1"), step.last_date_time)
        << step.key;
  }
  // Six steps were recorded, but kKeyFeb came twice, which leaves five distinct keys.
  EXPECT_EQ(repository_.get_downloaded_content_ids("user-1")->value().size(), 5u);
}

// A known key still needs its record, because it can move LastDateTime: in the steps above the
// second kKeyFeb brings the date back to "20240201/23". The set of keys is what removes the
// duplicate.
TEST_F(DownloadHistoryRepositoryTest, RecordingAKeyTwiceKeepsOneEntryAndStillRecordsIt) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  const auto before = fs::file_size(journal());
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  // Growth of the journal proves that the second record was written and not skipped as already
  // known.
  EXPECT_GT(fs::file_size(journal()), before);
  ASSERT_TRUE(repository_.compact_history());
  EXPECT_EQ(read_file(file()), kOneKeyFile);
}

TEST_F(DownloadHistoryRepositoryTest, AHistoryThatCannotBeReadFailsEveryCallAndIsLeftUntouched) {
  struct Case {
    std::string stored;  // the file's bytes
    std::string error;
  };
  // Each case fails at a later or earlier stage of loading. The first decrypts, but its entry has
  // no LastDateTime, and the reported error is that of the second attempt, which expects an array.
  // The second stops at the space, byte 32, at offset 3 of the text. The third is refused as text
  // before any decoding.
  const Case cases[] = {
      {*cipher_->encrypt_text(R"({"u": {"ContentIds": []}})"),
       "Failed to parse decrypted JSON (fallback array): invalid type: map, expected a sequence at line 1 column 1"},
      {"not base64", "Failed to decrypt history file: Base64 decode failed: Invalid symbol 32, offset 3."},
      {"\xFF", "read error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.stored);
    EXPECT_EQ(repository_.get_last_downloaded_date("u").error(), c.error);
    EXPECT_EQ(repository_.get_downloaded_content_ids("u").error(), c.error);
    EXPECT_EQ(repository_.update_download_history("u", kKeyJan, kNoLimit).error(), c.error);
    // A failed update must not replace a history it could not read with a new one, since that
    // would lose the stored keys.
    EXPECT_EQ(read_file(file()), c.stored);
  }
}

TEST_F(DownloadHistoryRepositoryTest, AnotherAccountsHistoryIsNeverReadEvenAfterThisObjectWroteIt) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  // Only the journal holds the record so far: it is not dropped as torn, nor replaced.
  const std::string journal_bytes = read_file(journal());
  // Same paths, but a cipher made from another identity, so this object finds the files and cannot
  // decrypt them.
  FileDownloadHistoryRepository other_account(
      paths(), testing::cipher_of(std::string("uid:1001;machine:0123456789abcdef0123456789abcdef")));
  const auto from_journal = other_account.get_downloaded_content_ids("user-1");
  ASSERT_FALSE(from_journal);
  EXPECT_TRUE(from_journal.error().starts_with("Failed to read history journal: line 2: ")) << from_journal.error();
  EXPECT_FALSE(other_account.update_download_history("user-1", kKeyFeb, kNoLimit));
  EXPECT_EQ(read_file(journal()), journal_bytes);
  EXPECT_FALSE(fs::exists(file()));

  // Compaction moves the record into the history file and removes the journal, so the other
  // account now fails at the file and reports a different error.
  ASSERT_TRUE(repository_.compact_history());
  const auto from_file = other_account.get_downloaded_content_ids("user-1");
  ASSERT_FALSE(from_file);
  EXPECT_TRUE(from_file.error().starts_with("Failed to decrypt history file: ")) << from_file.error();
  EXPECT_FALSE(other_account.update_download_history("user-1", kKeyFeb, kNoLimit));
  EXPECT_EQ(read_file(file()), kOneKeyFile);
}

TEST_F(DownloadHistoryRepositoryTest, OlderFormAndOtherSpellingAreRewrittenInTheCurrentForm) {
  // The older form is an array of key and value pairs with longer field names; loading accepts it
  // next to the current object form.
  write_plain(R"([{"Key": "user-1", "Value": {"<LastDateTime>k__BackingField": "2023/1",
                   "<ContentIds>k__BackingField": ["old"]}}])");
  // A stored date is handed back as it stands: "2023/1" would not be taken from a key, yet it
  // survives loading.
  EXPECT_EQ(*repository_.get_last_downloaded_date("user-1"), "2023/1");
  // Loading alone does not rewrite the file.
  EXPECT_TRUE(plain_file().starts_with("["));
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  ASSERT_TRUE(repository_.compact_history());
  // The keys come out in sorted order, so the new key stands before "old" although it was added
  // later. The stored date gives way to that of the new record.
  EXPECT_EQ(plain_file(),
            "{\n  \"user-1\": {\n    \"LastDateTime\": \"20240131/07\",\n    \"ContentIds\": [\n"
            "      \"" +
                std::string(kKeyJan) + "\",\n      \"old\"\n    ]\n  }\n}");

  // Here only the spelling "ContentIDs" differs. The key "k" is already present, but recording it
  // still replaces the date "x" with an empty one, as it has no date and hour levels.
  write_plain(R"({"user-2": {"LastDateTime": "x", "ContentIDs": ["k"]}})");
  ASSERT_TRUE(repository_.update_download_history("user-2", "k", kNoLimit));
  ASSERT_TRUE(repository_.compact_history());
  EXPECT_EQ(plain_file(),
            "{\n  \"user-2\": {\n    \"LastDateTime\": \"\",\n    \"ContentIds\": [\n      \"k\"\n    ]\n  }\n}");
}

TEST_F(DownloadHistoryRepositoryTest, InterruptedSaveLeavesThePreviousHistoryReadable) {
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyJan, kNoLimit));
  ASSERT_TRUE(repository_.compact_history());
  {
    // Without a journal, an update that cannot create one fails and leaves nothing behind.
    const testing::UnwritableFolder locked(storage_dir());
    if (!locked.active()) GTEST_SKIP() << "the file system cannot refuse new names here";
    const auto failed = repository_.update_download_history("user-1", kKeyFeb, kNoLimit);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("create error: ")) << failed.error();
    // The refused key must not linger in memory either, or this object would report a download
    // that a later process does not know of.
    EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::set<std::string>{kKeyJan});
  }
  EXPECT_EQ(read_file(file()), kOneKeyFile);
  EXPECT_FALSE(fs::exists(journal()));

  // A rewrite that fails keeps the previous file and the journal that extends it.
  ASSERT_TRUE(repository_.update_download_history("user-1", kKeyFeb, kNoLimit));
  {
    const testing::UnwritableFolder locked(storage_dir());
    // The journal already exists, so the update before the lock succeeded; the rewrite needs a new
    // name in the folder and is refused.
    const auto failed = repository_.compact_history();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("create error: ")) << failed.error();
  }
  EXPECT_EQ(read_file(file()), kOneKeyFile);
  // Besides checking the keys, this fresh reader folds the journal into the file and removes it,
  // which frees the name for the directory made next.
  EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-1"),
            (std::set<std::string>{kKeyJan, kKeyFeb}));

  // A folder in the way of the journal makes the update fail before anything is recorded.
  fs::create_directory(journal());
  EXPECT_EQ(repository_.update_download_history("user-1", "k", kNoLimit).error(), "journal read error: Is a directory");
  fs::remove(journal());
  // The key "k" is absent, so the failed update left neither a record on disk nor a trace in
  // memory.
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), (std::set<std::string>{kKeyJan, kKeyFeb}));

  // A regular file stands where the paths expect a folder, so the storage folder cannot be made
  // below it.
  write_file(root_ / "elsewhere", "");
  FileDownloadHistoryRepository elsewhere(app_paths::AppPaths(root_ / "elsewhere"), cipher_);
  EXPECT_TRUE(elsewhere.update_download_history("user-1", kKeyJan, kNoLimit).error().starts_with("mkdir error: "));
}

TEST_F(DownloadHistoryRepositoryTest, ChangesMadeByAnotherWriterAreSeen) {
  // Two repositories on the same files write in turn, as two processes might. Each must pick up
  // the other's records before it adds its own, or k1 or k2 would be missing at the end.
  FileDownloadHistoryRepository other(paths(), cipher_);
  ASSERT_TRUE(repository_.update_download_history("user-1", "k1", kNoLimit));
  ASSERT_TRUE(other.update_download_history("user-1", "k2", kNoLimit));
  ASSERT_TRUE(repository_.update_download_history("user-2", "k3", kNoLimit));
  EXPECT_EQ(*other.get_downloaded_content_ids("user-1"), (std::set<std::string>{"k1", "k2"}));
  EXPECT_EQ(*other.get_downloaded_content_ids("user-2"), std::set<std::string>{"k3"});

  // Rewritten in place behind its back.
  write_plain(R"({"user-9": {"LastDateTime": "", "ContentIds": []}})");
  // A stored user with no keys gives an empty set, while user-1, gone from the replaced file,
  // gives nullopt. Journal records that belonged to the earlier file must not bring user-1 back.
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-9"), std::set<std::string>{});
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-1"), std::nullopt);
  fs::remove(file());
  EXPECT_EQ(*repository_.get_downloaded_content_ids("user-9"), std::nullopt);
}

// Four threads share one repository and record ten keys each. The names differ in both numbers, as
// in "k2_7", so one lost update would make the final count fall below 40.
TEST_F(DownloadHistoryRepositoryTest, ConcurrentUpdatesAreAllRecorded) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop goes on changing its variable while
    // the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            repository_.update_download_history("user-1", "k" + std::to_string(t) + "_" + std::to_string(i), kNoLimit));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-1")->value().size(), 40u);
}

TEST_F(DownloadHistoryRepositoryTest, UnknownStorageFolderFallsBackToTheCurrentFolder) {
  // Built before the working directory changes, so the relative path has to be resolved at each
  // call and not at construction.
  FileDownloadHistoryRepository repository(app_paths::AppPaths::resolve(testing::fake_environment({}), nullptr),
                                           cipher_);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const auto result = repository.update_download_history("user-1", kKeyJan, kNoLimit);
  // The working directory belongs to the whole process. It is put back before the assertion,
  // because a failing ASSERT returns at once and would leave later tests running in root_.
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error();
  fs::current_path(root_);
  const auto compacted = repository.compact_history();
  fs::current_path(previous);
  ASSERT_TRUE(compacted) << compacted.error();
  EXPECT_EQ(read_file(root_ / "RecentDownloadData"), kOneKeyFile);
}

namespace journal_cases {

// Index 25 gives hour 01 and the name IMG_0025.JPG: the hour wraps at 24, while the full index in
// the name keeps every key distinct.
std::string key_at(int index) {
  return fmt::format("images/original/user-1/dev/20240131/{:02}/IMG_{:04}.JPG", index % 24, index);
}

// Has no repository member, unlike the fixture above: each test builds its own, and every new
// object plays the part of a newly started process.
class HistoryJournalTest : public testing::LocalStoreTest {
 protected:
  fs::path file() const { return storage_dir() / "RecentDownloadData"; }
  fs::path journal() const { return storage_dir() / "RecentDownloadData.journal"; }

  // Records keys first..first+count-1 of user-1 in a repository that is then dropped without a rewrite, as a
  // killed process would leave them.
  void record_without_rewrite(int first, int count) {
    FileDownloadHistoryRepository killed(paths(), cipher_);
    for (int i = first; i < first + count; ++i)
      ASSERT_TRUE(killed.update_download_history("user-1", key_at(i), kNoLimit));
  }
  // Gives the set that record_without_rewrite leaves when called with the same arguments, for
  // comparison with what was loaded.
  static std::set<std::string> keys(int first, int count) {
    std::set<std::string> out;
    for (int i = first; i < first + count; ++i) out.insert(key_at(i));
    return out;
  }
};

TEST_F(HistoryJournalTest, RecordsOnlyInTheJournalAreReplayedAndFoldedIntoTheFileAtTheNextStart) {
  record_without_rewrite(0, 3);
  // Three records are too few to trigger a rewrite, so the journal is all that exists at this
  // point.
  EXPECT_FALSE(fs::exists(file()));
  // The journal is private and holds no key in the clear.
  EXPECT_EQ(fs::status(journal()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(journal()).find("IMG_"), std::string::npos);

  FileDownloadHistoryRepository next_start(paths(), cipher_);
  // This first read does the work: it replays the journal, writes the result as the history file
  // and removes the journal. The date is that of the last record, index 2.
  EXPECT_EQ(*next_start.get_downloaded_content_ids("user-1"), keys(0, 3));
  EXPECT_EQ(*next_start.get_last_downloaded_date("user-1"), "20240131/02");
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(*download_history_from_json(*cipher_->decrypt_text(read_file(file()))),
            (DownloadHistory{{"user-1", {"20240131/02", keys(0, 3)}}}));

  // On top of a file as well.
  record_without_rewrite(3, 2);
  EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-1"), keys(0, 5));
}

TEST_F(HistoryJournalTest, AnUnfinishedLastRecordIsDroppedAndLaterRecordsStillCount) {
  struct Tail {
    const char* name;
    std::function<std::string(const std::string& record)> bytes;  // appended after two whole records
  };
  // A record counts once its line feed is written, so even the full text without it is dropped.
  // The zeros stand for a tail whose length reached the disk without its data.
  const Tail tails[] = {
      {"half a record", [](const std::string& record) { return record.substr(0, record.size() / 2); }},
      {"all but the line feed", [](const std::string& record) { return record.substr(0, record.size() - 1); }},
      {"zeros", [](const std::string&) { return std::string(300, '\0'); }},
  };
  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.name);
    fs::remove_all(storage_dir());
    record_without_rewrite(0, 3);
    // Cut the third record as a crash in its write would.
    const std::string whole = read_file(journal());
    // The search starts before the final line feed and so finds the one that ends the second
    // record. For "h\na\nb\nc\n", 8 bytes long, it starts at 6, finds 5, and the third record
    // begins at 6.
    const std::size_t third = whole.rfind('\n', whole.size() - 2) + 1;
    write_file(journal(), whole.substr(0, third) + tail.bytes(whole.substr(third)));

    FileDownloadHistoryRepository next_start(paths(), cipher_);
    EXPECT_EQ(*next_start.get_downloaded_content_ids("user-1"), keys(0, 2));
    // Recording after the cut checks that the new line does not get joined to the leftover bytes,
    // which would damage it for the next reader.
    ASSERT_TRUE(next_start.update_download_history("user-1", key_at(7), kNoLimit));
    EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-1"),
              (std::set<std::string>{key_at(0), key_at(1), key_at(7)}));
  }
}

// Several records recorded together are the lines each would have been alone, each limited by its
// own limit, appended after the header in listing order.
TEST_F(HistoryJournalTest, RecordsRecordedTogetherAreOneLineEachWithTheirOwnLimits) {
  // The second key lies in hour 05 and its limit is hour 03, so it is recorded with "20240131/03".
  // The other two have no limit and keep their own hours.
  const std::vector<DownloadRecord> batch = {{key_at(1), ""}, {key_at(5), "20240131/03"}, {key_at(2), ""}};
  ASSERT_TRUE(FileDownloadHistoryRepository(paths(), cipher_).record_downloads("user-1", batch));
  const std::string bytes = read_file(journal());
  // One line feed for the header and one for each of the three records.
  EXPECT_EQ(std::ranges::count(bytes, '\n'), 4);
  const auto replay = history_journal::read(*cipher_, bytes, std::nullopt);
  ASSERT_TRUE(replay);
  EXPECT_FALSE(replay->torn_tail);
  EXPECT_EQ(replay->records, (std::vector<history_journal::Record>{{"user-1", key_at(1), "20240131/01"},
                                                                   {"user-1", key_at(5), "20240131/03"},
                                                                   {"user-1", key_at(2), "20240131/02"}}));
  FileDownloadHistoryRepository next_start(paths(), cipher_);
  EXPECT_EQ(*next_start.get_downloaded_content_ids("user-1"),
            (std::set<std::string>{key_at(1), key_at(2), key_at(5)}));
  // The last record decides, so the result is hour 02 although the record before it holds hour 03.
  EXPECT_EQ(*next_start.get_last_downloaded_date("user-1"), "20240131/02");
}

TEST_F(HistoryJournalTest, ADamagedRecordBeforeTheLastFailsEveryCallAndIsLeftUntouched) {
  record_without_rewrite(0, 3);
  std::string bytes = read_file(journal());
  const std::size_t second = bytes.find('\n', bytes.find('\n') + 1) + 1;
  // Choosing between two letters makes sure that the byte really changes, whatever it was.
  bytes[second + 4] = bytes[second + 4] == 'A' ? 'B' : 'A';
  write_file(journal(), bytes);
  FileDownloadHistoryRepository repository(paths(), cipher_);
  const auto loaded = repository.get_downloaded_content_ids("user-1");
  ASSERT_FALSE(loaded);
  // Another whole record follows the damaged one, so it cannot be an unfinished write. Dropping it
  // would silently lose a download, hence the error.
  EXPECT_TRUE(loaded.error().starts_with("Failed to read history journal: line 3: ")) << loaded.error();
  EXPECT_FALSE(repository.update_download_history("user-1", key_at(9), kNoLimit));
  EXPECT_EQ(read_file(journal()), bytes);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HistoryJournalTest, TheFileIsRewrittenAtTheBoundAtPassEndAndOnlyWhenThereIsSomethingNew) {
  FileDownloadHistoryRepository repository(paths(), cipher_);
  const int bound = static_cast<int>(FileDownloadHistoryRepository::kJournalRecordBound);
  for (int i = 0; i < bound - 1; ++i) ASSERT_TRUE(repository.update_download_history("user-1", key_at(i), kNoLimit));
  EXPECT_FALSE(fs::exists(file()));
  // This one update reaches the bound and triggers the rewrite by itself, without a call to
  // compact_history.
  ASSERT_TRUE(repository.update_download_history("user-1", key_at(bound - 1), kNoLimit));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(download_history_from_json(*cipher_->decrypt_text(read_file(file())))->at("user-1").content_ids,
            keys(0, bound));

  ASSERT_TRUE(repository.update_download_history("user-2", "k", kNoLimit));
  const auto written = fs::last_write_time(file());
  ASSERT_TRUE(repository.compact_history());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_NE(fs::last_write_time(file()), written);
  EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-2"),
            std::set<std::string>{"k"});

  // Nothing recorded since: the file is left alone.
  const std::string bytes = read_file(file());
  const auto rewritten = fs::last_write_time(file());
  // Equal history gives equal bytes, so the content alone could not reveal a needless rewrite; the
  // modification time does.
  ASSERT_TRUE(repository.compact_history());
  EXPECT_EQ(fs::last_write_time(file()), rewritten);
  EXPECT_EQ(read_file(file()), bytes);
}

TEST_F(HistoryJournalTest, ALargerHistoryIsRewrittenOnlyOnceTheJournalHoldsAQuarterOfItsSize) {
  DownloadHistory large{{"user-0", {"", {}}}};
  // Each key is 1004 characters long, so the 700 keys make up 702,800 characters even before
  // encryption. Against a file of that size, the journal passes the record bound well before it
  // reaches the required share.
  for (int i = 0; i < 700; ++i) large["user-0"].content_ids.insert(fmt::format("{:04}{}", i, std::string(1000, 'k')));
  write_history_file(*cipher_, file(), large);
  FileDownloadHistoryRepository repository(paths(), cipher_);
  const auto file_size = fs::file_size(file());
  const std::string before = read_file(file());

  int recorded = 0;
  // Records as many keys as would rewrite a small history; here the journal must survive, as both
  // the count and the share have to be reached.
  for (; recorded < static_cast<int>(FileDownloadHistoryRepository::kJournalRecordBound); ++recorded) {
    ASSERT_TRUE(repository.update_download_history("user-1", key_at(recorded), kNoLimit));
  }
  ASSERT_TRUE(fs::exists(journal()));
  EXPECT_LT(fs::file_size(journal()) * FileDownloadHistoryRepository::kJournalShareOfFile, file_size);
  EXPECT_EQ(read_file(file()), before);
  // Goes on until an update folds the journal away. The limit of 10,000 keeps a rewrite that never
  // comes from looping forever, and the check after the loop then fails.
  while (fs::exists(journal()) && recorded < 10'000) {
    ASSERT_TRUE(repository.update_download_history("user-1", key_at(recorded++), kNoLimit));
  }
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(download_history_from_json(*cipher_->decrypt_text(read_file(file())))->at("user-1").content_ids,
            keys(0, recorded));
}

TEST_F(HistoryJournalTest, AHistoryRecordedThroughTheJournalIsTheFileAWholeRewriteWrites) {
  // Recorded in three processes, each killed before any rewrite, then folded in by a fourth.
  record_without_rewrite(0, 4);
  record_without_rewrite(4, 4);
  FileDownloadHistoryRepository last(paths(), cipher_);
  for (int i = 8; i < 12; ++i) ASSERT_TRUE(last.update_download_history("user-1", key_at(i), kNoLimit));
  ASSERT_TRUE(last.update_download_history("user-2", "images/original/user-2/d/20231224/18/x.JPG", kNoLimit));
  ASSERT_TRUE(last.compact_history());
  const std::string journaled = read_file(file());

  // The last key of user-1 has index 11, which gives hour 11. Both users must be in the file, each
  // with a date of its own.
  const DownloadHistory expected{{"user-1", {"20240131/11", keys(0, 12)}},
                                 {"user-2", {"20231224/18", {"images/original/user-2/d/20231224/18/x.JPG"}}}};
  fs::remove_all(storage_dir());
  write_history_file(*cipher_, file(), expected);
  EXPECT_EQ(read_file(file()), journaled);
}

TEST_F(HistoryJournalTest, AJournalForAnEarlierFileIsNeverReplayedOverANewerOne) {
  record_without_rewrite(0, 2);
  const std::string stale = read_file(journal());
  // The whole history is replaced (by a rewrite that a crash then kept from removing the journal).
  write_history_file(*cipher_, file(), {{"user-9", {"", {"z"}}}});
  // Confirms the setup: the file is new while the journal still belongs to the one before it.
  ASSERT_EQ(read_file(journal()), stale);

  FileDownloadHistoryRepository next_start(paths(), cipher_);
  EXPECT_EQ(*next_start.get_downloaded_content_ids("user-9"), std::set<std::string>{"z"});
  // The stale records are discarded and not merged, since they were made on top of another file.
  // The journal goes with them, so the next update starts a new one for the current file.
  EXPECT_EQ(*next_start.get_downloaded_content_ids("user-1"), std::nullopt);
  EXPECT_FALSE(fs::exists(journal()));
  ASSERT_TRUE(next_start.update_download_history("user-9", "y", kNoLimit));
  EXPECT_EQ(*FileDownloadHistoryRepository(paths(), cipher_).get_downloaded_content_ids("user-9"),
            (std::set<std::string>{"y", "z"}));
}

}  // namespace journal_cases

}  // namespace
}  // namespace tarvo
