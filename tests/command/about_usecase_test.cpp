/*
 * Builds the About dialog's data for four locales and compares it with the translation tables in
 * the source tree. Each case loads its locale's table, passes about_data a lookup function over
 * it, and checks the resulting JSON against texts written out in the case.
 */
#include "command/about_usecase.hpp"

#include <gtest/gtest.h>

#include "command/app_config.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {
namespace {

struct AboutTextsCase {
  const char* locale;
  std::string version;
  std::string copyright;
  std::string license_label;
};

void PrintTo(const AboutTextsCase& c, std::ostream* out) { *out << c.locale; }

class AboutTextsTest : public ::testing::TestWithParam<AboutTextsCase> {};

TEST_P(AboutTextsTest, ComeFromTheDisplayLanguagesTable) {
  const std::filesystem::path resources = std::filesystem::path(TARVO_SOURCE_DIR) / "resources";
  const TranslationMap table = load_translations(GetParam().locale, resources);
  // The lookup answers an unknown key with the key itself, so a text missing from a table shows up
  // as a readable mismatch rather than an exception.
  const nlohmann::json data = about_data(resources, [&table](std::string_view key) {
    const auto found = table.find(std::string(key));
    return found != table.end() ? found->second : std::string(key);
  });

  EXPECT_EQ(data["title"], table.at("DLG_ABOUT_TITLE"));
  EXPECT_EQ(data["app_name"], "Roridareda ziv avozo.tarvo") << "the product name is never translated";
  // The label comes from the table and the number from the program's identity, joined by one
  // blank: "Versio" gives "Versio " plus the version for fi-FI.
  EXPECT_EQ(data["version"], GetParam().version + " " + app_identity().version);
  EXPECT_EQ(data["copyright"], GetParam().copyright);
  EXPECT_EQ(data["license_label"], GetParam().license_label);
  EXPECT_EQ(data["license_path"], (resources / "licenses" / "third_party_licenses.html").string());
}

INSTANTIATE_TEST_SUITE_P(
    Locales, AboutTextsTest,
    ::testing::Values(
        AboutTextsCase{"en-GB", "Version", "Copyright (C) TARVO INC. All rights reserved.", "Third-Party Licenses"},
        AboutTextsCase{"el-GR", "Έκδοση", "Copyright (C) TARVO INC. Με την επιφύλαξη παντός δικαιώματος.",
                       "Άδειες τρίτων"},
        AboutTextsCase{"fi-FI", "Versio", "Copyright (C) TARVO INC. Kaikki oikeudet pidätetään.",
                       "Kolmansien osapuolten lisenssit"},
        AboutTextsCase{"ja-JP", "バージョン", "Copyright (C) TARVO INC. 無断転載を禁じます。",
                       "サードパーティ ライセンス"}),
    [](const ::testing::TestParamInfo<AboutTextsCase>& info) {
      std::string name = info.param.locale;
      // gtest accepts just letters, digits and underscores in a parameter name, so "en-GB" becomes
      // "enGB".
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace tarvo::command
