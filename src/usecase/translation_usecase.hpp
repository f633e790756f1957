#pragma once
// The choice of the translation table's language from the user's display language.
#include <string>
#include <string_view>

#include "platform/display_language.hpp"
#include "util/app_error.hpp"

namespace tarvo {

// The user's first preferred display language, trimmed; "en-GB" when there is none.
std::string detect_system_locale(const platform::DisplayLanguage& display_language);

// "ja_JP" -> "ja-JP", "EN-gb" -> "en-GB", "zh-Hans-HK" -> "zh-CN", "sr-Latn-RS" -> "sr-RS",
// "de-de" -> "de". Fails when the text does not begin with a two-letter language.
[[nodiscard]] TextResult<std::string> normalize_locale(std::string_view locale);

// One of the supported locales: the normalised tag itself when supported, else the locale of its
// language (Norwegian Bokmål and Nynorsk become "no"), else "en-GB". Chinese other than zh-CN and
// zh-TW becomes "en-GB".
std::string resolve_supported_locale(std::string_view locale);

// Whether `locale` is exactly one of the supported locales.
bool is_supported_locale(std::string_view locale);

}  // namespace tarvo
