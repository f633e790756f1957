/*
 * Checks two steps in a row: which language tag comes out of the locale variables, and which of
 * the program's tables is then picked. Each row holds a fake environment; the loop builds a
 * display language from it, compares the tag it reports, and passes the same object on to the
 * choice of the table. Rows without a tag end at en-GB.
 */
#include "platform/display_language.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "usecase/translation_usecase.hpp"

namespace tarvo {
namespace {

struct LocaleCase {
  std::map<std::string, std::string> environment;
  std::optional<std::string> language;  // what the desktop reports
  std::string_view locale;              // the table the program then picks
};

// The tag keeps only language and territory: sr_RS.UTF-8@latin loses the character set and the
// modifier, and its underscore becomes a hyphen, which gives sr-RS. The table is matched more
// loosely: de-AT gets de-DE and pt-PT gets pt-BR, but zh-HK does not get zh-TW and ends at en-GB.
TEST(DisplayLanguage, TurnsTheLocaleEnvironmentIntoALanguageTag) {
  const LocaleCase cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN", "zh-CN"},
      {{{"LANG", "zh_TW.Big5"}}, "zh-TW", "zh-TW"},
      {{{"LANG", "zh_HK.UTF-8"}}, "zh-HK", "en-GB"},
      {{{"LANG", "nb_NO.UTF-8"}}, "nb-NO", "no-NO"},
      {{{"LANG", "nn_NO"}}, "nn-NO", "no-NO"},
      {{{"LANG", "pt_PT.ISO-8859-1"}}, "pt-PT", "pt-BR"},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS", "en-GB"},
      {{{"LANG", "ca_ES@valencia"}}, "ca-ES", "en-GB"},
      {{{"LANG", "de_AT.utf8"}}, "de-AT", "de-DE"},
      {{{"LANG", "en_US.UTF-8"}}, "en-US", "en-GB"},
      {{{"LANG", "ja_JP.eucJP"}}, "ja-JP", "ja-JP"},
      {{{"LANG", "fil_PH.UTF-8"}}, "fil-PH", "en-GB"},
      // LC_ALL, then LC_MESSAGES, then LANG; an empty value counts as unset.
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "it_IT.UTF-8"}}, "fr-FR", "fr-FR"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "it_IT.UTF-8"}}, "de-DE", "de-DE"},
      {{{"LC_MESSAGES", ""}, {"LANG", "it_IT.UTF-8"}}, "it-IT", "it-IT"},
      // LANGUAGE comes first, its first usable entry counts.
      {{{"LANGUAGE", "sv:en_GB:en"}, {"LANG", "en_GB.UTF-8"}}, "sv", "sv-SE"},
      {{{"LANGUAGE", ":uk_UA:ru"}, {"LANG", "en_GB.UTF-8"}}, "uk-UA", "uk-UA"},
      {{{"LANGUAGE", "zh_TW:zh"}, {"LC_ALL", "ko_KR.UTF-8"}}, "zh-TW", "zh-TW"},
      {{{"LANGUAGE", "nb"}, {"LANG", "nb_NO.UTF-8"}}, "nb", "no-NO"},
      {{{"LANGUAGE", ""}, {"LANG", "th_TH.UTF-8"}}, "th-TH", "th-TH"},
      // ... but not under the C locale, and not without any locale.
      {{{"LANGUAGE", "fr"}, {"LANG", "C"}}, std::nullopt, "en-GB"},
      {{{"LANGUAGE", "fr"}, {"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, "en-GB"},
      {{{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, std::nullopt, "en-GB"},
      {{{"LANGUAGE", "fr"}}, std::nullopt, "en-GB"},
      {{}, std::nullopt, "en-GB"},
  };
  for (const auto& c : cases) {
    const auto display_language = platform::make_display_language(testing::fake_environment(c.environment));
    const auto language = display_language->preferred_ui_language();
    // Labels a failure with the value of the first variable in the map's sorted order. LANG sorts
    // before LANGUAGE and LC_ALL, so a row that sets several is labelled by its LANG value.
    const std::string described = c.environment.empty() ? "(empty)" : c.environment.begin()->second;
    EXPECT_EQ(language, c.language) << described;
    EXPECT_EQ(resolve_supported_locale(detect_system_locale(*display_language)), c.locale) << described;
  }
}

}  // namespace
}  // namespace tarvo
