#pragma once
// The user's display language, from which the program picks its translation table.
#include <memory>
#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace tarvo::platform {

class DisplayLanguage {
 public:
  virtual ~DisplayLanguage() = default;
  // The user's first preferred user-interface language as a tag such as "zh-CN" or "nb-NO";
  // nothing when the user has none (an unset or "C" locale).
  virtual std::optional<std::string> preferred_ui_language() const = 0;
};

// The desktop's display language over the given environment. On Linux: the first entry of
// LANGUAGE (ignored under the C or POSIX locale, as gettext does), else the first of LC_ALL,
// LC_MESSAGES and LANG that is set; its ".codeset" and "@modifier" are dropped and "_" becomes "-".
std::shared_ptr<DisplayLanguage> make_display_language(EnvLookup env = process_environment);

}  // namespace tarvo::platform
