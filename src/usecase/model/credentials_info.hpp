#pragma once
// The stored sign-in: the service's identity token, the token code, the token's expiry (Unix
// seconds as decimal text) and the PKCE code verifier of the latest sign-in start, each optional.
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

struct CredentialsInfo {
  std::optional<std::string> id_token;       // "idToken"
  std::optional<std::string> token_code;     // "tokenCode"
  std::optional<std::string> expires_token;  // "expiresToken"
  std::optional<std::string> code_verifier;  // "codeVerifier"

  bool operator==(const CredentialsInfo&) const = default;
};

// Reads the JSON form strictly: an object whose values are strings or null (null and absent both
// give an absent field), unknown keys skipped, duplicates refused; or an array of exactly four such
// values in field order. Failure texts end with the line and column.
[[nodiscard]] TextResult<CredentialsInfo> credentials_info_from_json(std::string_view text);

// The file form: all four keys in field order, absent fields as null, two blanks per level, no final
// line feed.
std::string credentials_info_to_pretty_json(const CredentialsInfo& info);

}  // namespace tarvo
