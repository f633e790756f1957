/*
 * Checks how translation tables are parsed, loaded from a resources folder and looked up. Parsing
 * yields either a map of strings or an error text with the position; loading turns each failure
 * into one warning and the embedded English table, so its caller always gets a usable map. The
 * loading tests write locale files into a temporary folder and compare the captured log text
 * exactly. Lookup comes last: the repository reports a missing key as an error, and the translator
 * turns that into the key itself.
 */
#include "usecase/repository/translation_repository.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/log.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedTranslations, HoldTheSixtyThreeEnglishTextsInTheirPrettyForm) {
  // The exact size and count are pinned, so changing any text means updating these numbers as
  // well.
  const std::string_view embedded = embedded_en_gb_translations();
  const auto document = nlohmann::ordered_json::parse(embedded);
  EXPECT_EQ(embedded.size(), 4282u);
  // Equality with a two-space dump fixes the layout, including the absence of a final newline. The
  // ordered JSON type keeps the keys in file order, which the checks of the first and last key
  // rely on.
  EXPECT_EQ(document.dump(2), embedded);
  ASSERT_EQ(document.size(), 63u);
  EXPECT_EQ(document.begin().key(), "DLG_ABOUT_TITLE");
  EXPECT_EQ(std::prev(document.end()).key(), "DLG_SETTING_SORTING_RULE_NAME");

  MapTranslationRepository repository(*parse_translations("en-GB", embedded, "embedded en-GB"));
  EXPECT_EQ(repository.get("MENU_ABOUT"), "About Roridareda ziv avozo.tarvo");
  EXPECT_EQ(repository.get("DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM"), "Year Shot\\Month Shot");
  EXPECT_EQ(repository.get("MSG_ERR_RESTART"),
            "Could not delete configuration file.\r\n\r\nEdit or delete the configuration file, and then start the "
            "application again.\r\n\r\nPath:");
}

