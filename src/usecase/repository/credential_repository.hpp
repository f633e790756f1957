#pragma once
// The program's one access point to the user's sign-in: the stored tokens (the encrypted
// credentials file), the service's token calls and the browser sign-in and sign-out addresses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "usecase/model/credentials_info.hpp"
#include "usecase/repository/credentials_file.hpp"
#include "util/app_error.hpp"
#include "util/clock.hpp"

namespace tarvo {

// A text that is not empty once Unicode white space is trimmed from both ends; it keeps the text
// as given, untrimmed.
template <typename Tag>
class ValidatedText {
 public:
  [[nodiscard]] static TextResult<ValidatedText> create(std::string text);
  const std::string& value() const { return value_; }

 private:
  explicit ValidatedText(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// Whether nothing but Unicode white space remains of the text.
bool is_blank(std::string_view text);

template <typename Tag>
TextResult<ValidatedText<Tag>> ValidatedText<Tag>::create(std::string text) {
  if (is_blank(text)) return std::unexpected(std::string(Tag::kEmptyError));
  return ValidatedText(std::move(text));
}

struct CodeVerifierTag {
  static constexpr std::string_view kEmptyError = "code_verifier must not be empty";
};
struct IdTokenTag {
  static constexpr std::string_view kEmptyError = "id_token must not be empty";
};
struct TokenCodeTag {
  static constexpr std::string_view kEmptyError = "token_code must not be empty";
};
using CodeVerifier = ValidatedText<CodeVerifierTag>;
using IdToken = ValidatedText<IdTokenTag>;
using TokenCode = ValidatedText<TokenCodeTag>;

[[nodiscard]] inline TextResult<CodeVerifier> new_code_verifier(std::string text) {
  return CodeVerifier::create(std::move(text));
}
[[nodiscard]] inline TextResult<IdToken> new_id_token(std::string text) { return IdToken::create(std::move(text)); }
[[nodiscard]] inline TextResult<TokenCode> new_token_code(std::string text) {
  return TokenCode::create(std::move(text));
}

// The four values a completed sign-in stores.
class TokenSet {
 public:
  const std::string& token_code() const { return token_code_; }
  const std::string& id_token() const { return id_token_; }
  const std::string& expires_token() const { return expires_token_; }  // the token's exp, decimal
  const std::string& code_verifier() const { return code_verifier_; }

 private:
  friend TextResult<TokenSet> new_token_set(TokenCode, IdToken, std::string, CodeVerifier);
  TokenSet(std::string token_code, std::string id_token, std::string expires_token, std::string code_verifier)
      : token_code_(std::move(token_code)),
        id_token_(std::move(id_token)),
        expires_token_(std::move(expires_token)),
        code_verifier_(std::move(code_verifier)) {}
  std::string token_code_;
  std::string id_token_;
  std::string expires_token_;
  std::string code_verifier_;
};

// "expires_token must not be empty" when the expiry is blank.
[[nodiscard]] TextResult<TokenSet> new_token_set(TokenCode token_code, IdToken id_token, std::string expires_token,
                                                 CodeVerifier code_verifier);

// The `exp` claim of an identity token. Only the payload (the second of three "."-separated parts,
// URL-safe Base64 without padding) is decoded; the signature is not checked.
[[nodiscard]] TextResult<std::int64_t> decode_jwt_claims(std::string_view token);
// The `sub` claim of an identity token (the last one when the payload names it twice).
[[nodiscard]] TextResult<std::string> jwt_subject(std::string_view token);
// The `nonce` claim of an identity token, if it names one (the service need not echo the nonce the
// sign-in page was opened with); an error when the payload cannot be read or the claim is no string.
[[nodiscard]] TextResult<std::optional<std::string>> jwt_nonce(std::string_view token);

class CredentialRepository {
 public:
  virtual ~CredentialRepository() = default;

  // Exchanges the code verifier for a token code; the identity token that the sign-in delivered goes
  // along as `userid`. Nothing is stored: the caller stores the whole token set once it is
  // complete. Error texts: "HTTP request error: ...", "HTTP error: 404 Not Found",
  // "json parse error: ...", "tokenCode does not exist in response".
  [[nodiscard]] virtual TextResult<std::string> get_token_code(const std::string& code_verifier,
                                                               const std::string& id_token) = 0;
  // Renews the identity token and the token code with the service and stores them.
  [[nodiscard]] virtual AppResult<void> refresh_token() = 0;
  // Refreshes when the stored identity token expires within 599 s; returns the new identity token,
  // or none when no refresh was due or no token is stored. Setting `stop` (may be null) ends the
  // service call at once, with an error.
  [[nodiscard]] virtual AppResult<std::optional<std::string>> refresh_token_if_needed(const StopToken* stop) = 0;

  // Stores idToken, tokenCode, codeVerifier and expiresToken in one file change, which also ends the
  // pending sign-in: a reader sees the previous sign-in or the whole new one.
  [[nodiscard]] virtual TextResult<void> save_token_set(const TokenSet& token_set) = 0;
  // Removes the credentials file and the pending sign-in; a missing file is success.
  [[nodiscard]] virtual TextResult<void> delete_credentials_file() = 0;
  [[nodiscard]] virtual TextResult<void> save_id_token(const std::string& id_token) = 0;
  [[nodiscard]] virtual TextResult<void> save_token_code(const std::string& token_code) = 0;

  // A fresh random nonce (UUID version 4) for build_login_url.
  virtual std::string generate_nonce() = 0;
  // The sign-in page address with a new PKCE code verifier, which is stored together with the
  // nonce and the time of this start, the pending sign-in (a failure to store them is not
  // reported). "url parse error: ..." when the endpoint is not a valid URL.
  [[nodiscard]] virtual TextResult<std::string> build_login_url(const std::string& nonce) = 0;
  [[nodiscard]] virtual TextResult<std::string> build_logout_url() = 0;

  // The `sub` claim of the stored identity token.
  [[nodiscard]] virtual TextResult<std::string> user_id_from_id_token() = 0;
  [[nodiscard]] virtual TextResult<CredentialsInfo> load_credential_info() = 0;
  // The sign-in whose link is awaited; none when no sign-in was started since the last one ended.
  [[nodiscard]] virtual TextResult<std::optional<PendingSignIn>> load_pending_sign_in() = 0;
  // Whether a non-empty identity token is stored; an unreadable file counts as signed out.
  virtual bool is_logged_in() = 0;
};

}  // namespace tarvo
