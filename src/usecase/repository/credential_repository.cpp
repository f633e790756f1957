#include "usecase/repository/service_credential_repository.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "usecase/model/jwt_claims.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "usecase/repository/login_url.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/log.hpp"
#include "util/never_destroyed.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

auto logger() { return log::get("usecase::repository::credential_repository"); }

// The decoded payload text of an identity token.
[[nodiscard]] TextResult<std::string> jwt_payload_text(std::string_view token) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::unexpected("invalid JWT format");
  if (parts[1].empty()) return std::unexpected("id_token payload is empty");
  return base64::decode_url_no_pad(parts[1]);
}

// The string value of the object member `key` (the last one when the key repeats, as a map reads
// it); none when the value is no object, the key is missing or its value is not a string.
std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  if (value.type != json::Type::Object) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& member : value.members) {
    if (member.key == key) {
      found = member.value.type == json::Type::String ? std::optional(member.value.text) : std::nullopt;
    }
  }
  return found;
}

bool is_present(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }

// The status of a refresh answer that is neither success nor a forced update.
AppError refresh_status_error(int status, const http::Headers& headers) {
  switch (status) {
    case 400:
      return ErrorKind::ErrLinkInvalid;
    case 401:
    case 403:
      return ErrorKind::ErrUnlink;
    case 503:
      return http::find_header(headers, "X-Maintenance-Mode") ? ErrorKind::ErrMaintenanceMode : ErrorKind::ErrRetry;
    default:
      return status >= 500 && status <= 599 ? ErrorKind::ErrRetry : ErrorKind::ErrCommunication;
  }
}

}  // namespace

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

TextResult<TokenSet> new_token_set(TokenCode token_code, IdToken id_token, std::string expires_token,
                                   CodeVerifier code_verifier) {
  if (is_blank(expires_token)) return std::unexpected("expires_token must not be empty");
  return TokenSet(token_code.value(), id_token.value(), std::move(expires_token), code_verifier.value());
}

TextResult<std::int64_t> decode_jwt_claims(std::string_view token) {
  const auto payload = jwt_payload_text(token);
  if (!payload) return std::unexpected(payload.error());
  const auto claims = JwtClaims::from_json(*payload);
  if (!claims) return std::unexpected(claims.error());
  return claims->exp;
}

namespace {
[[nodiscard]] TextResult<json::Value> jwt_payload(std::string_view token) {
  const auto text = jwt_payload_text(token);
  if (!text) return std::unexpected("failed to decode id_token payload: " + text.error());
  auto payload = json::parse(*text);
  if (!payload) return std::unexpected("failed to decode id_token payload: " + payload.error());
  return payload;
}

bool names_member(const json::Value& value, std::string_view key) {
  return value.type == json::Type::Object &&
         std::ranges::any_of(value.members, [&](const json::Member& member) { return member.key == key; });
}
}  // namespace

TextResult<std::string> jwt_subject(std::string_view token) {
  const auto payload = jwt_payload(token);
  if (!payload) return std::unexpected(payload.error());
  auto subject = string_member(*payload, "sub");
  if (!subject) return std::unexpected("sub field not found in id_token");
  return std::move(*subject);
}

TextResult<std::optional<std::string>> jwt_nonce(std::string_view token) {
  const auto payload = jwt_payload(token);
  if (!payload) return std::unexpected(payload.error());
  if (!names_member(*payload, "nonce")) return std::nullopt;
  auto nonce = string_member(*payload, "nonce");
  if (!nonce) return std::unexpected("nonce field in id_token is not a string");
  return nonce;
}

ServiceCredentialRepository::ServiceCredentialRepository(CredentialsFile file, std::shared_ptr<http::HttpClient> client,
                                                         ServiceEndpoints endpoints, std::shared_ptr<Clock> clock,
                                                         OsVersionSource os_version,
                                                         std::chrono::milliseconds token_call_timeout)
    : file_(std::move(file)),
      client_(std::move(client)),
      endpoints_(std::move(endpoints)),
      clock_(std::move(clock)),
      os_version_(std::move(os_version)),
      token_call_timeout_(token_call_timeout) {}

TextResult<std::string> ServiceCredentialRepository::get_token_code(const std::string& code_verifier,
                                                                    const std::string& id_token) {
  http::Request request(http::Method::Post, service_url(endpoints_.api, "getTokenCode"),
                        {{"userid", header_value(id_token)},
                         {"zelkclient", header_value(kServiceClient)},
                         {"User-Agent", header_value(service_user_agent_for(os_version_()))},
                         {"Content-Type", "application/json"}},
                        "{\"codeVerifier\":" + json::quote(code_verifier) + "}");
  request.total_timeout = token_call_timeout_;
  const auto response = client_->send(request);
  if (!response) return std::unexpected("HTTP request error: " + response.error().text);
  if (!response->is_success()) return std::unexpected("HTTP error: " + http::status_text(response->status));
  const auto answer = json::parse(response->body);
  if (!answer) return std::unexpected("json parse error: " + answer.error());
  auto token_code = string_member(*answer, "tokenCode");
  if (!token_code) return std::unexpected("tokenCode does not exist in response");
  return std::move(*token_code);
}

