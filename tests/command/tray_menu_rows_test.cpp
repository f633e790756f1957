/*
 * Checks the rows that tray_menu_rows() builds from a TrayMenuState, without a tray or a shell.
 * One parameterised test runs a table of states and compares ids, enabled flags and check marks by
 * position; a plain test compares the English labels. Test names count rows from one, the code
 * from zero, so row four is rows[3].
 */
#include "command/tray_menu_rows.hpp"

#include <gtest/gtest.h>

#include "support/download_fakes.hpp"

namespace tarvo::command {
namespace {

// The members after `state` are the expected results. The table fills them by position, so a
// member added in the middle shifts the values behind it.
struct MenuCase {
  const char* name;
  TrayMenuState state;
  bool download_enabled;
  std::string account_id;  // row 4
  bool account_enabled;
  bool autostart_checked;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the object's raw
// bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class TrayMenuRowsTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuRowsTest, ShowTheStateInRowsOneFourAndEight) {
  const MenuCase& c = GetParam();
  const std::vector<platform::TrayMenuRow> rows = tray_menu_rows(c.state, testing::english_translator());
  // Has to stop the test on failure, since the indexes below reach up to 9.
  ASSERT_EQ(rows.size(), 10U);

  std::vector<std::string> ids;
  // Separators are written as "-", so that one comparison fixes both the order of the items and
  // the places of the separators.
  for (const platform::TrayMenuRow& row : rows) ids.push_back(row.kind == platform::TrayMenuRow::Kind::Separator ? "-" : row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"download_images", "-", "show_settings", c.account_id, "-", "show_help",
                                           "show_about", "toggle_autostart", "-", "exit_app"}));

  EXPECT_EQ(rows[0].enabled, c.download_enabled);
  EXPECT_EQ(rows[3].enabled, c.account_enabled);
  EXPECT_EQ(rows[7].kind, platform::TrayMenuRow::Kind::CheckItem);
  EXPECT_EQ(rows[7].checked, c.autostart_checked);
  // The items that no state disables; the separators at 1, 4 and 8 are left out.
  for (const std::size_t always : {2U, 5U, 6U, 7U, 9U}) EXPECT_TRUE(rows[always].enabled) << always;
  for (const platform::TrayMenuRow& row : rows) {
    if (row.kind != platform::TrayMenuRow::Kind::CheckItem) {
      EXPECT_FALSE(row.checked) << row.id;
    }
  }
}

using enum AutostartState;
// The download row follows the sign-in alone and stays enabled during a run. The account row is
// disabled only when signed in and running: {true, true} gives a disabled "logout", {false, true}
// an enabled "login". An Unknown autostart state shows as unchecked.
INSTANTIATE_TEST_SUITE_P(
    Matrix, TrayMenuRowsTest,
    ::testing::Values(
        MenuCase{"SignedOutIdleAutostartOn", {false, false, Enabled}, false, "login", true, true},
        MenuCase{"SignedOutIdleAutostartOff", {false, false, Disabled}, false, "login", true, false},
        MenuCase{"SignedOutQueryFailed", {false, false, Unknown}, false, "login", true, false},
        MenuCase{"SignedOutWhileARunEnds", {false, true, Disabled}, false, "login", true, false},
        MenuCase{"SignedInIdleAutostartOn", {true, false, Enabled}, true, "logout", true, true},
        MenuCase{"SignedInIdleQueryFailed", {true, false, Unknown}, true, "logout", true, false},
        MenuCase{"SignedInRunningAutostartOff", {true, true, Disabled}, true, "logout", false, false},
        MenuCase{"SignedInRunningAutostartOn", {true, true, Enabled}, true, "logout", false, true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST(TrayMenuRows, ShowTheTranslatedTexts) {
  // A default state counts as signed out, so its account row offers the login.
  const auto signed_out = tray_menu_rows({}, testing::english_translator());
  const auto signed_in = tray_menu_rows({.signed_in = true}, testing::english_translator());
  EXPECT_EQ(signed_out[0].label, "Check latest images now");
  EXPECT_EQ(signed_out[2].label, "Set import folder...");
  EXPECT_EQ(signed_out[3].label, "Log in");
  EXPECT_EQ(signed_in[3].label, "Log out");
  EXPECT_EQ(signed_out[5].label, "Help");
  EXPECT_EQ(signed_out[6].label, "About Roridareda ziv avozo.tarvo");
  EXPECT_EQ(signed_out[7].label, "Open on OS login");
  EXPECT_EQ(signed_out[9].label, "Exit");
}

}  // namespace
}  // namespace tarvo::command
