/*
 * Works out the user's interface language from the locale variables and returns it as a hyphenated
 * tag. The first non-empty one of LC_ALL, LC_MESSAGES and LANG decides whether there is a language
 * at all; LANGUAGE can only override the tag after that. The environment is asked again through
 * the given lookup on every call, so no result is cached.
 */
#include "platform/display_language.hpp"

#include <algorithm>
#include <string_view>

namespace tarvo::platform {
namespace {

// "zh_CN.UTF-8" -> "zh-CN", "sr_RS@latin" -> "sr-RS"; nothing for the C and POSIX locales.
std::optional<std::string> language_tag(std::string_view locale_name) {
  const std::string_view name = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::ranges::replace(tag, '_', '-');
  return tag;
}

// A variable set to the empty string counts as unset, so the caller moves on to the next one.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

class EnvironmentDisplayLanguage final : public DisplayLanguage {
 public:
  explicit EnvironmentDisplayLanguage(EnvLookup env) : env_(std::move(env)) {}

  std::optional<std::string> preferred_ui_language() const override {
    // The locale of messages, in POSIX precedence.
    std::optional<std::string> locale = non_empty(env_, "LC_ALL");
    if (!locale) locale = non_empty(env_, "LC_MESSAGES");
    if (!locale) locale = non_empty(env_, "LANG");
    if (!locale) return std::nullopt;
    std::optional<std::string> locale_tag = language_tag(*locale);
    // Like gettext, the LANGUAGE priority list counts only when the locale is not C.
    if (!locale_tag) return std::nullopt;
    if (const auto languages = non_empty(env_, "LANGUAGE")) {
      std::string_view rest = *languages;
      // With "C:de_DE:en", "C" yields no tag and is skipped, and "de-DE" is returned. A list
      // without a usable entry falls through to the locale's own tag.
      while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (auto tag = language_tag(rest.substr(0, colon))) return tag;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    }
    return locale_tag;
  }

 private:
  EnvLookup env_;
};

}  // namespace

std::shared_ptr<DisplayLanguage> make_display_language(EnvLookup env) {
  return std::make_shared<EnvironmentDisplayLanguage>(std::move(env));
}

}  // namespace tarvo::platform
