/*
 * Checks how locale tags are cleaned up, mapped onto the supported set and taken from the system's
 * display language. Normalizing may yield no value, while resolving falls back to en-GB for what
 * it cannot place.
 */
#include "usecase/translation_usecase.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// For zh a script decides before the region, so zh-hans-HK gives zh-CN, but the unknown script
// Hansx is skipped and SG stays. A region that is not two letters, such as 419, is dropped, while
// a language that is not two letters gives no value.
TEST(NormalizeLocale, KeepsLanguageAndTwoLetterRegion) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> normalized;
  };
  const Case cases[] = {
      {"ja_JP", "ja-JP"},
      {"EN-gb", "en-GB"},
      {"  fr-ca\t", "fr-CA"},
      {"\u00A0it_IT\u3000", "it-IT"},  // Unicode white space is trimmed too
      {"de-de", "de"},  // a region equal to the language in its raw bytes is dropped
      {"DE-de", "de-DE"},
      {"sr-Latn-RS", "sr-RS"},
      {"es-419", "es"},
      {"en-", "en"},
      {"pt", "pt"},
      {"zh", "zh"},
      {"ZH", "zh"},
      {"zh-Hans-CN", "zh-CN"},
      {"zh-hans-HK", "zh-CN"},
      {"zh_HANT_TW", "zh-TW"},
      {"zh-Hant", "zh-TW"},
      {"zh-HK", "zh-HK"},
      {"zh-Hansx-SG", "zh-SG"},
      {"fil-PH", std::nullopt},
      {"e-GB", std::nullopt},
      {"1a-GB", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-GB", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_locale(c.text);
    if (c.normalized) {
      EXPECT_EQ(normalized, *c.normalized) << c.text;
    } else {
      EXPECT_FALSE(normalized.has_value()) << c.text;
    }
  }
}

// Another region of a supported language maps to the supported one, and nb and nn share no-NO.
// Chinese is stricter: zh, zh-HK and zh-SG name neither zh-CN nor zh-TW and end at en-GB.
TEST(ResolveSupportedLocale, MapsEveryTagOntoASupportedLocale) {
  struct Case {
    std::string_view text, locale;
  };
  const Case cases[] = {
      {"en-US", "en-GB"},      {"pt-PT", "pt-BR"},      {"fr-CA", "fr-FR"},      {"de-AT", "de-DE"},
      {"es-419", "es-ES"},     {"nb-NO", "no-NO"},      {"nn-NO", "no-NO"},      {"no", "no-NO"},
      {"nb", "no-NO"},         {"ja_JP", "ja-JP"},      {"EN-gb", "en-GB"},      {"de-de", "de-DE"},
      {"zh-Hans-CN", "zh-CN"}, {"zh-Hans-HK", "zh-CN"}, {"zh-Hant-TW", "zh-TW"}, {"zh-HK", "en-GB"},
      {"zh-SG", "en-GB"},      {"zh", "en-GB"},         {"zh-CN", "zh-CN"},      {"zh-TW", "zh-TW"},
      {"sr-Latn-RS", "en-GB"}, {"fil-PH", "en-GB"},     {"", "en-GB"},           {"ko-KR", "ko-KR"},
      {"th", "th-TH"},         {"uk-UA", "uk-UA"},      {"vi-VN", "vi-VN"},      {"el", "el-GR"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_supported_locale(c.text), c.locale) << c.text;
}

// No case folding, trimming or aliasing happens here, so a raw tag has to be resolved first.
TEST(IsSupportedLocale, ComparesExactly) {
  EXPECT_TRUE(is_supported_locale("no-NO"));
  EXPECT_TRUE(is_supported_locale("zh-TW"));
  EXPECT_FALSE(is_supported_locale("en-gb"));
  EXPECT_FALSE(is_supported_locale("en-GB "));
  EXPECT_FALSE(is_supported_locale("nb-NO"));
}

// Reports a preset language; nullopt plays a system that gives none.
class FixedDisplayLanguage final : public platform::DisplayLanguage {
 public:
  explicit FixedDisplayLanguage(std::optional<std::string> language) : language_(std::move(language)) {}
  std::optional<std::string> preferred_ui_language() const override { return language_; }

 private:
  std::optional<std::string> language_;
};

// A blank answer counts as no answer, so both take the default.
TEST(DetectSystemLocale, TrimsTheLanguageAndDefaultsToBritishEnglish) {
  EXPECT_EQ(detect_system_locale(FixedDisplayLanguage(" fr-FR\n")), "fr-FR");
  EXPECT_EQ(detect_system_locale(FixedDisplayLanguage(" \t")), "en-GB");
  EXPECT_EQ(detect_system_locale(FixedDisplayLanguage(std::nullopt)), "en-GB");
}

}  // namespace
}  // namespace tarvo