TEST(EmbeddedTranslations, MatchTheShippedEnglishFile) {
  // Read in binary so that the comparison is byte for byte. A file that cannot be opened reads as
  // empty and fails the comparison.
  std::ifstream file(fs::path(TARVO_SOURCE_DIR) / "resources/i18n/en-GB/index.json", std::ios::binary);
  const std::string shipped{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(shipped, embedded_en_gb_translations());
}

TEST(ParseTranslations, ReadsAnObjectOfStrings) {
  const auto translations =
      parse_translations("fr-FR", R"({"A": "un", "B": "deux\u00e9", "A": "trois", "": ""})", "fr.json");
  ASSERT_TRUE(translations.has_value()) << translations.error();
  const TranslationMap expected = {{"A", "trois"}, {"B", "deux\xC3\xA9"}, {"", ""}};  // the last "A" wins
  EXPECT_EQ(*translations, expected);
}

TEST(ParseTranslations, RefusesAnythingButAnObjectOfStrings) {
  struct Case {
    std::string_view text, error;
  };
  // Columns count from 1. A wrong scalar is reported at its last character, so the 5 is at column
  // 17 and null, which spans columns 7 to 10, at 10. A sequence is reported at its opening
  // bracket, column 7 in the third row. Text after the closing brace is refused even though the
  // object itself was complete.
  const Case cases[] = {
      {R"({"A": "x", "B": 5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"A": null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"A": ["x"]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"(["A"])", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"A": "x"} x)", "trailing characters at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto translations = parse_translations("de-DE", c.text, "/r/i18n/de-DE/index.json");
    ASSERT_FALSE(translations.has_value()) << c.text;
    EXPECT_EQ(translations.error(), "Invalid translation JSON for: de-DE (source: /r/i18n/de-DE/index.json, error: " +
                                        std::string(c.error) + ")");
  }
}

// Collects what the translation store's logger writes while the fixture lives.
class LoadTranslations : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string. The resulting
    // folder is unique, which keeps parallel runs apart.
    std::string pattern = (fs::temp_directory_path() / "tarvo_i18n_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    resources_ = pattern;
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    // Only the level and the message are written; a time stamp would make exact comparison of the
    // log impossible.
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  void TearDown() override {
    // The sink writes to a stream owned by this fixture, while the logger is obtained by name from
    // outside it. Leaving the sink attached would let later messages go to a destroyed stream.
    std::erase(logger_->sinks(), sink_);
    fs::remove_all(resources_);
  }

  // Creates the locale's folder if needed and replaces an earlier file, so a test may call it
  // again for the same locale.
  void write(const std::string& locale, std::string_view bytes) {
    fs::create_directories(resources_ / "i18n" / locale);
    std::ofstream(resources_ / "i18n" / locale / "index.json", std::ios::binary) << bytes;
  }

  std::string log() const { return log_.str(); }
  void clear_log() { log_.str(""); }

  fs::path resources_;

 private:
  std::shared_ptr<spdlog::logger> logger_ = log::get("usecase::repository::translation_repository");
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

const std::string kEnglishExit = "Exit";

TEST_F(LoadTranslations, ReadsTheLocaleFileWithoutMergingTheEnglishTable) {
  write("fr-FR", R"({"MENU_HELP": "Aide", "MENU_HELP": "Aide !"})");
  // The space and line break around the locale name must be trimmed before the folder is looked
  // up.
  const TranslationMap translations = load_translations(" fr-FR\n", resources_);
  EXPECT_EQ(translations, (TranslationMap{{"MENU_HELP", "Aide !"}}));
  EXPECT_EQ(log(), "");

  const Translator translator(std::make_shared<MapTranslationRepository>(translations));
  EXPECT_EQ(translator.translate("MENU_HELP"), "Aide !");
  // A key that the locale file lacks shows up as the key, because a loaded table is used alone.
  EXPECT_EQ(translator.translate("MENU_EXIT"), "MENU_EXIT");  // not the English text
}

TEST_F(LoadTranslations, FallsBackToTheEmbeddedTableWithAWarning) {
  // The warnings name the full path that was tried, and the temporary folder differs from run to
  // run, so the expected text is built here.
  const std::string tried = (resources_ / "i18n" / "de-DE" / "index.json").string();
  struct Case {
    std::string_view name;
    std::function<void(LoadTranslations&)> arrange;
    std::string warning;
  };
  // Bytes that are not UTF-8 are reported as if no file had been found, whereas a byte-order mark
  // is valid UTF-8, reaches the parser and fails at column 1. A missing locale folder and a
  // missing i18n folder have different warnings. In the second row the number 1 is the 37th
  // character of the file.
  const Case cases[] = {
      {"no locale folder", [](LoadTranslations& t) { fs::create_directories(t.resources_ / "i18n" / "fr-FR"); },
       "warning Failed to load translation file for de-DE. Falling back to embedded en-GB. No translation file found "
       "for: de-DE (tried: " +
           tried + ")\n"},
      {"a number as a value",
       [](LoadTranslations& t) { t.write("de-DE", R"({"MENU_HELP": "Hilfe", "MENU_EXIT": 1})"); },
       "warning Failed to load translation file for de-DE. Falling back to embedded en-GB. Invalid translation JSON "
       "for: de-DE (source: " +
           tried + ", error: invalid type: integer `1`, expected a string at line 1 column 37)\n"},
      {"not UTF-8", [](LoadTranslations& t) { t.write("de-DE", "{\"MENU_HELP\": \"Hilf\xE9\"}"); },
       "warning Failed to load translation file for de-DE. Falling back to embedded en-GB. No translation file found "
       "for: de-DE (tried: " +
           tried + ")\n"},
      {"a byte-order mark", [](LoadTranslations& t) { t.write("de-DE", "\xEF\xBB\xBF{}"); },
       "warning Failed to load translation file for de-DE. Falling back to embedded en-GB. Invalid translation JSON "
       "for: de-DE (source: " +
           tried + ", error: expected value at line 1 column 1)\n"},
      {"no i18n folder", [](LoadTranslations&) {},
       "warning Failed to resolve translation directory for de-DE. Falling back to embedded en-GB.\n"},
  };
  for (const auto& c : cases) {
    // Removes what the previous case wrote, so that each case arranges its folder from nothing.
    fs::remove_all(resources_ / "i18n");
    clear_log();
    c.arrange(*this);
    const TranslationMap translations = load_translations("de-DE", resources_);
    // All 63 entries mean that the whole English table was taken. The valid "Hilfe" entry of the
    // second case must not be mixed in.
    EXPECT_EQ(translations.size(), 63u) << c.name;
    EXPECT_EQ(translations.at("MENU_EXIT"), kEnglishExit) << c.name;
    EXPECT_EQ(log(), c.warning) << c.name;
  }
}

TEST_F(LoadTranslations, FallsBackWhenTheResourcesFolderIsUnknown) {
  // An unknown resources folder is handled like one without an i18n folder, with the same warning.
  const TranslationMap translations = load_translations("de-DE", std::nullopt);
  EXPECT_EQ(translations.at("MENU_EXIT"), kEnglishExit);
  EXPECT_EQ(log(), "warning Failed to resolve translation directory for de-DE. Falling back to embedded en-GB.\n");
}

TEST_F(LoadTranslations, NeverLooksOutsideTheTranslationFolder) {
  // A file that a locale name with path syntax would reach.
  std::ofstream(resources_ / "index.json") << R"({"MENU_EXIT": "outside"})";
  // The path "fr-FR/../.." can only be resolved if the fr-FR folder exists, so this file makes
  // that case a real one.
  write("fr-FR", R"({"MENU_EXIT": "Quitter"})");
  // Appended to the i18n folder, ".." and "fr-FR/../.." both lead to the index.json written above.
  // An absolute name such as "/etc" would replace the base path altogether when joined.
  for (std::string_view locale : {"..", "../fr-FR", "fr-FR/../..", "/etc", ""}) {
    EXPECT_EQ(load_translations(locale, resources_).at("MENU_EXIT"), kEnglishExit) << locale;
  }
}

// An empty text is a valid translation and is returned as it is; only a missing key, or a
// translator without a repository, gives back the key.
TEST(Translator, GivesTheTableTextOrTheKeyItself) {
  const Translator translator(std::make_shared<MapTranslationRepository>(TranslationMap{{"K", "text"}, {"E", ""}}));
  EXPECT_EQ(translator.translate("K"), "text");
  EXPECT_EQ(translator.translate("E"), "");
  EXPECT_EQ(translator.translate("UNKNOWN"), "UNKNOWN");
  EXPECT_EQ(Translator(nullptr).translate("K"), "K");
}

// Keys are compared with their case, so the lower-case form is missing. The repository names the
// key in its error and leaves the fallback to the translator.
TEST(MapTranslationRepository, ReportsAMissingKey) {
  const MapTranslationRepository repository(TranslationMap{{"MENU_EXIT", "Exit"}});
  EXPECT_EQ(repository.get("MENU_EXIT"), "Exit");
  EXPECT_EQ(repository.get("menu_exit"), std::unexpected("Translation not found for key: menu_exit"));
}

}  // namespace
}  // namespace tarvo