// One refresh at a time in the process: the service rotates the token code on every refresh, so
// of two overlapping refreshes one would fail and sign the user out. A caller that waited finds
// the token fresh and refreshes no more. Never destroyed: a run left running at the program's end
// may still refresh.
namespace {
std::mutex& token_refresh_mutex() {
  static NeverDestroyed<std::mutex> mutex;
  return mutex.get();
}
}  // namespace

AppResult<void> ServiceCredentialRepository::refresh_token() {
  std::lock_guard lock(token_refresh_mutex());
  return exchange_refresh_token(nullptr);
}

AppResult<void> ServiceCredentialRepository::exchange_refresh_token(const StopToken* stop) {
  // Read anew: the refresh sends what the file holds now.
  forget_cached_record();
  const auto stored = cached_record();
  if (!stored) return fail_unexpected("load_credential_info error: " + stored.error());
  if (!is_present(stored->id_token) || !is_present(stored->token_code)) return fail(ErrorKind::ErrUnlink);

  const std::string nonce = generate_nonce();
  http::Request request(http::Method::Post, service_url(endpoints_.api, "refreshToken"),
                        {{"User-Agent", header_value(service_user_agent_for(os_version_()))},
                         {"Content-Type", "application/x-amz-json-1.1"}},
                        "{\"idToken\":" + json::quote(*stored->id_token) + ",\"nonce\":" + json::quote(nonce) +
                            ",\"tokenCode\":" + json::quote(*stored->token_code) + "}");
  request.total_timeout = token_call_timeout_;
  // A stop that cuts the call short loses the answer, as the process's end would: the program is
  // ending or the user signing out.
  request.abort = stop;
  const auto response = client_->send(request);
  if (!response) {
    // An error answer's status and headers decide, even when its body then broke off; only a
    // success or a forced update needs the body.
    const auto& failure = response.error();
    const bool needs_body = failure.status == 453 || (failure.status >= 200 && failure.status <= 299);
    if (failure.status != 0 && !needs_body) return std::unexpected(refresh_status_error(failure.status, failure.headers));
    return std::unexpected(no_response_error(failure));
  }
  if (response->status == 453) return std::unexpected(force_update_error(*response));
  if (!response->is_success()) return std::unexpected(refresh_status_error(response->status, response->headers));

  const auto answer = json::parse(response->body);
  if (!answer) return fail_unexpected("json parse error: " + answer.error());
  if (auto stored_tokens = store_refreshed_tokens(*stored, *answer); !stored_tokens) return stored_tokens;
  if (string_member(*answer, "nonce") != nonce) return fail(ErrorKind::ErrLinkInvalid);
  return {};
}

// Stores the answer's token code and identity token in one write, so that a kill never leaves a
// mixed pair. When the stored tokens are no longer those the refresh sent (a sign-in or another
// refresh replaced them meanwhile), the answer is stale and is dropped. An answer without an
// identity token still rotated the token code, which is kept.
AppResult<void> ServiceCredentialRepository::store_refreshed_tokens(const CredentialsInfo& sent,
                                                                   const json::Value& answer) {
  const auto token_code = string_member(answer, "tokenCode");
  const auto id_token = string_member(answer, "idToken");
  std::lock_guard lock(credentials_file_mutex());
  auto current = file_.load();
  if (!current) return fail_unexpected("load_credential_info error: " + current.error());
  if (current->id_token != sent.id_token || current->token_code != sent.token_code) {
    logger()->warn("refresh answer dropped: the stored sign-in changed while the refresh was under way");
    return {};
  }
  if (!token_code && !id_token) return fail(ErrorKind::ErrLinkInvalid);
  if (token_code) current->token_code = token_code;
  if (id_token) current->id_token = id_token;
  const auto saved = file_.save(*current);
  forget_cached_record();
  if (!saved) return fail_unexpected((id_token ? "Failed to save idToken: " : "Failed to save tokenCode: ") + saved.error());
  if (!id_token) return fail(ErrorKind::ErrLinkInvalid);
  return {};
}

// A forced update: the answer names the new version's page. The link is only reported, never
// opened, and it is trusted only on the configured host.
AppError ServiceCredentialRepository::force_update_error(const http::Response& response) const {
  const auto answer = json::parse(response.body);
  if (!answer) return AppError::unexpected("json parse error: " + answer.error());
  const auto link = string_member(*answer, "forceUpdateLink");
  if (!link) return AppError::unexpected("Force update required (HTTP 453)");
  const auto parsed = url::parse_absolute(*link);
  if (!parsed) return AppError::unexpected("Force update link parse error: " + *link);
  if (parsed->host == endpoints_.force_update_host) return AppError::unexpected("Force update required: " + *link);
  return AppError::unexpected("Force update link is invalid: " + *link);
}

