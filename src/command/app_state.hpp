#pragma once
// The shared application state: every store and service of the run, the texts of the user's
// language, the use cases and the flags that decide when the periodic monitor starts. Built once by
// the program's composition root and shared read-only afterwards (only the flags change). Also the
// tray icon's handle, which exists a little later.
#include <memory>
#include <mutex>

#include "adapters/shell_port.hpp"
#include "command/about_usecase.hpp"
#include "command/help_usecase.hpp"
#include "platform/tray_indicator.hpp"
#include "usecase/auth_usecase.hpp"
#include "usecase/download_usecase.hpp"
#include "usecase/app_stores.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {

struct AppState {
  AppStores stores;
  // The texts of the language chosen at start-up.
  Translator translator;
  // The folder check's texts: the table of the display language as reported, without the mapping
  // to a supported language, so a regional variant without a table of its own gets the built-in one.
  Translator folder_check_translator;
  std::shared_ptr<DownloadUsecase> download_usecase;
  std::shared_ptr<AuthUsecase> auth_usecase;
  std::shared_ptr<HelpUsecase> help_usecase;
  std::shared_ptr<AboutUsecase> about_usecase;
  std::shared_ptr<AppStateFlags> flags = std::make_shared<AppStateFlags>();
};

// The tray icon, once set-up has built it. The lock is held only to copy the handle.
class TrayIconState {
 public:
  void set(std::shared_ptr<platform::TrayIndicator> tray) {
    const std::lock_guard lock(mutex_);
    tray_ = std::move(tray);
  }
  // Null until the tray is built: a change asked for before then has no tray to reach.
  std::shared_ptr<platform::TrayIndicator> get() const {
    const std::lock_guard lock(mutex_);
    return tray_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::TrayIndicator> tray_;
};

}  // namespace tarvo::command
