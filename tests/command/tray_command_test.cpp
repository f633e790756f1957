/*
 * Drives the tray's commands and its menu and icon events through a ShellWorld, whose browser,
 * tray, autostart, windows and dialogs record what happened or fail on request. Each test starts
 * the world, calls one entry point with its context and then reads that record. Results come back
 * directly or through a callback, while tray changes are checked after settle(). The help tests
 * add a fixture with a resource folder on the real disk, whose path has to be set before start().
 */
#include "command/tray_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/shell_world.hpp"

namespace tarvo::command {
namespace {

using testing::ShellWorld;
using Strings = std::vector<std::string>;

TEST(TrayCommands, LoginOpensTheSignInPageAndRebuildsTheMenu) {
  ShellWorld world;
  world.start();
  // Empties the menu first, so that the ten rows counted below come from a rebuild after this
  // point.
  ASSERT_TRUE(world.tray->set_menu({}));
  ASSERT_TRUE(login(world.context()));
  world.settle();
  ASSERT_EQ(world.browser->opened.size(), 1U);
  EXPECT_TRUE(world.browser->opened[0].starts_with("https://api.example/getLogin?nonce="));
  EXPECT_EQ(world.tray->menu().size(), 10U);

  // The browser's own text comes back to the caller behind the prefix "unexpected error: ".
  world.browser->failure = "no browser";
  EXPECT_EQ(login(world.context()), std::unexpected(std::string("unexpected error: no browser")));
}

TEST(TrayCommands, LogoutWaitsForTheMonitorOffTheUiThreadThenShowsTheSignedOutTray) {
  ShellWorld world;
  world.signed_in(false);
  world.start();
  world.settle();
  auto& flags = *world.app->state()->flags;
  // Stands for a monitor start that is still due; logout has to clear it before it reports its
  // result.
  flags.monitor_start_pending = true;

  std::optional<TextResult<void>> outcome;
  logout(world.context(), [&outcome](TextResult<void> result) { outcome = std::move(result); });
  // Finishes the background tasks without running what they queued for the UI thread. With
  // settle() here the tray would already be Unlinked and the check for Normal below would fail.
  world.app->shell()->services().tasks->wait_idle();
  // The optional tells whether the callback ran, the result inside it whether the logout
  // succeeded. The assertion stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_FALSE(world.credentials->file) << "signed out";
  EXPECT_FALSE(flags.awaiting_initial_settings);
  EXPECT_FALSE(flags.monitor_start_pending);
  EXPECT_EQ(world.tray->image(), platform::TrayImage::Normal) << "the tray changes on the UI thread";

  world.settle();
  EXPECT_EQ(world.tray->image(), platform::TrayImage::Unlinked);
  EXPECT_EQ(world.tray->tooltip(), "Please log in.");
  EXPECT_EQ(world.tray->menu().at(3).id, "login");
}

TEST(TrayCommands, AFailedLogoutChangesNeitherFlagsNorTray) {
  ShellWorld world;
  world.signed_in(false);
  world.start();
  world.settle();
  // Logout needs the browser too, so this one failure stops it before credentials, flags or tray
  // change.
  world.browser->failure = "no browser";
  std::optional<TextResult<void>> outcome;
  logout(world.context(), [&outcome](TextResult<void> result) { outcome = std::move(result); });
  world.settle();
  // An empty optional equals no error, so this also fails when the callback never ran.
  EXPECT_EQ(outcome, std::unexpected(std::string("unexpected error: no browser")));
  EXPECT_TRUE(world.credentials->file);
  EXPECT_TRUE(world.app->state()->flags->awaiting_initial_settings);
  EXPECT_EQ(world.tray->image(), platform::TrayImage::Normal);
}

TEST(TrayCommands, ToggleAutostartReportsTheNewStateOrTheFacilitysError) {
  ShellWorld world;
  world.start();
  EXPECT_EQ(toggle_autostart(world.context()), true);
  EXPECT_EQ(toggle_autostart(world.context()), false);
  // Two toggles have left autostart off, so the next one tries to enable and meets this error.
  world.autostart->enable_failure = "read-only config";
  EXPECT_EQ(toggle_autostart(world.context()), std::unexpected(std::string("read-only config")));
  // Set by hand because the failed enable left it off; only from the on state does a toggle reach
  // the disable path.
  world.autostart->enabled = true;
  world.autostart->disable_failure = "cannot remove";
  EXPECT_EQ(toggle_autostart(world.context()), std::unexpected(std::string("cannot remove")));
  EXPECT_TRUE(world.autostart->enabled);
}

TEST(TrayMenuEvents, TheTraysOwnAutostartSwitchEnablesWhenTheQueryFailsAndRebuildsTheMenu) {
  ShellWorld world;
  world.start();
  world.settle();
  // With the state unreadable the handler takes the switch as off and enables it. The rebuild
  // queries again and fails too, so the row at index 7 stays unchecked although autostart is now
  // on.
  world.autostart->query_failure = "unreadable";
  handle_tray_menu_event(world.context(), "toggle_autostart");
  world.settle();
  EXPECT_TRUE(world.autostart->enabled);
  EXPECT_FALSE(world.tray->menu().at(7).checked) << "the rebuilt menu cannot tell either";

  // The query now finds autostart on, so the same event turns it off, and the one after that on
  // again.
  world.autostart->query_failure.reset();
  handle_tray_menu_event(world.context(), "toggle_autostart");
  world.settle();
  EXPECT_FALSE(world.autostart->enabled);
  EXPECT_FALSE(world.tray->menu().at(7).checked);

  handle_tray_menu_event(world.context(), "toggle_autostart");
  world.settle();
  EXPECT_TRUE(world.autostart->enabled);
  EXPECT_TRUE(world.tray->menu().at(7).checked);
}

TEST(TrayMenuEvents, RowsRunTheirCommandsAndUnknownIdsDoNothing) {
  ShellWorld world;
  world.start();
  world.settle();
  world.windows->calls.clear();

  // Ids match exactly: other capitals or a trailing space already make an id unknown.
  for (const char* unknown : {"", "Show_Settings", "show_settings ", "plugin:window|show"}) {
    handle_tray_menu_event(world.context(), unknown);
  }
  world.settle();
  EXPECT_TRUE(world.windows->calls.empty());
  EXPECT_FALSE(world.host->exit_code());

  handle_tray_menu_event(world.context(), "show_settings");
  // The order counts: the window is restored and shown before it gets the focus.
  EXPECT_EQ(world.windows->calls, (Strings{"unminimize main", "show main", "focus main"}));
  handle_tray_menu_event(world.context(), "show_about");
  // The events were not cleared above, so a count of one also shows that the settings row sent
  // none.
  ASSERT_EQ(world.windows->events.size(), 1U);
  EXPECT_EQ(world.windows->events[0].first, "about-data");
  handle_tray_menu_event(world.context(), "exit_app");
  EXPECT_EQ(world.host->exit_code(), 0);
}

TEST(TrayIconEvents, OpenTheSettingsWhenSignedInElseTheSignInPage) {
  ShellWorld world;
  world.start();
  world.settle();
  handle_tray_icon_event(world.context());
  EXPECT_EQ(world.browser->opened.size(), 1U);

  // An identity token that is present but empty counts as signed in for the menu only.
  world.credentials->file = testing::stored_credentials("", "code", "1", "verifier");
  // Shows that credentials were loaded and only their token is empty, so the second sign-in page
  // below is not due to a missing file.
  EXPECT_EQ(world.app->shell()->state()->stores.credential_repository->load_credential_info()->id_token, "");
  handle_tray_icon_event(world.context());
  EXPECT_EQ(world.browser->opened.size(), 2U);

  world.signed_in();
  handle_tray_icon_event(world.context());
  // The count stays at two: a signed-in click shows the main window and opens no page.
  EXPECT_EQ(world.browser->opened.size(), 2U);
  EXPECT_TRUE(world.windows->windows.at("main").visible);
}

class HelpTest : public ::testing::Test {
 protected:
  // Creates the language folder but no page in it, so a test that wants a page writes index.html
  // itself.
  HelpTest() { std::filesystem::create_directories(resources_ / "help" / "en-GB"); }
  ~HelpTest() override { std::filesystem::remove_all(resources_); }

