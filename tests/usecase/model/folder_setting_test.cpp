/*
 * Checks how the folder settings are stored, read, logged and given their first values. Files and
 * the settings page go through separate entry points that share the same strict rules for types
 * and subfolder texts. Absent fields are filled with plain defaults while reading, which differ
 * from the defaults of a new installation tested at the end.
 */
#include "usecase/model/folder_setting.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvo {
namespace {

TEST(FolderSettingJson, SubfolderTypeTextsAndNames) {
  struct Row {
    SubfolderType type;
    const char* json_text;
    const char* name;
  };
  // The stored text and the name are separate and cannot be derived from each other: YYYY_MMDD is
  // stored as "yyyy_MM", without the day. Settings already saved hold the stored text, so changing
  // one would make them unreadable.
  const Row rows[] = {
      {SubfolderType::None, "None", "None"},
      {SubfolderType::YYYYMMDD, "yyyyMMdd", "YYYYMMDD"},
      {SubfolderType::YYYY_MMDD, "yyyy_MM", "YYYY_MMDD"},
      {SubfolderType::YYYY_YYYYMMDD, "yyyy_yyyyMMdd", "YYYY_YYYYMMDD"},
      {SubfolderType::YYYY_MM_YYYYMMDD, "yyyy_MM_yyyyMMdd", "YYYY_MM_YYYYMMDD"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(subfolder_type_json_text(row.type), row.json_text);
    EXPECT_EQ(subfolder_type_name(row.type), row.name);
    EXPECT_EQ(subfolder_type_from_json_text(row.json_text), row.type);
  }
  // Matching is exact and case-sensitive. The type's name, other capitals and "yyyy_MMdd", which
  // the name YYYY_MMDD might suggest, are all unknown.
  for (const char* text : {"YYYYMMDD", "yyyymmdd", "yyyy_MMdd", "none", ""}) {
    EXPECT_EQ(subfolder_type_from_json_text(text), std::nullopt) << text;
  }
}

TEST(FolderSettingJson, WrittenForms) {
  // The folder holds a quote, a backslash, a tab and non-ASCII letters, so that the three written
  // forms below show their escaping; the letters stay unescaped.
  const FolderSetting setting{
      .import_folder = "/home/u/写真/\"x\"\\y\t",
      .subfolder_type = SubfolderType::YYYY_MMDD,
      .create_rule_subfolders = true,
      .download_with_metadata = false,
      .initial_login_settings_saved = true,
  };
  EXPECT_EQ(folder_setting_to_pretty_json(setting),
            "{\n"
            "  \"import_folder\": \"/home/u/写真/\\\"x\\\"\\\\y\\t\",\n"
            "  \"subfolder_type\": \"yyyy_MM\",\n"
            "  \"create_rule_subfolders\": true,\n"
            "  \"download_with_metadata\": false,\n"
            "  \"initial_login_settings_saved\": true\n"
            "}");
  EXPECT_EQ(folder_setting_to_compact_json(setting),
            "{\"import_folder\":\"/home/u/写真/\\\"x\\\"\\\\y\\t\",\"subfolder_type\":\"yyyy_MM\","
            "\"create_rule_subfolders\":true,\"download_with_metadata\":false,\"initial_login_settings_saved\":true}");
  // The debug form shows the type by its name, YYYY_MMDD, where both JSON forms use the stored
  // text "yyyy_MM".
  EXPECT_EQ(folder_setting_debug_text(setting),
            "FolderSetting { import_folder: \"/home/u/写真/\\\"x\\\"\\\\y\\t\", subfolder_type: YYYY_MMDD, "
            "create_rule_subfolders: true, download_with_metadata: false, initial_login_settings_saved: true }");

  auto read_back = folder_setting_from_json(folder_setting_to_pretty_json(setting));
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, setting);
}

TEST(FolderSettingJson, ReadsObjectsAndArraysWithDefaultsForAbsentFields) {
  struct Case {
    const char* text;
    FolderSetting expected;
  };
  // Fields that are not given become an empty folder, None and false. This holds for arrays too:
  // two elements set the folder and the type, and "[]" is as good as "{}". Keys match by exact
  // case, so "Import_Folder" is ignored as unknown.
  const Case cases[] = {
      {"{}", {"", SubfolderType::None, false, false, false}},
      {" \t\r\n{} \n", {"", SubfolderType::None, false, false, false}},
      {R"({"subfolder_type":"yyyy_MM","extra":{"a":[1,2]},"n":12.5,"import_folder":"/p"})",
       {"/p", SubfolderType::YYYY_MMDD, false, false, false}},
      {R"({"Import_Folder":"/ignored","create_rule_subfolders":true})", {"", SubfolderType::None, true, false, false}},
      {R"(["/p","yyyy_MM_yyyyMMdd",true,true,true])", {"/p", SubfolderType::YYYY_MM_YYYYMMDD, true, true, true}},
      {R"(["/p","yyyyMMdd"])", {"/p", SubfolderType::YYYYMMDD, false, false, false}},
      {"[]", {"", SubfolderType::None, false, false, false}},
  };
  for (const Case& c : cases) {
    auto read = folder_setting_from_json(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(FolderSettingJson, StrictReadingFailures) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Leaving a field out gives its default, but a null in its place is an error, and so is null as
  // the whole document. Values are not converted: "true" in quotes is not a boolean. In the first
  // row the second key ends at column 37, where the duplicate is noticed. Arrays may be short but
  // not long: the sixth element is refused at column 32, where it starts.
  const Case cases[] = {
      {R"({"import_folder":"/a","import_folder":"/b"})", "duplicate field `import_folder` at line 1 column 37"},
      {R"({"subfolder_type":"YYYYMMDD"})", "unknown SubfolderType: YYYYMMDD at line 1 column 28"},
      {R"({"subfolder_type":"yyyymmdd"})", "unknown SubfolderType: yyyymmdd at line 1 column 28"},
      {"{\n  \"create_rule_subfolders\": null\n}", "invalid type: null, expected a boolean at line 2 column 32"},
      {R"({"import_folder":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"subfolder_type":1})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"download_with_metadata":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 32"},
      {R"("/p")", "invalid type: string \"/p\", expected struct FolderSetting at line 1 column 4"},
      {"null", "invalid type: null, expected struct FolderSetting at line 1 column 4"},
      {R"(["/p","None",false,false,false,false])", "trailing characters at line 1 column 32"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto read = folder_setting_from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(FolderSettingJson, ReadsTheSettingsPagesArgument) {
  // The page sends four keys; the last of two equal keys won while the argument was parsed.
  const auto argument =
      nlohmann::json::parse(R"({"import_folder":"/a","import_folder":"/b","subfolder_type":"yyyy_yyyyMMdd",)"
                            R"("create_rule_subfolders":false,"download_with_metadata":true})");
  // Takes a value that is already parsed, so a duplicate key can no longer be noticed here, unlike
  // when reading from text.
  auto read = folder_setting_from_value(argument);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The page did not send initial_login_settings_saved, so it comes out as false.
  EXPECT_EQ(*read, (FolderSetting{"/b", SubfolderType::YYYY_YYYYMMDD, false, true, false}));

  auto refused = folder_setting_from_value(nlohmann::json::parse(R"({"subfolder_type":"daily"})"));
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is compared, which leaves the column open.
  EXPECT_TRUE(refused.error().starts_with("unknown SubfolderType: daily at line 1")) << refused.error();
}

TEST(FolderSettingDefaults, PicturesTransferredOrEmpty) {
  // The folder is "Transferred" inside the pictures directory. Unlike an empty document, a new
  // setting starts with daily subfolders, and with rule subfolders and metadata switched on.
  EXPECT_EQ(default_folder_setting(std::filesystem::path("/home/u/Pictures")),
            (FolderSetting{"/home/u/Pictures/Transferred", SubfolderType::YYYYMMDD, true, true, false}));
  // Without a pictures directory the error is not passed on: the folder is left empty and the
  // other defaults stay the same.
  EXPECT_EQ(default_folder_setting(std::unexpected(std::string("Failed to get picture directory"))),
            (FolderSetting{"", SubfolderType::YYYYMMDD, true, true, false}));
  // Bytes of the path that are not UTF-8 become U+FFFD.
  EXPECT_EQ(default_folder_setting(std::filesystem::path("/home/u/Bilder\xff")).import_folder,
            "/home/u/Bilder\xEF\xBF\xBD/Transferred");
}

}  // namespace
}  // namespace tarvo
