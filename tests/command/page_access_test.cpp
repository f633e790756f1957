#include "command/page_access.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvo {
namespace {

struct AccessCase {
  std::string name;
  std::string window;
  bool own_page;
  std::string command;
  bool allowed;
};

// gtest prints a case in the test's name: show its row, not its bytes.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.window << ' ' << c.command; }

class PageAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(PageAccess, GrantsOnlyTheProgramPagesOfTheCommandWindows) {
  const AccessCase& c = GetParam();
  const TextResult<void> result = check_page_command_access({c.window, c.own_page}, c.command);
  if (c.allowed) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageAccess,
    ::testing::Values(
        // What the pages use, from both windows.
        AccessCase{"main_listens", "main", true, "plugin:event|listen", true},
        AccessCase{"main_emits", "main", true, "plugin:event|emit", true},
        AccessCase{"main_lists_windows", "main", true, "plugin:window|get_all_windows", true},
        AccessCase{"main_shows", "main", true, "plugin:window|show", true},
        AccessCase{"main_focuses", "main", true, "plugin:window|set_focus", true},
        AccessCase{"main_closes", "main", true, "plugin:window|close", true},
        AccessCase{"main_creates_a_web_view", "main", true, "plugin:webview|create_webview_window", true},
        AccessCase{"main_shows_a_message", "main", true, "plugin:dialog|message", true},
        AccessCase{"about_emits", "about-dialog", true, "plugin:event|emit", true},
        AccessCase{"about_lists_windows", "about-dialog", true, "plugin:window|get_all_windows", true},
        // Granted defaults of the other families.
        AccessCase{"app_version", "main", true, "plugin:app|version", true},
        AccessCase{"menu_set_text", "main", true, "plugin:menu|set_text", true},
        AccessCase{"path_join", "about-dialog", true, "plugin:path|join", true},
        AccessCase{"tray_set_tooltip", "main", true, "plugin:tray|set_tooltip", true},
        AccessCase{"image_rgba", "main", true, "plugin:image|rgba", true},
        AccessCase{"resources_close", "main", true, "plugin:resources|close", true},
        // Never granted.
        AccessCase{"hide", "main", true, "plugin:window|hide", false},
        AccessCase{"minimize", "about-dialog", true, "plugin:window|minimize", false},
        AccessCase{"set_title", "main", true, "plugin:window|set_title", false},
        AccessCase{"opener", "main", true, "plugin:opener|open_url", false},
        AccessCase{"updater", "main", true, "plugin:updater|check", false},
        AccessCase{"autostart", "main", true, "plugin:autostart|enable", false},
        AccessCase{"log", "main", true, "plugin:log|log", false},
        AccessCase{"case_differs", "main", true, "plugin:window|Show", false},
        AccessCase{"bare_prefix", "main", true, "plugin:", false},
        // The program's own commands: only its own pages in the command windows.
        AccessCase{"own_from_main", "main", true, "save_settings", true},
        AccessCase{"own_from_about", "about-dialog", true, "open_license_file", true},
        AccessCase{"own_from_help", "help", true, "exit_app", false},
        AccessCase{"own_from_foreign_page", "main", false, "load_settings", false},
        AccessCase{"shell_from_help", "help", true, "plugin:window|show", false},
        AccessCase{"shell_from_foreign_page", "main", false, "plugin:event|listen", false},
        AccessCase{"shell_from_other_window", "main2", true, "plugin:window|show", false}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

TEST(PageAccessWindows, OnlyTheSettingsAndAboutWindowsCallCommands) {
  EXPECT_TRUE(is_command_window("main"));
  EXPECT_TRUE(is_command_window("about-dialog"));
  for (const char* other : {"help", "Main", "", "about"}) EXPECT_FALSE(is_command_window(other)) << other;
}

}  // namespace
}  // namespace tarvo
