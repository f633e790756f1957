#pragma once
// The shared application state: every store and service of the run, the use cases and the flags
// that decide when the periodic monitor starts. Built once by the set-up step and shared read-only
// afterwards (only the flags change). Also the tray icon's handle, which exists a little later.
#include <memory>
#include <mutex>

#include "adapters/shell_port.hpp"
#include "command/about_usecase.hpp"
#include "command/help_usecase.hpp"
#include "platform/tray_indicator.hpp"
#include "usecase/auth_usecase.hpp"
#include "usecase/download_usecase.hpp"
#include "usecase/model/message_object.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "usecase/repository/file_repository.hpp"
#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::app {

struct AppState {
  std::shared_ptr<StorageRepository> storage_repository;
  std::shared_ptr<FileRepository> file_repository;
  std::shared_ptr<DownloadHistoryRepository> download_history_repository;
  std::shared_ptr<SettingsRepository> settings_repository;
  std::shared_ptr<CredentialRepository> credential_repository;
  // A table of its own beside the process-wide one that `translate` serves.
  std::shared_ptr<const TranslationRepository> translation_repository;
  std::shared_ptr<MessageFactory> message_factory;
  std::shared_ptr<InternalApiRepository> internal_api_repository;
  std::shared_ptr<StsCredentialsProvider> sts_credentials_provider;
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

}  // namespace tarvo::app
