/*
 * Checks what a click on a notification opens, in two stages. The first picks a target for a
 * message code: a callable that yields a path or an address, or nothing when the message has none.
 * The second takes such a text and hands it to the browser or to the file opener, or drops it.
 */
#include "app/notification_target.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/fake_file_opener.hpp"
#include "support/sign_in_fakes.hpp"

namespace tarvo::app {
namespace {

using testing::FakeBrowserOpener;
using testing::FakeCredentialRepository;
using testing::FakeFileOpener;
using testing::FakeSettingsRepository;

class NotificationTargetTest : public ::testing::Test {
 protected:
  // Also connects the settings store, which stays null until this is called; the tests of an unset
  // store rely on that.
  void import_folder(std::string folder) {
    FolderSetting setting;
    setting.import_folder = std::move(folder);
    settings_->folder_setting = setting;
    stores_.settings_repository = settings_;
  }

  NotificationStores stores_;
  std::shared_ptr<FakeSettingsRepository> settings_ = std::make_shared<FakeSettingsRepository>();
  std::shared_ptr<FakeCredentialRepository> credentials_ = std::make_shared<FakeCredentialRepository>();
};

TEST_F(NotificationTargetTest, DownloadCompleteOpensTheTrimmedImportFolderAsStoredWhenShown) {
  import_folder(" \t/home/u/Pictures/Transferred\n");
  const NotificationTarget target = notification_target_for(MessageCode::DownloadComplete, stores_);
  ASSERT_TRUE(target);
  // The target took the folder when it was made, so replacing the setting must not change what the
  // click opens.
  settings_->folder_setting = FolderSetting{};  // later changes do not move the target
  EXPECT_EQ(target(), "/home/u/Pictures/Transferred");
}

TEST_F(NotificationTargetTest, DownloadCompleteHasNoTargetWhenTheFolderIsBlankUnreadableOrTheStoreUnset) {
  // Three separate reasons for no target, in order: no store connected, a folder of nothing but
  // white space, and a setting that cannot be read.
  EXPECT_FALSE(notification_target_for(MessageCode::DownloadComplete, stores_));
  import_folder(" \t ");
  EXPECT_FALSE(notification_target_for(MessageCode::DownloadComplete, stores_));
  settings_->folder_setting = fail_unexpected("unreadable");
  EXPECT_FALSE(notification_target_for(MessageCode::DownloadComplete, stores_));
}

TEST_F(NotificationTargetTest, UnlinkBuildsAFreshSignInPageOnlyWhenClicked) {
  EXPECT_FALSE(notification_target_for(MessageCode::ErrUnlink, stores_));  // store not set yet

  stores_.credential_repository = credentials_;
  const NotificationTarget target = notification_target_for(MessageCode::ErrUnlink, stores_);
  ASSERT_TRUE(target);
  EXPECT_TRUE(credentials_->calls().empty()) << "showing the notification must not store a new verifier";

  EXPECT_EQ(target(), "https://api.example/getLogin?nonce=nonce-1&codeChallenge=c");
  EXPECT_EQ(credentials_->calls(), (std::vector<std::string>{"generate_nonce", "build_login_url nonce-1"}));

  // The same target is called a second time. Because it builds the page at each click, it now
  // meets the error and yields nothing instead of the earlier address.
  credentials_->login_url_error = "no endpoint";
  EXPECT_EQ(target(), std::nullopt);
}

TEST_F(NotificationTargetTest, OtherCodesHaveNoTarget) {
  import_folder("/tmp");
  stores_.credential_repository = credentials_;
  // Walks the codes by number, which works because they run without gaps from 0 up to
  // kMessageCodeCount. Both stores are connected, so a missing store cannot be the reason for an
  // empty target.
  for (int code = 0; code < kMessageCodeCount; ++code) {
    const auto message_code = static_cast<MessageCode>(code);
    if (message_code == MessageCode::DownloadComplete || message_code == MessageCode::ErrUnlink) continue;
    EXPECT_FALSE(notification_target_for(message_code, stores_)) << message_key(message_code);
  }
}

class OpenPathOrUrlTest : public ::testing::Test {
 protected:
  OpenPathOrUrlTest() { std::filesystem::create_directories(folder_); }
  ~OpenPathOrUrlTest() override { std::filesystem::remove_all(root_); }

  void open(std::string_view target) { open_path_or_url(target, browser_, files_); }

  // The process id keeps test processes that run at the same time out of each other's folders.
  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("tarvo-open-" + std::to_string(::getpid()));
  // The space and the umlaut check that the path reaches the opener whole, neither split nor
  // re-encoded.
  std::filesystem::path folder_ = root_ / "Bilder mit Lücke";
  FakeBrowserOpener browser_;
  FakeFileOpener files_;
};

TEST_F(OpenPathOrUrlTest, WebAddressesGoToTheBrowserTrimmed) {
  open("  https://vo.example/login?nonce=1 ");
  open("http://vo.example/");
  EXPECT_EQ(browser_.opened, (std::vector<std::string>{"https://vo.example/login?nonce=1", "http://vo.example/"}));
  EXPECT_TRUE(files_.opened.empty());
}

TEST_F(OpenPathOrUrlTest, AnExistingAbsoluteFolderGoesToTheFileOpener) {
  open("\t" + folder_.string() + "\n");
  EXPECT_EQ(files_.opened, (std::vector<std::filesystem::path>{folder_}));
  EXPECT_TRUE(browser_.opened.empty());
}

TEST_F(OpenPathOrUrlTest, AnythingElseOpensNothing) {
  const std::filesystem::path file = root_ / "photo.jpg";
  { std::ofstream(file) << "x"; }
  // Each text misses by one point: blank, a scheme in capitals, a relative path, a folder that
  // does not exist, a file instead of a folder, other schemes, and text that looks like a command
  // line.
  for (const std::string& target :
       {std::string("   "), std::string("HTTPS://vo.example/"), std::string("relative/folder"),
        (root_ / "missing").string(), file.string(), std::string("file:///etc"), std::string("javascript:alert(1)"),
        std::string("-n; rm -rf ~")}) {
    open(target);
  }
  EXPECT_TRUE(browser_.opened.empty());
  EXPECT_TRUE(files_.opened.empty());
}

}  // namespace
}  // namespace tarvo::app
