/*
 * Signs the user in and out through the browser and keeps the tokens current. start_login opens
 * the login page, and the link that comes back brings an ID token to login_usecase. That method
 * checks the token against the pending sign-in, exchanges it, saves the token set, and then passes
 * the sign-in on to the storage client and the download engine. logout_usecase takes the same
 * state down again, while the refresh methods renew tokens in between.
 */
#include "usecase/auth_usecase.hpp"

#include "usecase/model/credentials_info.hpp"
#include "util/log.hpp"

namespace tarvo {
AuthUsecase::AuthUsecase(std::shared_ptr<CredentialRepository> credential_repository,
                         std::shared_ptr<SettingsRepository> settings_repository,
                         std::shared_ptr<StorageRepository> storage_repository,
                         std::shared_ptr<DownloadControl> download_usecase,
                         std::shared_ptr<InternalApiRepository> internal_api_repository,
                         std::shared_ptr<StsCredentialsProvider> sts_credentials_provider,
                         std::shared_ptr<platform::BrowserOpener> browser_opener, std::shared_ptr<Clock> clock)
    : credential_repository_(std::move(credential_repository)),
      settings_repository_(std::move(settings_repository)),
      storage_repository_(std::move(storage_repository)),
      download_usecase_(std::move(download_usecase)),
      internal_api_repository_(std::move(internal_api_repository)),
      sts_credentials_provider_(std::move(sts_credentials_provider)),
      browser_opener_(std::move(browser_opener)),
      clock_(std::move(clock)) {}

AppResult<void> AuthUsecase::check_link_is_awaited(const std::string& id_token) const {
  const auto logger = log::get("usecase::auth_usecase");
  const auto pending = credential_repository_->load_pending_sign_in();
  // A read failure is only logged here; the check below then refuses the link as if nothing were
  // pending.
  if (!pending) logger->warn("the pending sign-in cannot be read: {}", pending.error());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
  // With a lifetime of 600 s and a clock at 10000, for example, a sign-in started at 9400 still
  // counts and one started at 9399 has expired.
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(kPendingSignInLifetime).count();
  // Written so that no stored start time can overflow.
  if (!pending || !*pending || (*pending)->started < now - lifetime) {
    logger->warn("sign-in link refused: no sign-in is pending");
    return fail(ErrorKind::ErrValidation);
  }
  // A token need not carry the nonce: the pending window and the exchange with this sign-in's code
  // verifier bind the link to it. A nonce it does carry must be this sign-in's.
  const auto nonce = jwt_nonce(id_token);
  // A token whose nonce cannot be read is refused, one without a nonce passes, and one with a
  // nonce passes only when it equals the stored one.
  if (!nonce || (*nonce && **nonce != (*pending)->nonce)) {
    logger->warn("sign-in link refused: it does not answer the pending sign-in");
    return fail(ErrorKind::ErrValidation);
  }
  return {};
}

// Everything that can be refused is checked before save_token_set, so a bad link or a failed
// exchange ends the method before it saves a token set or touches the download engine.
AppResult<void> AuthUsecase::login_usecase(const std::string& id_token, bool restart_monitoring) {
  auto& credentials = *credential_repository_;
  if (auto awaited = check_link_is_awaited(id_token); !awaited) return awaited;
  const auto stored = credentials.load_credential_info();
  if (!stored) return fail_unexpected(stored.error());
  if (!stored->code_verifier) return fail_unexpected("code_verifier not found");
  // Refers into `stored`, which must therefore outlive every use of the verifier below.
  const std::string& code_verifier = *stored->code_verifier;

  const auto token_code = credentials.get_token_code(code_verifier, id_token);
  if (!token_code) return fail_unexpected(token_code.error());

  // The value is the token's expiry as a number; the token set keeps it as decimal text, so
  // 1700000000 becomes "1700000000".
  const auto expiry = decode_jwt_claims(id_token);
  if (!expiry) return fail_unexpected(expiry.error());
  // Each raw string must pass its own constructor function, and the token set is built only from
  // the accepted values.
  auto valid_token_code = new_token_code(*token_code);
  if (!valid_token_code) return fail_unexpected(valid_token_code.error());
  auto valid_id_token = new_id_token(id_token);
  if (!valid_id_token) return fail_unexpected(valid_id_token.error());
  auto valid_code_verifier = new_code_verifier(code_verifier);
  if (!valid_code_verifier) return fail_unexpected(valid_code_verifier.error());
  const auto token_set = new_token_set(*std::move(valid_token_code), *std::move(valid_id_token),
                                       std::to_string(*expiry), *std::move(valid_code_verifier));
  if (!token_set) return fail_unexpected(token_set.error());
  // Read before saving, so that a token without a usable subject fails while nothing is stored
  // yet.
  auto user_id = jwt_subject(id_token);
  if (!user_id) return fail_unexpected(user_id.error());

  // The one failure here reported as ErrRetry; its cause is not passed on.
  const auto bucket_info = internal_api_repository_->get_bucket_info(id_token);
  if (!bucket_info) return fail(ErrorKind::ErrRetry);

  if (auto saved = credentials.save_token_set(*token_set); !saved) return fail_unexpected(saved.error());

  sts_credentials_provider_->set_bucket_info(*bucket_info);
  if (auto client = storage_repository_->set_id_token(id_token, nullptr); !client) {
    // No storage client for the new sign-in: the next attempt starts again from the browser. The
    // deletion's own failure changes nothing about the error reported.
    (void)credentials.delete_credentials_file();
    return fail_unexpected(client.error().display());
  }

  // The user id is set and an earlier stop request cleared before monitoring starts, so that it
  // does not begin with the state of the previous session.
  download_usecase_->set_user_id(*std::move(user_id));
  download_usecase_->clear_stop_requested();
  if (restart_monitoring) download_usecase_->start_periodic_monitoring(kMonitoringInterval);
  return {};
}

// Passes the repository's error on unchanged. Unlike refresh_tokens_if_needed, it does not itself
// hand a token to the storage client.
AppResult<void> AuthUsecase::refresh_force() {
  const auto logger = log::get("usecase::auth_usecase");
  logger->info("refresh_force: start (force refresh regardless of expiry)");
  auto refreshed = credential_repository_->refresh_token();
  if (!refreshed) {
    logger->warn("refresh_force: refresh_token failed: {}", refreshed.error().debug());
    return refreshed;
  }
  logger->info("refresh_force: refresh_token succeeded");
  return {};
}

// Success means only that the browser was opened; the sign-in is completed later by login_usecase,
// which compares a returned nonce with the pending one.
AppResult<void> AuthUsecase::start_login() {
  const std::string nonce = credential_repository_->generate_nonce();
  const auto url = credential_repository_->build_login_url(nonce);
  if (!url) return fail_unexpected(url.error());
  if (auto opened = browser_opener_->open_url(*url); !opened) return fail_unexpected(opened.error());
  return {};
}

// The browser comes first: when the logout page cannot be built or opened, the method returns with
// the local credentials untouched.
AppResult<void> AuthUsecase::logout_usecase() {
  const auto url = credential_repository_->build_logout_url();
  if (!url) return fail_unexpected(url.error());
  if (auto opened = browser_opener_->open_url(*url); !opened) return fail_unexpected(opened.error());
  if (auto deleted = credential_repository_->delete_credentials_file(); !deleted) {
    return fail_unexpected(deleted.error());
  }
  if (auto deleted = settings_repository_->delete_bucket_settings(); !deleted) return deleted;
  // Monitoring is stopped before the cached values and the STS credentials it works with are
  // cleared.
  download_usecase_->stop_periodic_monitoring();
  download_usecase_->reset_cached_values();
  sts_credentials_provider_->clear();
  return {};
}

// True means a new token was obtained and the storage client accepted it; false means the
// repository returned no new token, and the client is left as it is.
AppResult<bool> AuthUsecase::refresh_tokens_if_needed() {
  const auto new_token = credential_repository_->refresh_token_if_needed(nullptr);
  if (!new_token) return std::unexpected(new_token.error());
  if (!*new_token) return false;
  if (auto client = storage_repository_->set_id_token(**new_token, nullptr); !client) return std::unexpected(client.error());
  return true;
}

}  // namespace tarvo
