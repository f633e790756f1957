#pragma once
// The sign-in use case: completes a browser sign-in once the deep link has delivered the identity
// token, forces a token refresh at start-up, opens the sign-in page, signs out, and refreshes the
// tokens when they are due after a resume or an unlock. Every operation blocks its thread on
// network calls: call it from a worker thread, never from the event loop of a window.
#include <chrono>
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
#include "util/clock.hpp"

namespace tarvo {

class AuthUsecase {
 public:
  // How long a sign-in that start_login began waits for its link.
  static constexpr std::chrono::minutes kPendingSignInLifetime{30};

  AuthUsecase(std::shared_ptr<CredentialRepository> credential_repository,
              std::shared_ptr<SettingsRepository> settings_repository,
              std::shared_ptr<StorageRepository> storage_repository, std::shared_ptr<DownloadControl> download_usecase,
              std::shared_ptr<InternalApiRepository> internal_api_repository,
              std::shared_ptr<StsCredentialsProvider> sts_credentials_provider,
              std::shared_ptr<platform::BrowserOpener> browser_opener, std::shared_ptr<Clock> clock);

  // Completes the sign-in that the deep link's identity token finishes. Anyone can open a link of the
  // program's scheme, so a link is taken only while a sign-in that start_login began is pending (it
  // is stored, so it outlives a restart) and, when the token carries a nonce claim, only when it is
  // that sign-in's; otherwise ErrValidation and nothing changes.
  // Then, before anything is stored: exchanges the stored code verifier for a token code, checks the
  // token set and fetches the storage location (ErrRetry when that fails). Only then the whole token
  // set replaces the stored sign-in in one write; the first storage credentials are obtained (a
  // failure there deletes the credentials file, so the next attempt starts from the browser) and the
  // user id goes to the download engine. Every failure before the write leaves the stored sign-in
  // and the code verifier as they were. `restart_monitoring` (the user was signed in already) starts
  // the periodic monitor if it is not running.
  [[nodiscard]] AppResult<void> login_usecase(const std::string& id_token, bool restart_monitoring);
  // Renews the tokens whatever their expiry.
  [[nodiscard]] AppResult<void> refresh_force();
  // Opens the sign-in page, with a new PKCE code verifier and nonce, in the default browser; the
  // sign-in is pending from now until it succeeds, the user signs out or its lifetime has passed.
  [[nodiscard]] AppResult<void> start_login();
  // Opens the sign-out page, then forgets the sign-in (a pending one too), the cached storage
  // location, the monitor, the download engine's cached values and the storage credentials; stops
  // at the first failure.
  [[nodiscard]] AppResult<void> logout_usecase();
  // Refreshes the tokens when the identity token is due and hands a new one to the storage client;
  // true when new tokens were obtained.
  [[nodiscard]] AppResult<bool> refresh_tokens_if_needed();

 private:
  // ErrValidation unless the token answers the pending sign-in.
  [[nodiscard]] AppResult<void> check_link_is_awaited(const std::string& id_token) const;

  std::shared_ptr<CredentialRepository> credential_repository_;
  std::shared_ptr<SettingsRepository> settings_repository_;
  std::shared_ptr<StorageRepository> storage_repository_;
  std::shared_ptr<DownloadControl> download_usecase_;
  std::shared_ptr<InternalApiRepository> internal_api_repository_;
  std::shared_ptr<StsCredentialsProvider> sts_credentials_provider_;
  std::shared_ptr<platform::BrowserOpener> browser_opener_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace tarvo
