/*
 * Calls the settings commands directly, without the dispatcher, on a started ShellWorld. Saving
 * checks the folder, decides the initial_login_settings_saved flag, writes to the store and, on
 * the first save after a sign-in, starts the monitor. The tests follow that path through the fake
 * store's saved list, the flags in the program's state and the count of monitor runs. Loading is
 * covered at the end, with both a readable and a failing store.
 */
#include "command/settings_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/shell_world.hpp"

namespace tarvo::command {
namespace {

using testing::ShellWorld;

// A started program over fakes, with a real folder to save as the import folder.
class SaveSettingsTest : public ::testing::Test {
 protected:
  // The folder has to exist on disk, because the folder check refuses a path that it cannot reach.
  // folder_ is already initialised here, since members are set up before the constructor's body
  // runs.
  SaveSettingsTest() { std::filesystem::create_directories(folder_); }
  ~SaveSettingsTest() override { std::filesystem::remove_all(folder_); }

  // The record as a page would send it. sent_flag is the page's own claim about the first save,
  // which the program must not rely on.
  FolderSetting page_settings(bool sent_flag = false) const {
    FolderSetting settings;
    settings.import_folder = folder_.string();
    settings.subfolder_type = SubfolderType::YYYY_MMDD;
    settings.initial_login_settings_saved = sent_flag;
    return settings;
  }
  // Replaces the whole stored record with a default one that differs in this flag, so other stored
  // values are lost.
  void stored_flag(bool saved) {
    FolderSetting stored;
    stored.initial_login_settings_saved = saved;
    world_.settings->folder_setting = stored;
  }
  // Refers to the running program's state, so call it after start(). The reference does not
  // outlive that program.
  AppStateFlags& flags() { return *world_.app->state()->flags; }

