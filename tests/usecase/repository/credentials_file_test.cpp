/*
 * Checks how the credentials file is written, read and updated, down to its exact bytes,
 * permissions and error texts. An update loads the record, changes it and saves it through a
 * temporary file that is renamed into place, so a failure on the way leaves the old file whole.
 * The tests write broken, foreign or hand-made content straight to the path and then compare what
 * the next load or store makes of it. A missing file is an empty record, whereas an unreadable one
 * is an error.
 */
#include "usecase/repository/credentials_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/local_store_fixture.hpp"
#include "util/crypto.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Made with `openssl enc -aes-256-cbc` under the test identity (see the cipher's tests) from
//   {"idToken": null, "tokenCode": null, "expiresToken": null, "codeVerifier": "abc"}
// and {"idToken": "h.p.s", "tokenCode": "", "expiresToken": "1700000000", "codeVerifier": "v\"é"}
// in their pretty-printed form.
constexpr const char* kVerifierOnlyFile =
    "May80hTY/pxhqaLhyhllJdLRYRNFS/sR9pv8KwQyfEuMqzl5anE8TbeMh6x5a3+szWCeTD7KlyKVDsAmWx+D7c1Lzcwzt0jBbmr5WDY68Q/"
    "uFEsv75zCNq5E3Kie8DCD";
// Comparing whole files works because the same record under the same identity encrypts to the same
// bytes. A change in key order, spacing or escaping would alter them.
constexpr const char* kFullFile =
    "XV2WzuYugQxh+rm/3x50zPvY8u8WhiVdjGfLCRRpRBXeYZM8Rcw6unTav5i9rDoPiwk1aI04mWsa8ag022N+r529yq4qmb3PSvoxsX7ip/"
    "ruRUHOIvnfWt2ZOxpggdhbN3xQ1bSpIJlZ7a9NuETCUg==";

// Keeps only the permission bits, since st_mode also holds the file type. If stat fails, the test
// is marked as failed and the result is 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class CredentialsFileTest : public testing::LocalStoreTest {
 protected:
  fs::path file() const { return shared_storage_dir() / "credentials_info.json"; }
  // Encrypts any JSON text as given, which allows content that a save does not produce, such as
  // duplicate or unknown keys.
  void write_plain(std::string_view json) { write_file(file(), *cipher_->encrypt_text(json)); }
};

TEST_F(CredentialsFileTest, PathLiesInTheSharedStorageFolder) {
  EXPECT_EQ(credentials_file_path(paths()), file());
  EXPECT_EQ(credentials_file().pending_sign_in_path(), shared_storage_dir() / "sign_in_pending.json");
}

TEST_F(CredentialsFileTest, MissingFileIsAnEmptyRecordAndAStoreCreatesItPrivately) {
  EXPECT_EQ(*credentials_file().load(), CredentialsInfo{});
  ASSERT_TRUE(credentials_file().store_code_verifier("abc"));
  EXPECT_EQ(read_file(file()), kVerifierOnlyFile);
  EXPECT_EQ(mode_of(file()), 0600u);
  // Both folder levels are created by the store and closed to other users, not just the file.
  EXPECT_EQ(mode_of(shared_storage_dir()), 0700u);
  EXPECT_EQ(mode_of(root_ / "TARVO INC"), 0700u);
  EXPECT_FALSE(fs::exists(shared_storage_dir() / "credentials_info.tmp"));
}

TEST_F(CredentialsFileTest, SavesGoldenBytesAndLoadsThemBack) {
  const CredentialsInfo info{"h.p.s", "", "1700000000", "v\"é"};
  ASSERT_TRUE(credentials_file().save(info));
  EXPECT_EQ(read_file(file()), kFullFile);
  // The second save goes over an existing file and must give identical bytes, so nothing random or
  // time-dependent may enter the format.
  ASSERT_TRUE(credentials_file().save(info));
  EXPECT_EQ(read_file(file()), kFullFile);
  EXPECT_EQ(*credentials_file().load(), info);
}

TEST_F(CredentialsFileTest, StoreChangesOneFieldAndDropsUnknownKeys) {
  write_plain(R"({"idToken":"t","extra":{"nested":[1]},"expiresToken":"9"})");
  // An empty code is a value of its own: it is written as "" and loaded back as such, while an
  // absent one becomes null.
  ASSERT_TRUE(credentials_file().store_token_code(""));
  EXPECT_EQ(*credentials_file().load(), (CredentialsInfo{"t", "", "9", std::nullopt}));
  EXPECT_EQ(
      *cipher_->decrypt_text(read_file(file())),
      "{\n  \"idToken\": \"t\",\n  \"tokenCode\": \"\",\n  \"expiresToken\": \"9\",\n  \"codeVerifier\": null\n}");
}

