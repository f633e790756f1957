#pragma once
// The sign-in use case: completes a browser sign-in once the deep link has delivered the identity
// token, forces a token refresh at start-up, opens the sign-in page, signs out, and refreshes the
// tokens when they are due after a resume or an unlock. Every operation blocks its thread on
// network calls: call it from a worker thread, never from the event loop of a window.
#include <memory>
#include <string>

#include "platform/browser_opener.hpp"
#include "usecase/download_control.hpp"
#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/internal_api_repository.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "util/app_error.hpp"

namespace tarvo {

class AuthUsecase {
 public:
  AuthUsecase(std::shared_ptr<CredentialRepository> credential_repository,
              std::shared_ptr<SettingsRepository> settings_repository,
              std::shared_ptr<StorageRepository> storage_repository, std::shared_ptr<DownloadControl> download_usecase,
              std::shared_ptr<InternalApiRepository> internal_api_repository,
              std::shared_ptr<StsCredentialsProvider> sts_credentials_provider,
              std::shared_ptr<platform::BrowserOpener> browser_opener);

  // Completes the sign-in that the deep link's identity token finishes: exchanges the stored code
  // verifier for a token code, stores the token set, fetches the storage location, obtains the first
  // storage credentials and hands the user id to the download engine. A failure once the token
  // exchange has begun (but for the token-set checks) deletes the credentials file, so that the next
  // attempt starts from the browser; a failure to fetch the storage location is ErrRetry.
  // `restart_monitoring` (the user was signed in already) starts the periodic monitor if it is not
  // running.
  AppResult<void> login_usecase(const std::string& id_token, bool restart_monitoring);
  // Renews the tokens whatever their expiry.
  AppResult<void> refresh_force();
  // Opens the sign-in page, with a new PKCE code verifier, in the default browser.
  AppResult<void> start_login();
  // Opens the sign-out page, then forgets the sign-in, the cached storage location, the monitor, the
  // download engine's cached values and the storage credentials; stops at the first failure.
  AppResult<void> logout_usecase();
  // Refreshes the tokens when the identity token is due and hands a new one to the storage client;
  // true when new tokens were obtained.
  AppResult<bool> refresh_tokens_if_needed();

 private:
  std::shared_ptr<CredentialRepository> credential_repository_;
  std::shared_ptr<SettingsRepository> settings_repository_;
  std::shared_ptr<StorageRepository> storage_repository_;
  std::shared_ptr<DownloadControl> download_usecase_;
  std::shared_ptr<InternalApiRepository> internal_api_repository_;
  std::shared_ptr<StsCredentialsProvider> sts_credentials_provider_;
  std::shared_ptr<platform::BrowserOpener> browser_opener_;
};

}  // namespace tarvo