  // The process id keeps test processes that run at the same time from deleting each other's
  // folder.
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("tarvo-save-" + std::to_string(::getpid()));
  ShellWorld world_;
};

struct SavedFlagCase {
  const char* name;
  bool awaiting;
  AppResult<bool> stored;  // the stored flag, or a store that cannot be read
  bool sent;
  bool expected;
};

void PrintTo(const SavedFlagCase& c, std::ostream* out) { *out << c.name; }

class SavedFlagTest : public SaveSettingsTest, public ::testing::WithParamInterface<SavedFlagCase> {};

// The saved flag is true if the program is awaiting the initial settings or the stored flag is
// true. A store that cannot be read counts as false and does not stop the save. The page's value
// has no influence: in PageSaysTrueStoredFalse it sends true and false is saved.
TEST_P(SavedFlagTest, IsDecidedByTheProgramNeverByThePage) {
  const SavedFlagCase& c = GetParam();
  world_.start();
  flags().awaiting_initial_settings = c.awaiting;
  // Asks whether the case has a readable store, not whether the flag is true: a stored false also
  // takes this branch.
  if (c.stored) {
    stored_flag(*c.stored);
  } else {
    world_.settings->folder_setting = std::unexpected(c.stored.error());
  }
  ASSERT_TRUE(save_settings(world_.context(), page_settings(c.sent)));
  ASSERT_EQ(world_.settings->saved.size(), 1U);
  EXPECT_EQ(world_.settings->saved[0].initial_login_settings_saved, c.expected);
  EXPECT_EQ(world_.settings->saved[0].subfolder_type, SubfolderType::YYYY_MMDD);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SavedFlagTest,
    ::testing::Values(SavedFlagCase{"PageSaysTrueStoredFalse", false, false, true, false},
                      SavedFlagCase{"Awaiting", true, false, false, true},
                      SavedFlagCase{"StoredTrue", false, true, false, true},
                      SavedFlagCase{"UnreadableStoreNotAwaiting", false, fail_unexpected("broken"), true, false},
                      SavedFlagCase{"UnreadableStoreAwaiting", true, fail_unexpected("broken"), false, true}),
    [](const ::testing::TestParamInfo<SavedFlagCase>& info) { return std::string(info.param.name); });

TEST_F(SaveSettingsTest, TheFirstSaveAfterASignInStartsTheMonitorOnce) {
  // Signed in, but with no settings saved since, which is the state that makes the program wait
  // for a first save.
  world_.signed_in(/*settings_saved_since=*/false);
  world_.start();
  ASSERT_TRUE(flags().awaiting_initial_settings);
  ASSERT_TRUE(world_.monitor_idle()) << "monitoring waits for the first save";

  ASSERT_TRUE(save_settings(world_.context(), page_settings()));
  EXPECT_TRUE(world_.settings->saved.back().initial_login_settings_saved);
  EXPECT_FALSE(flags().awaiting_initial_settings);
  EXPECT_FALSE(flags().monitor_start_pending) << "consumed by the start";
  // Waits for the run instead of reading the counter at once, as the run need not be finished when
  // save_settings returns.
  EXPECT_TRUE(world_.runs->wait_for_runs(1));

  // The awaiting flag is now cleared, so this save takes true from the stored record, although the
  // page sends false again. It must not start the monitor a second time.
  ASSERT_TRUE(save_settings(world_.context(), page_settings()));
  EXPECT_TRUE(world_.settings->saved.back().initial_login_settings_saved) << "kept from the stored settings";
  EXPECT_FALSE(flags().monitor_start_pending);
  EXPECT_EQ(world_.runs->runs(), 1) << "no second start or kick";
}

TEST_F(SaveSettingsTest, SavingWhileSignedOutLeavesTheFlagsAlone) {
  world_.start();
  // Set by hand, because the world is signed out here. The save itself goes through, but the flag
  // stays set and no start is requested, so a save while signed out does not use up the first save
  // after a sign-in.
  flags().awaiting_initial_settings = true;
  ASSERT_TRUE(save_settings(world_.context(), page_settings()));
  EXPECT_EQ(world_.settings->saved.size(), 1U);
  EXPECT_TRUE(flags().awaiting_initial_settings);
  EXPECT_FALSE(flags().monitor_start_pending);
}

TEST_F(SaveSettingsTest, AFolderThatFailsTheCheckIsRefusedWithItsMessageAndNothingIsSaved) {
  world_.start();
  FolderSetting missing = page_settings();
  // A subfolder that the fixture never creates, so its parent exists and the path itself does not.
  missing.import_folder = (folder_ / "missing").string();
  EXPECT_EQ(save_settings(world_.context(), missing),
            std::unexpected(testing::english_text("MSG_TRANS_FOLDER_NOT_ACCESS")));
  FolderSetting too_long = page_settings();
  // The path has 1 + 250 = 251 characters. No such folder is created either, yet the answer names
  // the length and not the missing access.
  too_long.import_folder = "/" + std::string(250, 'a');
  EXPECT_EQ(save_settings(world_.context(), too_long),
            std::unexpected(testing::english_text("MSG_TRANS_FOLDER_TOO_LONG")));
  EXPECT_TRUE(world_.settings->saved.empty());
}

// The folder check's text comes from the table of the display language as reported: a regional
// variant without a table of its own gets the built-in one, while the rest of the program shows the
// language it maps to.
TEST_F(SaveSettingsTest, AFolderCheckTextForARegionalVariantComesFromTheBuiltInTable) {
  // Lies inside folder_, so the fixture's destructor removes it together with the import folder.
  const std::filesystem::path resources = folder_ / "resources";
  std::filesystem::create_directories(resources / "i18n" / "de-DE");
  std::ofstream(resources / "i18n" / "de-DE" / "index.json")
      << R"({"MSG_TRANS_FOLDER_TOO_LONG": "Zu lang", "MENU_HELP": "Hilfe"})";
  world_.resources_dir = resources;
  world_.display_language = "de-AT";
  world_.start();
  FolderSetting too_long = page_settings();
  too_long.import_folder = "/" + std::string(250, 'a');
  // de-AT has no folder under i18n, so the built-in English text is expected, while the translator
  // below maps the same language to de-DE and answers "Hilfe".
  EXPECT_EQ(save_settings(world_.context(), too_long),
            std::unexpected(testing::english_text("MSG_TRANS_FOLDER_TOO_LONG")));
  EXPECT_EQ(world_.app->state()->translator.translate("MENU_HELP"), "Hilfe");

  // Ends the first program before a second one starts with the new language. With de-DE the
  // reported language has its own table, so the same path now gives "Zu lang".
  world_.app.reset();
  world_.display_language = "de-DE";
  world_.start();
  EXPECT_EQ(save_settings(world_.context(), too_long), std::unexpected(std::string("Zu lang")));
}

TEST_F(SaveSettingsTest, AFailedSaveReportsTheStoresErrorAndKeepsTheFlags) {
  world_.signed_in(false);
  world_.start();
  // The store is made to fail after start(), so the folder check still passes and the error arises
  // in the write itself.
  world_.settings->save_result = fail(ErrorKind::ErrDiskFull);
  EXPECT_EQ(save_settings(world_.context(), page_settings()), std::unexpected(std::string("disk full")));
  // The program must go on waiting, so that a later successful save can still start the monitor.
  EXPECT_TRUE(flags().awaiting_initial_settings);
  EXPECT_TRUE(world_.monitor_idle());
}

TEST(FolderCheckMessage, NamesTheKeyOfEachRefusal) {
  EXPECT_EQ(folder_check_message_key(ImportFolderCheck::NotAccess), "MSG_TRANS_FOLDER_NOT_ACCESS");
  EXPECT_EQ(folder_check_message_key(ImportFolderCheck::NotSupport), "MSG_TRANS_FOLDER_NOT_SUPPORT");
  EXPECT_EQ(folder_check_message_key(ImportFolderCheck::TooLong), "MSG_TRANS_FOLDER_TOO_LONG");
  // A valid folder has no refusal and therefore no key, which callers must handle as an empty
  // optional.
  EXPECT_EQ(folder_check_message_key(ImportFolderCheck::Valid), std::nullopt);
}

TEST(LoadSettings, AnswersTheStoredSettingsOrTheErrorsDisplayText) {
  ShellWorld world;
  world.signed_in();
  world.start();
  EXPECT_EQ(load_settings(world.context()), world.settings->folder_setting.value());
  world.settings->folder_setting = fail_unexpected("cannot read");
  // The page gets the error's display text, here with the prefix "unexpected error: " in front of
  // the store's own message.
  EXPECT_EQ(load_settings(world.context()), std::unexpected(std::string("unexpected error: cannot read")));
}

}  // namespace
}  // namespace tarvo::command