TEST_F(CredentialsFileTest, UnreadableFilesAreErrorsNotEmptyRecords) {
  write_plain(R"({"idToken":"a","idToken":"b"})");
  // Column 24 is the closing quote of the second key: the first pair with its brace and comma
  // fills columns 1 to 15, and the repeated key 16 to 24.
  EXPECT_EQ(credentials_file().load().error(),
            "Failed to parse credentials JSON: duplicate field `idToken` at line 1 column 24");
  // A failed load leaves the file as it was.
  const std::string before = read_file(file());
  // A store has to load first. If it took an unreadable file for an empty record, it would
  // overwrite the other tokens.
  EXPECT_FALSE(credentials_file().store_code_verifier("v"));
  EXPECT_EQ(read_file(file()), before);

  write_file(file(), kFullFile);
  const CredentialsFile other_account_file(
      file(), testing::cipher_of(std::string("uid:1001;machine:0123456789abcdef0123456789abcdef")));
  const auto other_account = other_account_file.load();
  ASSERT_FALSE(other_account);
  EXPECT_TRUE(other_account.error().starts_with("Failed to decrypt credentials file: ")) << other_account.error();

  // The byte FF cannot occur in UTF-8, so the text is refused before any decryption is tried.
  write_file(file(), "ab\xFF");
  EXPECT_EQ(credentials_file().load().error(), "read credentials error: stream did not contain valid UTF-8");
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(credentials_file().load().error(), "read credentials error: Is a directory");
}

TEST_F(CredentialsFileTest, InterruptedSaveKeepsTheOldFileAndAStaleTemporaryIsRemoved) {
  ASSERT_TRUE(credentials_file().store_code_verifier("abc"));
  // A stale temporary that an earlier save left when it was killed is removed.
  const fs::path stale = shared_storage_dir() / "credentials_info.tmp";
  write_file(stale, "stale");
  // The extra permission on the leftover must not carry over to the new file, whose mode is
  // checked below.
  fs::permissions(stale, fs::perms::others_read, fs::perm_options::add);
  // An hour of age makes the leftover look abandoned, not like one that another save is still
  // writing.
  fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::hours(1));
  ASSERT_TRUE(credentials_file().store_token_code("code"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(mode_of(file()), 0600u);

  {
    // A folder that refuses the temporary file makes the write fail before the rename.
    const testing::UnwritableFolder locked(shared_storage_dir());
    // The skip leaves the whole test, so the checks below do not run where the folder cannot be
    // locked.
    if (!locked.active()) GTEST_SKIP() << "the file system cannot refuse new names here";
    const auto failed = credentials_file().store_code_verifier("other");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("write temp error: ")) << failed.error();
  }
  // The failed store of "other" changed nothing: the verifier is still "abc".
  EXPECT_EQ(*credentials_file().load(), (CredentialsInfo{std::nullopt, "code", std::nullopt, "abc"}));

  // A folder where the file should be: the new bytes are written but cannot be renamed into place.
  const fs::path blocked = shared_storage_dir() / "blocked.json";
  fs::create_directories(blocked / "child");
  // A file cannot be renamed over a folder, so this save gets past the writing and fails at its
  // last step.
  const auto rename_failed = CredentialsFile(blocked, cipher_).save({});
  ASSERT_FALSE(rename_failed);
  EXPECT_TRUE(rename_failed.error().starts_with("rename temp error: ")) << rename_failed.error();
}

TEST_F(CredentialsFileTest, FolderThatCannotBeCreatedIsReported) {
  // The parent of the storage folder is now a plain file, so creating the folder fails with the
  // system's own error text.
  write_file(root_ / "TARVO INC", "a file in the way");
  const auto failed = credentials_file().store_code_verifier("v");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to create dir: Not a directory");
}

TEST_F(CredentialsFileTest, ConcurrentUpdatesKeepEveryChange) {
  std::vector<std::thread> threads;
  constexpr int kRounds = 20;
  // Each thread changes a field of its own. Were loading and saving not one locked step, a thread
  // could write back an old value of another's field.
  threads.emplace_back([this] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(credentials_file().store_token_code("code" + std::to_string(i)));
  });
  threads.emplace_back([this] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(credentials_file().store_code_verifier("verifier" + std::to_string(i)));
    }
  });
  threads.emplace_back([this] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(
          credentials_file().update([i](CredentialsInfo& info) { info.id_token = "token" + std::to_string(i); }));
    }
  });
  for (auto& thread : threads) thread.join();
  const std::string last = std::to_string(kRounds - 1);
  // With 20 rounds the last number is 19 for each of the three fields. The expiry, which no thread
  // sets, stays absent.
  EXPECT_EQ(*credentials_file().load(),
            (CredentialsInfo{"token" + last, "code" + last, std::nullopt, "verifier" + last}));
}

}  // namespace
}  // namespace tarvo
