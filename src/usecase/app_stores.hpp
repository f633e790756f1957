#pragma once
// The program's stores and service clients: built once by the program's composition root and
// shared by handle; the download engine uses every one of them, other classes take only theirs.
#include <memory>

#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/download_history_repository.hpp"
#include "usecase/repository/file_repository.hpp"
#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"

namespace tarvo {

struct AppStores {
  std::shared_ptr<StsCredentialsProvider> sts_credentials_provider;
  std::shared_ptr<StorageRepository> storage_repository;
  std::shared_ptr<FileRepository> file_repository;
  std::shared_ptr<DownloadHistoryRepository> download_history_repository;
  std::shared_ptr<SettingsRepository> settings_repository;
  std::shared_ptr<CredentialRepository> credential_repository;
  std::shared_ptr<CloudReportRepository> cloud_report_repository;
  std::shared_ptr<InternalApiRepository> internal_api_repository;
};

}  // namespace tarvo
