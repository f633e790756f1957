/*
 * Turns a free-form locale name into one of the locales in kSupportedLocales. Normalizing gives a
 * lower-case language with an optional upper-case region; resolving then tries an exact match,
 * next the language's entry in kLanguageLocales, and last the default. The detected system locale
 * is returned trimmed but not normalized, so it still has to pass through resolving.
 */
#include "usecase/translation_usecase.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

constexpr std::string_view kDefaultLocale = "en-GB";

constexpr std::array<std::string_view, 21> kSupportedLocales = {
    "da-DK", "de-DE", "el-GR", "en-GB", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JP", "ko-KR", "nl-NL",
    "no-NO", "pt-BR", "ru-RU", "sv-SE", "th-TH", "tr-TR", "uk-UA", "vi-VN", "zh-CN", "zh-TW"};

// Language to locale; Chinese has no entry: only zh-CN and zh-TW themselves are served.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kLanguageLocales = {{
    {"da", "da-DK"}, {"de", "de-DE"}, {"el", "el-GR"}, {"en", "en-GB"}, {"es", "es-ES"},
    {"fi", "fi-FI"}, {"fr", "fr-FR"}, {"it", "it-IT"}, {"ja", "ja-JP"}, {"ko", "ko-KR"},
    {"nl", "nl-NL"}, {"no", "no-NO"}, {"pt", "pt-BR"}, {"ru", "ru-RU"}, {"sv", "sv-SE"},
    {"th", "th-TH"}, {"tr", "tr-TR"}, {"uk", "uk-UA"}, {"vi", "vi-VN"},
}};

// Plain range checks do not depend on the C locale and take negative char values, as in UTF-8
// bytes.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_two_letters(std::string_view part) {
  return part.size() == 2 && is_ascii_letter(part[0]) && is_ascii_letter(part[1]);
}

// The parts are views into the caller's text, which must outlive them. Empty text yields one empty
// part, so front() and back() are valid on the result.
std::vector<std::string_view> split_at_hyphens(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto hyphen = text.find('-');
    parts.push_back(text.substr(0, hyphen));
    if (hyphen == std::string_view::npos) return parts;
    text.remove_prefix(hyphen + 1);
  }
}

}  // namespace

std::string detect_system_locale(const platform::DisplayLanguage& display_language) {
  const auto language = display_language.preferred_ui_language();
  const std::string_view trimmed = language ? utf8::trim_white_space(*language) : std::string_view();
  return trimmed.empty() ? std::string(kDefaultLocale) : std::string(trimmed);
}

TextResult<std::string> normalize_locale(std::string_view locale) {
  std::string text(utf8::trim_white_space(locale));
  std::ranges::replace(text, '_', '-');
  const std::vector<std::string_view> parts = split_at_hyphens(text);
  const std::string_view language = parts.front();
  if (!is_two_letters(language)) return std::unexpected(fmt::format("invalid locale: {}", locale));
  const std::string lower_language = ascii::to_lower(language);

  // For Chinese a script decides before any region: zh-Hant-HK becomes zh-TW, whereas zh-HK has no
  // script and keeps its region.
  if (lower_language == "zh") {
    if (parts.size() == 1) return lower_language;
    const std::string script = parts[1].size() == 4 ? ascii::to_lower(parts[1]) : std::string();
    if (script == "hans") return std::string("zh-CN");
    if (script == "hant") return std::string("zh-TW");
  }
  if (parts.size() == 1) return lower_language;
  // The region is the last part when it has two letters; a script or variant between is dropped.
  const std::string_view region = parts.back();
  // For example, sr_Latn_RS becomes sr-RS, while en_US.UTF-8 splits into en, US.UTF and 8, whose
  // last part is no region, leaving en.
  if (is_two_letters(region) && region != language) return lower_language + "-" + ascii::to_upper(region);
  return lower_language;
}

std::string resolve_supported_locale(std::string_view locale) {
  std::string normalized = normalize_locale(locale).value_or(std::string(kDefaultLocale));
  // Both written forms of Norwegian are served by no-NO: nb-NO matches it directly after this, a
  // bare nn through the language table.
  if (normalized.starts_with("nb") || normalized.starts_with("nn")) normalized.replace(0, 2, "no");
  if (is_supported_locale(normalized)) return normalized;
  // Chinese without an exact match, such as zh-HK, gets the default.
  if (normalized == "zh" || normalized.starts_with("zh-")) return std::string(kDefaultLocale);
  const std::string_view language = std::string_view(normalized).substr(0, normalized.find('-'));
  // Another region falls back to its language's locale: fr-CA gives fr-FR.
  const auto found =
      std::ranges::find(kLanguageLocales, language, &std::pair<std::string_view, std::string_view>::first);
  return std::string(found == kLanguageLocales.end() ? kDefaultLocale : found->second);
}

// Exact and case-sensitive, so en-gb is not found.
bool is_supported_locale(std::string_view locale) {
  return std::ranges::find(kSupportedLocales, locale) != kSupportedLocales.end();
}

}  // namespace tarvo
