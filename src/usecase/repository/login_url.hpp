#pragma once
// The browser sign-in and sign-out addresses, with the PKCE verifier and challenge (RFC 7636,
// method S256) that bind the sign-in to this program.
#include <string>
#include <string_view>

#include "usecase/repository/service_request.hpp"
#include "util/app_error.hpp"

namespace tarvo {

inline constexpr std::size_t kCodeVerifierLength = 86;

// 86 characters drawn uniformly from "A-Za-z0-9_-" by the secure random source.
std::string make_code_verifier();

// SHA-256 of the verifier in URL-safe Base64 without padding (43 characters).
std::string code_challenge(std::string_view code_verifier);

// The sign-in page: the API's getLogin with the redirect page, the nonce, the challenge, the client,
// the view and the program's identity. The challenge method is not named: the service assumes S256.
// "url parse error: ..." when the endpoint is not a valid URL.
[[nodiscard]] TextResult<std::string> login_page_url(const ServiceEndpoints& endpoints, std::string_view nonce,
                                                     std::string_view challenge, std::string_view os_version);

// The sign-out page with its redirect page.
[[nodiscard]] TextResult<std::string> logout_page_url(const ServiceEndpoints& endpoints);

}  // namespace tarvo
