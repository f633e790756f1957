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
                         std::shared_ptr<platform::BrowserOpener> browser_opener)
    : credential_repository_(std::move(credential_repository)),
      settings_repository_(std::move(settings_repository)),
      storage_repository_(std::move(storage_repository)),
      download_usecase_(std::move(download_usecase)),
      internal_api_repository_(std::move(internal_api_repository)),
      sts_credentials_provider_(std::move(sts_credentials_provider)),
      browser_opener_(std::move(browser_opener)) {}

AppResult<void> AuthUsecase::login_usecase(const std::string& id_token, bool restart_monitoring) {
  auto& credentials = *credential_repository_;
  // From the token exchange on, a failed sign-in leaves no sign-in behind: the next attempt starts
  // again from the browser. The deletion's own failure changes nothing about the error reported.
  const auto forget_sign_in = [&credentials] { (void)credentials.delete_credentials_file(); };

  const auto stored = credentials.load_credential_info();
  if (!stored) return fail_unexpected(stored.error());
  if (!stored->code_verifier) return fail_unexpected("code_verifier not found");
  const std::string& code_verifier = *stored->code_verifier;

  if (auto saved = credentials.save_id_token(id_token); !saved) return fail_unexpected(saved.error());

  const auto token_code = credentials.get_token_code(code_verifier);
  if (!token_code) {
    forget_sign_in();
    return fail_unexpected(token_code.error());
  }
  if (auto saved = credentials.save_token_code(*token_code); !saved) {
    forget_sign_in();
    return fail_unexpected(saved.error());
  }

  const auto expiry = decode_jwt_claims(id_token);
  if (!expiry) return fail_unexpected(expiry.error());
  auto valid_token_code = new_token_code(*token_code);
  if (!valid_token_code) return fail_unexpected(valid_token_code.error());
  auto valid_id_token = new_id_token(id_token);
  if (!valid_id_token) return fail_unexpected(valid_id_token.error());
  auto valid_code_verifier = new_code_verifier(code_verifier);
  if (!valid_code_verifier) return fail_unexpected(valid_code_verifier.error());
  const auto token_set = new_token_set(*std::move(valid_token_code), *std::move(valid_id_token),
                                       std::to_string(*expiry), *std::move(valid_code_verifier));
  if (!token_set) return fail_unexpected(token_set.error());
  if (auto saved = credentials.save_token_set(*token_set); !saved) return fail_unexpected(saved.error());

  const auto bucket_info = internal_api_repository_->get_bucket_info(id_token);
  if (!bucket_info) {
    forget_sign_in();
    return fail(ErrorKind::ErrRetry);
  }
  sts_credentials_provider_->set_bucket_info(*bucket_info);

  if (auto client = storage_repository_->set_id_token(id_token); !client) {
    forget_sign_in();
    return fail_unexpected(client.error().display());
  }

  auto user_id = credentials.user_id_from_id_token();
  if (!user_id) {
    forget_sign_in();
    return fail_unexpected(user_id.error());
  }

  download_usecase_->set_user_id(*std::move(user_id));
  download_usecase_->clear_stop_requested();
  if (restart_monitoring) download_usecase_->start_periodic_monitoring(kMonitoringInterval);
  return {};
}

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

AppResult<void> AuthUsecase::start_login() {
  const std::string nonce = credential_repository_->generate_nonce();
  const auto url = credential_repository_->build_login_url(nonce);
  if (!url) return fail_unexpected(url.error());
  if (auto opened = browser_opener_->open_url(*url); !opened) return fail_unexpected(opened.error());
  return {};
}

AppResult<void> AuthUsecase::logout_usecase() {
  const auto url = credential_repository_->build_logout_url();
  if (!url) return fail_unexpected(url.error());
  if (auto opened = browser_opener_->open_url(*url); !opened) return fail_unexpected(opened.error());
  if (auto deleted = credential_repository_->delete_credentials_file(); !deleted) {
    return fail_unexpected(deleted.error());
  }
  if (auto deleted = settings_repository_->delete_bucket_settings(); !deleted) return deleted;
  download_usecase_->stop_periodic_monitoring();
  download_usecase_->reset_cached_values();
  sts_credentials_provider_->clear();
  return {};
}

AppResult<bool> AuthUsecase::refresh_tokens_if_needed() {
  const auto new_token = credential_repository_->refresh_token_if_needed();
  if (!new_token) return std::unexpected(new_token.error());
  if (!*new_token) return false;
  if (auto client = storage_repository_->set_id_token(**new_token); !client) return std::unexpected(client.error());
  return true;
}

}  // namespace tarvo