  // The space and the non-ASCII letter force the file URL to be percent-encoded, and the process
  // id keeps test processes running side by side out of each other's folder.
  std::filesystem::path resources_ =
      std::filesystem::temp_directory_path() / ("tarvo hilfe-\xc3\xa4 " + std::to_string(::getpid()));
  ShellWorld world_;
};

TEST_F(HelpTest, AMissingPageShowsTheMessageAndReportsHelpNotFound) {
  world_.resources_dir = resources_;
  world_.start();
  EXPECT_EQ(show_help(world_.context()), std::unexpected(std::string("help file not found")));
  ASSERT_EQ(world_.dialogs->shown.size(), 1U);
  EXPECT_EQ(world_.dialogs->shown[0].text, testing::english_text("MSG_ERR_HELP_NOT_FOUND"));
  EXPECT_FALSE(world_.windows->exists("help"));
}

TEST_F(HelpTest, OpensTheLanguagesStartPageOnceAndReusesTheWindow) {
  { std::ofstream(resources_ / "help" / "en-GB" / "index.html") << "<html></html>"; }
  world_.resources_dir = resources_;
  world_.start();
  ASSERT_TRUE(show_help(world_.context()));
  ASSERT_TRUE(world_.windows->exists("help"));
  const auto& help = world_.windows->windows.at("help").spec;
  // The space becomes %20 and the two UTF-8 bytes C3 A4 become %C3%A4, while hyphens and slashes
  // stay. The parent path is inserted unencoded, so it must hold no character that needs encoding.
  const std::string folder = "tarvo%20hilfe-%C3%A4%20" + std::to_string(::getpid());
  EXPECT_EQ(help.url, "file://" + resources_.parent_path().string() + "/" + folder + "/help/en-GB/index.html");
  EXPECT_EQ(help.title, "Help");
  EXPECT_EQ(help.width, 900);
  EXPECT_EQ(help.height, 700);

  // A hidden window still exists, so the second call shows and focuses it and loads the start page
  // again instead of creating another.
  ASSERT_TRUE(world_.windows->hide("help"));
  world_.windows->calls.clear();
  ASSERT_TRUE(show_help(world_.context()));
  EXPECT_EQ(world_.windows->calls, (Strings{"show help", "focus help", "navigate help"}));
}

}  // namespace
}  // namespace tarvo::command
