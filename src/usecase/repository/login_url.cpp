/*
 * Draws a random verifier, hashes it into a challenge and builds both browser addresses through
 * one helper. The functions share no state, so the caller has to keep the verifier: the sign-in
 * address carries only the challenge, from which the verifier cannot be recovered. Random drawing
 * comes first, then hashing, then the address.
 */
#include "usecase/repository/login_url.hpp"

#include <initializer_list>
#include <utility>

#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/url.hpp"

namespace tarvo {
namespace {

constexpr std::string_view kVerifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// The mask in make_code_verifier yields indexes 0 to 63, so a shorter alphabet would be read past
// its end.
static_assert(kVerifierAlphabet.size() == 64);

// The page address followed by the form-encoded query pairs in the order given.
[[nodiscard]] TextResult<std::string> page_url(
    std::string_view origin, std::string_view path,
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  // Only the address without its query is parsed, so a bad endpoint fails before any pair is
  // appended.
  auto parsed = url::parse_absolute(service_url(origin, path));
  if (!parsed) return std::unexpected("url parse error: " + parsed.error());
  std::string address = std::move(parsed->text);
  // The path must not bring its own query, since the first pair always follows "?": a=1 and b=2
  // give "?a=1&b=2".
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    address += separator;
    address += url::form_encode(key);
    address += '=';
    address += url::form_encode(value);
    separator = '&';
  }
  return address;
}

}  // namespace

std::string make_code_verifier() {
  // 256 is a multiple of 64, so the low six bits of a uniform byte pick a uniform character.
  std::string verifier = digest::random_bytes(kCodeVerifierLength);
  // For example, byte 193 masked with 63 gives 1, which picks "B".
  for (char& c : verifier) c = kVerifierAlphabet[static_cast<unsigned char>(c) & 63U];
  return verifier;
}

std::string code_challenge(std::string_view code_verifier) {
  // The hash covers the verifier's text, not the random bytes it was drawn from.
  return base64::encode_url_no_pad(digest::as_bytes(digest::sha256(code_verifier)));
}

TextResult<std::string> login_page_url(const ServiceEndpoints& endpoints, std::string_view nonce,
                                       std::string_view challenge, std::string_view os_version) {
  const std::string redirect = service_url(endpoints.web_site, "st/downloader-login.html");
  return page_url(endpoints.api, "getLogin",
                  {{"appRedirectUrl", redirect},
                   {"nonce", nonce},
                   {"codeChallenge", challenge},
                   {"zelkClient", kServiceClient},
                   {"view", "login"},
                   {"osType", kServiceOsType},
                   {"osVersion", os_version},
                   {"appVersion", kServiceAppVersion}});
}

TextResult<std::string> logout_page_url(const ServiceEndpoints& endpoints) {
  // The pairs hold only views; a temporary redirect string lives until this full expression ends,
  // after page_url has copied it.
  return page_url(endpoints.api, "logout",
                  {{"appRedirectUrl", service_url(endpoints.web_site, "st/downloader-logout.html")}});
}

}  // namespace tarvo