AppResult<std::optional<std::string>> ServiceCredentialRepository::refresh_token_if_needed(const StopToken* stop) {
  std::lock_guard lock(token_refresh_mutex());
  const auto stored = cached_record();
  if (!stored) return fail_unexpected(stored.error());
  if (!stored->id_token) return std::nullopt;
  const auto exp = decode_jwt_claims(*stored->id_token);
  if (!exp) return fail(ErrorKind::ErrLinkInvalid);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
  // exp - now > threshold, written so that no exp from the token can overflow.
  if (*exp > now + kRefreshThresholdSeconds) return std::nullopt;

  if (auto refreshed = exchange_refresh_token(stop); !refreshed) return std::unexpected(refreshed.error());
  const auto reloaded = cached_record();
  if (!reloaded) return fail_unexpected(reloaded.error());
  return is_present(reloaded->id_token) ? reloaded->id_token : std::nullopt;
}

TextResult<void> ServiceCredentialRepository::save_token_set(const TokenSet& token_set) {
  std::lock_guard lock(credentials_file_mutex());
  auto info = file_.load();
  if (!info) return std::unexpected(info.error());
  info->id_token = token_set.id_token();
  info->token_code = token_set.token_code();
  info->code_verifier = token_set.code_verifier();
  info->expires_token = token_set.expires_token();
  const auto saved = file_.save(*info);
  forget_cached_record();
  if (!saved) return saved;
  // The sign-in is complete. A file left behind lets in only the link that was just used, whose
  // code verifier the service no longer takes.
  if (auto ended = file_.delete_pending_sign_in(); !ended) {
    logger()->warn("{}", ended.error());
  }
  return {};
}

TextResult<void> ServiceCredentialRepository::delete_credentials_file() {
  std::lock_guard lock(credentials_file_mutex());
  const auto& path = file_.path();
  forget_cached_record();
  if (auto ended = file_.delete_pending_sign_in(); !ended) return ended;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return {};
  if (!std::filesystem::remove(path, error) && error) {
    return std::unexpected("failed to delete credentials file: " + error.message());
  }
  return {};
}

TextResult<void> ServiceCredentialRepository::save_id_token(const std::string& id_token) {
  auto saved = file_.update([&](CredentialsInfo& info) { info.id_token = id_token; });
  forget_cached_record();
  return saved;
}

TextResult<void> ServiceCredentialRepository::save_token_code(const std::string& token_code) {
  auto saved = file_.store_token_code(token_code);
  forget_cached_record();
  return saved;
}

std::string ServiceCredentialRepository::generate_nonce() { return digest::uuid_v4(); }

TextResult<std::string> ServiceCredentialRepository::build_login_url(const std::string& nonce) {
  const std::string verifier = make_code_verifier();
  // The address is still worth opening: the sign-in then fails for want of the verifier or of the
  // pending sign-in, and the user starts again.
  if (auto stored = file_.store_code_verifier(verifier); !stored) {
    logger()->warn("failed to store the code verifier: {}", stored.error());
  }
  forget_cached_record();
  const PendingSignIn pending{
      .nonce = nonce,
      .started = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count()};
  if (auto stored = file_.save_pending_sign_in(pending); !stored) {
    logger()->warn("failed to store the pending sign-in: {}", stored.error());
  }
  return login_page_url(endpoints_, nonce, code_challenge(verifier), os_version_());
}

TextResult<std::string> ServiceCredentialRepository::build_logout_url() { return logout_page_url(endpoints_); }

TextResult<std::string> ServiceCredentialRepository::user_id_from_id_token() {
  const auto stored = load_credential_info();
  if (!stored) return std::unexpected("load_credential_info error: " + stored.error());
  if (!stored->id_token) return std::unexpected("id_token not found");
  return jwt_subject(*stored->id_token);
}

TextResult<CredentialsInfo> ServiceCredentialRepository::load_credential_info() { return cached_record(); }

TextResult<CredentialsInfo> ServiceCredentialRepository::cached_record() {
  // Read and kept under the file's lock, so that a change made meanwhile is never covered by what
  // was read before it.
  std::lock_guard file_lock(credentials_file_mutex());
  std::lock_guard lock(cache_mutex_);
  if (cached_) return *cached_;
  auto loaded = file_.load();
  if (loaded) cached_ = *loaded;
  return loaded;
}

TextResult<std::optional<PendingSignIn>> ServiceCredentialRepository::load_pending_sign_in() {
  return file_.load_pending_sign_in();
}

void ServiceCredentialRepository::forget_cached_record() {
  std::lock_guard lock(cache_mutex_);
  cached_.reset();
}

bool ServiceCredentialRepository::is_logged_in() {
  const auto stored = load_credential_info();
  return stored && is_present(stored->id_token);
}

}  // namespace tarvo
