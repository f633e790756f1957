#pragma once
// Values the set-up step fills once and any thread reads afterwards: the product name for titles,
// and the settings and credential stores that a clicked notification needs. A value read before
// set-up filled it is absent.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/settings_repository.hpp"

namespace tarvo::app {

// Set at most once; a second set is ignored.
template <typename T>
class OnceValue {
 public:
  void set(T value) {
    const std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
  }
  std::optional<T> get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The title of dialogs and notifications while the display name is not set yet.
inline constexpr std::string_view kFallbackDisplayName = "app";

struct ShellGlobals {
  OnceValue<std::string> display_name;
  OnceValue<std::shared_ptr<SettingsRepository>> settings_repository;
  OnceValue<std::shared_ptr<CredentialRepository>> credential_repository;

  std::string title() const { return display_name.get().value_or(std::string(kFallbackDisplayName)); }
};

// The process-wide values.
ShellGlobals& shell_globals();

}  // namespace tarvo::app
