/*
 * Checks the rule that decides whether a page may run a command, without starting the program or
 * running anything. check_page_access looks at the calling window, the page's address and the
 * command name. The table pairs these with the expected verdict and refusal text. The tests after
 * it run the rule over the published list of command names and check which window labels count as
 * command windows.
 */
#include "command/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvo::command {
namespace {

struct AccessCase {
  std::string name;
  std::string window;
  // Chooses between the two addresses in the test body: true for a page of the program, false for
  // a foreign one.
  bool own_page;
  std::string command;
  bool allowed;
  // The refusal text when it is not the access rule's.
  std::string refusal = {};
};

// gtest prints a case in the test's name: show its row, not its bytes.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.window << ' ' << c.command; }

class PageAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(PageAccess, GrantsOnlyTheProgramPagesOfTheCommandWindows) {
  const AccessCase& c = GetParam();
  const std::string page = c.own_page ? "app://localhost/index.html?dialog=about" : "file:///tmp/app://localhost/x.html";
  const TextResult<void> result = check_page_access({c.window, page, c.command, nlohmann::json::object()});
  if (c.allowed) {
    // The message reads error() just when the check has failed, since gtest evaluates the streamed
    // part on failure alone.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    // Stops before error() is read, which would be undefined on a granted result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.refusal.empty() ? "Command " + c.command + " not allowed by ACL" : c.refusal);
  }
}

// Window, page and name must all fit. The two own_unknown rows fix the order of the checks: from
// main, Login is reported as not found, but from help the same name gets the access refusal, so a
// window without access cannot learn which commands exist. The label main2 shows that labels are
// compared whole, not by prefix. A name that starts with plugin: but is not in the list, including
// the bare prefix and the differently cased plugin:window|Show, gets the access refusal and not
// the not-found text.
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
        AccessCase{"about_listens", "about-dialog", true, "plugin:event|listen", true},
        AccessCase{"about_emits", "about-dialog", true, "plugin:event|emit", true},
        AccessCase{"about_lists_windows", "about-dialog", true, "plugin:window|get_all_windows", true},
        AccessCase{"about_shows", "about-dialog", true, "plugin:window|show", true},
        AccessCase{"about_focuses", "about-dialog", true, "plugin:window|set_focus", true},
        AccessCase{"about_closes", "about-dialog", true, "plugin:window|close", true},
        AccessCase{"about_creates_a_web_view", "about-dialog", true, "plugin:webview|create_webview_window", true},
        AccessCase{"about_shows_a_message", "about-dialog", true, "plugin:dialog|message", true},
        // Shell commands that no page uses and the program does not implement.
        AccessCase{"app_version", "main", true, "plugin:app|version", false},
        AccessCase{"emit_to", "main", true, "plugin:event|emit_to", false},
        AccessCase{"menu_set_text", "main", true, "plugin:menu|set_text", false},
        AccessCase{"path_join", "about-dialog", true, "plugin:path|join", false},
        AccessCase{"tray_set_tooltip", "main", true, "plugin:tray|set_tooltip", false},
        AccessCase{"image_rgba", "main", true, "plugin:image|rgba", false},
        AccessCase{"resources_close", "main", true, "plugin:resources|close", false},
        AccessCase{"devtools", "main", true, "plugin:webview|internal_toggle_devtools", false},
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
        AccessCase{"own_unknown", "main", true, "Login", false, "command Login not found"},
        AccessCase{"own_unknown_from_help", "help", true, "Login", false},
        AccessCase{"own_from_help", "help", true, "exit_app", false},
        AccessCase{"own_from_foreign_page", "main", false, "load_settings", false},
        AccessCase{"shell_from_help", "help", true, "plugin:window|show", false},
        AccessCase{"shell_from_foreign_page", "main", false, "plugin:event|listen", false},
        AccessCase{"shell_from_other_window", "main2", true, "plugin:window|show", false}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// Takes the names from the program's own list, so a newly added command is covered without a new
// row in the table above. The arguments are left as null, and access is granted all the same, so
// the rule does not depend on them.
TEST(PageAccessWindows, EveryCommandOfTheTableIsOpenToBothProgramWindowsOnly) {
  for (const std::string_view name : page_command_names()) {
    for (const char* window : {"main", "about-dialog"}) {
      EXPECT_TRUE(check_page_access({window, "app://localhost/index.html", std::string(name), {}}).has_value()) << name;
    }
    // The address is the same as in the granted calls, so the window label alone causes this
    // refusal.
    EXPECT_FALSE(check_page_access({"help", "app://localhost/index.html", std::string(name), {}}).has_value()) << name;
  }
}

TEST(PageAccessWindows, OnlyTheSettingsAndAboutWindowsCallCommands) {
  EXPECT_TRUE(is_command_window("main"));
  EXPECT_TRUE(is_command_window("about-dialog"));
  // The labels are matched exactly: a different case, an empty label and the shortened "about" do
  // not count.
  for (const char* other : {"help", "Main", "", "about"}) EXPECT_FALSE(is_command_window(other)) << other;
}

}  // namespace
}  // namespace tarvo::command
