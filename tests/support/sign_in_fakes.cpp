#include "support/sign_in_fakes.hpp"

#include "util/base64.hpp"

namespace tarvo::testing {

std::string make_jwt(std::string_view payload_json) {
  return base64::encode_url_no_pad(R"({"alg":"RS256"})") + "." + base64::encode_url_no_pad(payload_json) + ".sig";
}

BucketInfo bucket_in_region(std::string region) {
  BucketInfo info;
  info.region = std::move(region);
  return info;
}

CredentialsInfo stored_credentials(std::optional<std::string> id_token, std::optional<std::string> token_code,
                                   std::optional<std::string> expires_token, std::optional<std::string> code_verifier) {
  CredentialsInfo info;
  info.id_token = std::move(id_token);
  info.token_code = std::move(token_code);
  info.expires_token = std::move(expires_token);
  info.code_verifier = std::move(code_verifier);
  return info;
}

std::vector<std::string> FakeCredentialRepository::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeCredentialRepository::deletions() const {
  std::lock_guard lock(mutex_);
  return deletions_;
}

void FakeCredentialRepository::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

TextResult<void> FakeCredentialRepository::change(const std::optional<std::string>& failure,
                                                  const std::function<void(CredentialsInfo&)>& edit) {
  std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  if (!file) file = CredentialsInfo{};
  edit(*file);
  return {};
}

TextResult<std::string> FakeCredentialRepository::get_token_code(const std::string& code_verifier) {
  record("get_token_code " + code_verifier);
  if (token_code_error) return std::unexpected(*token_code_error);
  // The real call stores the code it receives.
  if (auto stored = change(std::nullopt, [this](CredentialsInfo& info) { info.token_code = token_code; }); !stored) {
    return std::unexpected(stored.error());
  }
  return token_code;
}

AppResult<void> FakeCredentialRepository::refresh_token() {
  record("refresh_token");
  return refresh_result;
}

AppResult<std::optional<std::string>> FakeCredentialRepository::refresh_token_if_needed() {
  record("refresh_token_if_needed");
  return refresh_if_needed_result;
}

TextResult<void> FakeCredentialRepository::save_token_set(const TokenSet& token_set) {
  record("save_token_set");
  return change(save_token_set_error, [&token_set](CredentialsInfo& info) {
    info.id_token = token_set.id_token();
    info.token_code = token_set.token_code();
    info.code_verifier = token_set.code_verifier();
    info.expires_token = token_set.expires_token();
  });
}

TextResult<void> FakeCredentialRepository::delete_credentials_file() {
  record("delete_credentials_file");
  std::lock_guard lock(mutex_);
  if (delete_error) return std::unexpected(*delete_error);
  ++deletions_;
  file.reset();
  return {};
}

TextResult<void> FakeCredentialRepository::save_id_token(const std::string& id_token) {
  record("save_id_token");
  return change(save_id_token_error, [&id_token](CredentialsInfo& info) { info.id_token = id_token; });
}

TextResult<void> FakeCredentialRepository::save_expires_token(const std::string& expires_token) {
  record("save_expires_token");
  return change(std::nullopt, [&expires_token](CredentialsInfo& info) { info.expires_token = expires_token; });
}

TextResult<void> FakeCredentialRepository::save_token_code(const std::string& code) {
  record("save_token_code " + code);
  return change(save_token_code_error, [&code](CredentialsInfo& info) { info.token_code = code; });
}

std::string FakeCredentialRepository::generate_nonce() {
  record("generate_nonce");
  return "nonce-1";
}

TextResult<std::string> FakeCredentialRepository::build_login_url(const std::string& nonce) {
  record("build_login_url " + nonce);
  if (login_url_error) return std::unexpected(*login_url_error);
  (void)change(std::nullopt, [](CredentialsInfo& info) { info.code_verifier = "verifier-new"; });
  return "https://api.example/getLogin?nonce=" + nonce + "&codeChallenge=c";
}

TextResult<std::string> FakeCredentialRepository::build_logout_url() {
  record("build_logout_url");
  if (logout_url_error) return std::unexpected(*logout_url_error);
  return std::string("https://api.example/logout?appRedirectUrl=x");
}

TextResult<std::string> FakeCredentialRepository::user_id_from_id_token() {
  record("user_id_from_id_token");
  if (user_id_error) return std::unexpected(*user_id_error);
  return user_id;
}

TextResult<CredentialsInfo> FakeCredentialRepository::load_credential_info() {
  record("load_credential_info");
  std::lock_guard lock(mutex_);
  if (load_error) return std::unexpected(*load_error);
  return file.value_or(CredentialsInfo{});
}

bool FakeCredentialRepository::is_logged_in() {
  std::lock_guard lock(mutex_);
  return file && file->id_token && !file->id_token->empty();
}

}  // namespace tarvo::testing
