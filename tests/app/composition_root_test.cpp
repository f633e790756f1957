/*
 * Builds the stores with the real file system and the CURL client, saves through them and then
 * reads the files back from disk. Credentials and history are opened with the fixture's own
 * cipher, which succeeds only if the stores sealed them with the one they were handed.
 */
#include "app/composition_root.hpp"

#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "platform/folder_checks.hpp"
#include "support/local_store_fixture.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The program's own stores keep their files under the data folders they were given, sealed with the
// cipher they were given: nothing reaches another folder or another key.
class ProgramStoresTest : public testing::LocalStoreTest {
 protected:
  // Only the paths and the cipher come from the fixture, so these two decide where files land and
  // how they are sealed. The system version is a fixed string, independent of the machine.
  AppStores build() const {
    return build_program_stores(ProgramFacilities{.http = std::make_shared<http::CurlHttpClient>(),
                                                  .paths = paths(),
                                                  .cipher = cipher_,
                                                  .file_system = platform::make_file_system(),
                                                  .folder_checks = platform::system_folder_checks(),
                                                  .os_version = [] { return std::string("6.1"); }});
  }
};

TEST_F(ProgramStoresTest, KeepTheirFilesInTheGivenFoldersSealedWithTheGivenCipher) {
  const AppStores stores = build();
  FolderSetting settings;
  settings.import_folder = "/home/u/Pictures/Transferred";
  ASSERT_TRUE(stores.settings_repository->save_folder_settings(settings));
  EXPECT_TRUE(fs::exists(storage_dir() / "folder_settings_info.json"));

  ASSERT_TRUE(stores.credential_repository->save_id_token("id-token"));
  // The credentials go to the shared folder, unlike the settings and the history, which stay in
  // the storage folder.
  const auto credentials = cipher_->decrypt_text(read_file(shared_storage_dir() / "credentials_info.json"));
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_NE(credentials->find("\"idToken\": \"id-token\""), std::string::npos) << *credentials;

  ASSERT_TRUE(stores.download_history_repository->update_download_history("user-1", "images/original/k.jpg", ""));
  // The history is read after compaction, so the new entry must survive that step too.
  ASSERT_TRUE(stores.download_history_repository->compact_history());
  const auto history = cipher_->decrypt_text(read_file(storage_dir() / "RecentDownloadData"));
  ASSERT_TRUE(history) << history.error();
  EXPECT_NE(history->find("images/original/k.jpg"), std::string::npos) << *history;
}

}  // namespace
}  // namespace tarvo::app
