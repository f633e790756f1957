#pragma once
// The sign-in store over the encrypted credentials file and the service's token calls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "usecase/repository/credential_repository.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "usecase/repository/service_request.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/strict_json.hpp"

namespace tarvo {

// The store over the credentials file (in the shared storage folder) and the service's web API.
// The file's record is kept after the first read: this store makes every change of the file in
// the program, so it reads the file again only when the identity token is near its expiry (a
// refresh reads what it sends) and after a change of its own.
class ServiceCredentialRepository final : public CredentialRepository {
 public:
  // The limit on each token call's whole exchange.
  static constexpr std::chrono::seconds kTokenCallTimeout{30};
  // A stored identity token that expires within this many seconds is refreshed.
  static constexpr std::int64_t kRefreshThresholdSeconds = 599;

  // `file` is the credentials file this store reads and changes.
  ServiceCredentialRepository(CredentialsFile file, std::shared_ptr<http::HttpClient> client,
                              ServiceEndpoints endpoints, std::shared_ptr<Clock> clock, OsVersionSource os_version,
                              std::chrono::milliseconds token_call_timeout = kTokenCallTimeout);

  [[nodiscard]] TextResult<std::string> get_token_code(const std::string& code_verifier,
                                                       const std::string& id_token) override;
  [[nodiscard]] AppResult<void> refresh_token() override;
  [[nodiscard]] AppResult<std::optional<std::string>> refresh_token_if_needed(const StopToken* stop) override;
  [[nodiscard]] TextResult<void> save_token_set(const TokenSet& token_set) override;
  [[nodiscard]] TextResult<void> delete_credentials_file() override;
  [[nodiscard]] TextResult<void> save_id_token(const std::string& id_token) override;
  [[nodiscard]] TextResult<void> save_token_code(const std::string& token_code) override;
  std::string generate_nonce() override;
  [[nodiscard]] TextResult<std::string> build_login_url(const std::string& nonce) override;
  [[nodiscard]] TextResult<std::string> build_logout_url() override;
  [[nodiscard]] TextResult<std::string> user_id_from_id_token() override;
  [[nodiscard]] TextResult<CredentialsInfo> load_credential_info() override;
  [[nodiscard]] TextResult<std::optional<PendingSignIn>> load_pending_sign_in() override;
  bool is_logged_in() override;

 private:
  // The refresh itself; callers hold the process-wide refresh lock.
  [[nodiscard]] AppResult<void> exchange_refresh_token(const StopToken* stop);
  [[nodiscard]] AppResult<void> store_refreshed_tokens(const CredentialsInfo& sent, const json::Value& answer);
  AppError force_update_error(const http::Response& response) const;
  // The record as last read or written; reads the file when none is kept.
  [[nodiscard]] TextResult<CredentialsInfo> cached_record();
  // After every change of the file, so that the next read sees it.
  void forget_cached_record();

  std::mutex cache_mutex_;
  std::optional<CredentialsInfo> cached_;

  CredentialsFile file_;
  std::shared_ptr<http::HttpClient> client_;
  ServiceEndpoints endpoints_;
  std::shared_ptr<Clock> clock_;
  OsVersionSource os_version_;
  std::chrono::milliseconds token_call_timeout_;
};

}  // namespace tarvo
