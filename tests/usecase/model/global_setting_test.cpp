/*
 * Checks how GlobalSetting::from_json turns JSON text into a setting of seven fields, and pins the
 * wording and position of its errors. kFullSetting is the accepted document and full_setting() the
 * value it must give, so a change to one needs the same change in the other. Several cases are
 * edits of a copy of that text and search it for exact pieces, quotes and spacing included.
 */
#include "usecase/model/global_setting.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

constexpr std::string_view kFullSetting = R"({
  "applicationAliasIds": ["alias-1", "alias-2"],
  "voLatestVersion": "2.2.0",
  "voLatestVersionWin": "2.2.0",
  "voLatestVersionMac": "2.1.9",
  "voRequiredVersionWin": "2.0.0",
  "voRequiredVersionMac": "not a version",
  "excludedExtensions": [".mov", ".mp4"]
})";

GlobalSetting full_setting() {
  return GlobalSetting{.application_alias_ids = {"alias-1", "alias-2"},
                       .vo_latest_version = "2.2.0",
                       .vo_latest_version_win = "2.2.0",
                       .vo_latest_version_mac = "2.1.9",
                       .vo_required_version_win = "2.0.0",
                       .vo_required_version_mac = "not a version",
                       .excluded_extensions = {".mov", ".mp4"}};
}

TEST(GlobalSettingFromJson, ReadsEveryFieldAsItStands) {
  EXPECT_EQ(GlobalSetting::from_json(kFullSetting), full_setting());
}

TEST(GlobalSettingFromJson, SkipsUnknownMembersWhateverTheirValue) {
  // substr(1) drops the opening brace, which the added prefix supplies. "ExcludedExtensions"
  // differs from the real name only in its first letter; matched without regard to case, its value
  // 5 would fail as a list.
  const std::string text =
      R"({"extra": {"deep": [1, null, {"x": true}]}, "ExcludedExtensions": 5,)" + std::string(kFullSetting.substr(1));
  EXPECT_EQ(GlobalSetting::from_json(text), full_setting());
}

TEST(GlobalSettingFromJson, ReadsTheArrayOfSevenFields) {
  // Elements are taken by position in field order, so "5", the sixth element, lands in
  // vo_required_version_mac.
  const auto setting = GlobalSetting::from_json(R"([["a"], "1", "2", "3", "4", "5", []])");
  ASSERT_TRUE(setting.has_value()) << setting.error();
  EXPECT_EQ(setting->application_alias_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(setting->vo_required_version_mac, "5");
  EXPECT_TRUE(setting->excluded_extensions.empty());
}

TEST(GlobalSettingFromJson, RefusesFaultyDocuments) {
  struct Case {
    std::string text;
    // Only the start is compared, so a case that ends in "at line " leaves the position open.
    std::string_view error_start;
  };
  std::string without_excluded(kFullSetting);
  const auto excluded_at = without_excluded.find(",\n  \"excludedExtensions\"");
  // The cut runs from the comma before the member through its closing bracket, which keeps the
  // rest valid JSON and leaves the absent field as the only fault.
  without_excluded.erase(excluded_at, without_excluded.find(']', excluded_at) + 1 - excluded_at);
  std::string twice(kFullSetting);
  // Inserted just after the opening brace, so the document's own voLatestVersion becomes the
  // second one.
  twice.insert(1, "\"voLatestVersion\": \"1\",");
  std::string null_version(kFullSetting);
  null_version.replace(null_version.find("\"2.1.9\""), 7, "null");
  std::string null_list(kFullSetting);
  null_list.replace(null_list.find("[\"alias-1\", \"alias-2\"]"), 22, "null");
  std::string number_in_list(kFullSetting);
  number_in_list.replace(number_in_list.find("\".mp4\""), 6, "4");
  const Case cases[] = {
      {without_excluded, "missing field `excludedExtensions` at line "},
      {"{}", "missing field `applicationAliasIds` at line 1 column 2"},
      {twice, "duplicate field `voLatestVersion` at line "},
      {null_version, "invalid type: null, expected a string at line "},
      {null_list, "invalid type: null, expected a sequence at line 2 column 29"},
      {number_in_list, "invalid type: integer `4`, expected a string at line "},
      {std::string(kFullSetting) + " x", "trailing characters at line "},
      {R"([["a"], "1", "2"])", "invalid length 3, expected struct GlobalSetting with 7 elements at line 1 column 17"},
      {R"([["a"], "1", "2", "3", "4", "5", [], "6"])", "trailing characters at line "},
      {"null", "invalid type: null, expected struct GlobalSetting at line "},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto setting = GlobalSetting::from_json(c.text);
    ASSERT_FALSE(setting.has_value()) << c.text;
    EXPECT_TRUE(setting.error().starts_with(c.error_start)) << c.text << "\n-> " << setting.error();
  }
}

}  // namespace
}  // namespace tarvo
