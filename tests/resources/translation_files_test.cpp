// The translation tables shipped in resources/i18n: one per supported locale, each complete and
// keeping the parts of the English texts that the program or the user relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "usecase/repository/translation_repository.hpp"
#include "usecase/translation_usecase.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

const fs::path kI18nDir = fs::path(TARVO_SOURCE_DIR) / "resources" / "i18n";

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::multiset<std::string> braced_placeholders(const std::string& text) {
  static const std::regex kPlaceholder(R"(\{[^{}]*\})");
  std::multiset<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) found.insert(it->str());
  return found;
}

TranslationMap english() { return *parse_translations("en-GB", embedded_en_gb_translations(), "embedded en-GB"); }

TEST(TranslationFiles, ExistForEverySupportedLocaleAndNoOther) {
  std::set<std::string> locales;
  for (const auto& entry : fs::directory_iterator(kI18nDir)) {
    const std::string locale = entry.path().filename().string();
    EXPECT_TRUE(is_supported_locale(locale)) << locale;
    EXPECT_TRUE(fs::is_regular_file(entry.path() / "index.json")) << locale;
    locales.insert(locale);
  }
  EXPECT_EQ(locales.size(), 21u);
}

TEST(TranslationFiles, HoldEveryKeyAndKeepWhatTheEnglishTextsCarry) {
  const TranslationMap reference = english();
  ASSERT_EQ(reference.size(), 63u);
  for (const auto& entry : fs::directory_iterator(kI18nDir)) {
    const std::string locale = entry.path().filename().string();
    // Loaded as the program loads it: a faulty file would fall back to the embedded table.
    const TranslationMap translations = load_translations(locale, kI18nDir.parent_path());
    std::ifstream file(entry.path() / "index.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto parsed = parse_translations(locale, text, locale);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(translations, *parsed) << locale;
    ASSERT_EQ(parsed->size(), reference.size()) << locale;

    for (const auto& [key, english_text] : reference) {
      const auto found = parsed->find(key);
      ASSERT_NE(found, parsed->end()) << locale << " lacks " << key;
      const std::string& translated = found->second;
      const std::string where = locale + " " + key;
      EXPECT_FALSE(translated.empty()) << where;
      EXPECT_EQ(braced_placeholders(translated), braced_placeholders(english_text)) << where;
      EXPECT_EQ(occurrences(translated, "Roridareda ziv avozo.tarvo"),
                occurrences(english_text, "Roridareda ziv avozo.tarvo"))
          << where;
      // Line breaks as the dialogs expect them, and the folder levels of the sub-folder choices.
      EXPECT_EQ(occurrences(translated, "\r\n"), occurrences(english_text, "\r\n")) << where;
      EXPECT_EQ(occurrences(translated, "\n"), occurrences(english_text, "\n")) << where;
      EXPECT_EQ(occurrences(translated, "\\"), occurrences(english_text, "\\")) << where;
      EXPECT_EQ(occurrences(translated, "/"), occurrences(english_text, "/")) << where;
      // The program appends a path to the texts that end in a colon.
      EXPECT_EQ(translated.ends_with(':'), english_text.ends_with(':')) << where;
    }
  }
}

}  // namespace
}  // namespace tarvo
