#include "command/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/shell_world.hpp"

namespace tarvo::command {
namespace {

using nlohmann::json;
using testing::ShellWorld;

// Sends a page command through the program's dispatcher and keeps the answer.
class DispatchTest : public ::testing::Test {
 protected:
  std::optional<TextResult<json>> call(const std::string& name, json args = json::object()) {
    std::optional<TextResult<json>> answer;
    world_.windows->dispatcher(platform::PageCommand{.window_label = "main",
                                                     .page_url = "app://localhost/index.html",
                                                     .name = name,
                                                     .args = std::move(args)},
                               [&answer](TextResult<json> result) { answer = std::move(result); });
    world_.settle();
    return answer;
  }

  ShellWorld world_;
};

TEST_F(DispatchTest, FindsCommandsByTheirExactName) {
  world_.start();
  EXPECT_EQ(call("Login"), std::unexpected(std::string("command Login not found")));
  EXPECT_EQ(call("plugin:window|hide"), std::unexpected(std::string("command plugin:window|hide not found")));
  EXPECT_EQ(call("get_translation", {{"key", "MENU_EXIT"}}), json("Exit"));
  EXPECT_EQ(call("get_translation", {{"key", "NO_SUCH_KEY"}}), json("NO_SUCH_KEY"));
  EXPECT_EQ(page_command_names().size(), 14U);
}

struct ArgumentCase {
  const char* name;
  std::string command;
  json args;
  std::string error;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class DispatchArgumentTest : public DispatchTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DispatchArgumentTest, RefusesAMissingOrMalformedArgumentWithoutRunningTheCommand) {
  world_.start();
  EXPECT_EQ(call(GetParam().command, GetParam().args), std::unexpected(GetParam().error));
  EXPECT_TRUE(world_.settings->saved.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatchArgumentTest,
    ::testing::Values(
        ArgumentCase{"KeyMissing", "get_translation", json::object(),
                     "invalid args `key` for command `get_translation`: command get_translation missing required key "
                     "key"},
        ArgumentCase{"KeyNotText", "get_translation", {{"key", 7}},
                     "invalid args `key` for command `get_translation`: expected a string"},
        ArgumentCase{"SettingsMissing", "save_settings", {{"setting", json::object()}},
                     "invalid args `settings` for command `save_settings`: command save_settings missing required "
                     "key settings"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AMalformedSettingsRecordNamesTheArgument) {
  world_.start();
  for (const json& settings : {json("C:/Pictures"), json{{"import_folder", 3}}}) {
    const auto answer = call("save_settings", {{"settings", settings}});
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_TRUE(answer->error().starts_with("invalid args `settings` for command `save_settings`: ")) << answer->error();
  }
  EXPECT_TRUE(world_.settings->saved.empty());
}

TEST_F(DispatchTest, AnswersWithTheHandlersValueAsJson) {
  world_.signed_in();
  world_.start();
  const auto settings = call("load_settings");
  ASSERT_TRUE(settings && settings->has_value());
  EXPECT_EQ((**settings)["import_folder"], "/home/u/Pictures/Transferred");
  EXPECT_EQ((**settings)["initial_login_settings_saved"], true);

  EXPECT_EQ(call("toggle_autostart"), json(true));
  EXPECT_EQ(call("toggle_autostart"), json(false));
  world_.autostart->query_failure = "no config folder";
  EXPECT_EQ(call("toggle_autostart"), std::unexpected(std::string("no config folder")));

  EXPECT_EQ(call("show_settings"), json(nullptr));
  EXPECT_TRUE(world_.windows->windows.at("main").visible);
  EXPECT_EQ(call("minimize_window"), json(nullptr));
  EXPECT_FALSE(world_.windows->windows.at("main").visible) << "a minimised window is hidden";
  world_.windows->windows.erase("main");
  EXPECT_EQ(call("minimize_window"), std::unexpected(std::string("window not found")));

  world_.folder_picker->choice = "/home/u/Bilder mit Lücke";
  EXPECT_EQ(call("show_folder_dialog"), json("/home/u/Bilder mit Lücke"));
  EXPECT_EQ(world_.folder_picker->last_start_folder, std::filesystem::path("/home/u/Pictures/Transferred"))
      << "the chooser opens on the saved import folder";
  world_.folder_picker->choice.reset();
  EXPECT_EQ(call("show_folder_dialog"), json(nullptr));
}

TEST_F(DispatchTest, CommandsBeforeSetUpHasFinishedWaitForIt) {
  std::optional<TextResult<json>> early;
  world_.before_tray = [&] {
    world_.windows->dispatcher(
        platform::PageCommand{.window_label = "main", .page_url = "app://localhost/", .name = "get_translation",
                              .args = {{"key", "MENU_HELP"}}},
        [&early](TextResult<json> result) { early = std::move(result); });
    EXPECT_FALSE(early) << "set-up is still running";
  };
  world_.start();
  EXPECT_EQ(early, json("Help"));
}

TEST_F(DispatchTest, TheLicenceCommandShowsTheUnexpectedErrorWhenThePageIsMissingAndStillSucceeds) {
  world_.start();  // no resources folder
  const testing::LogCapture log("command::resource_command");
  EXPECT_EQ(call("open_license_file"), json(nullptr));
  EXPECT_NE(log.text().find("error Failed to open license file: license path candidates not found\n"),
            std::string::npos)
      << log.text();
  ASSERT_EQ(world_.dialogs->shown.size(), 1U);
  EXPECT_EQ(world_.dialogs->shown[0].text, translate("MSG_ERR_UNEXPECTED"));
  EXPECT_EQ(world_.dialogs->shown[0].kind, platform::DialogKind::Error);
  EXPECT_TRUE(world_.files->opened.empty());
}

}  // namespace
}  // namespace tarvo::command
