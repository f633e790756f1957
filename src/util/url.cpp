#include "util/url.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/ascii.hpp"
#include "util/http_client.hpp"

namespace tarvo::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

}  // namespace

TextResult<ParsedUrl> parse_absolute(std::string_view text) {
  // The parser reads only up to a NUL: "https://trusted\0.evil/" would pass for the trusted host.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("URL holds a NUL character");
  http::http_global_init();
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const std::string owned(text);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  CurlText written;
  if (const CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &written.text, 0); code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  ParsedUrl parsed{written.text, {}};
  CurlText host;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host.text, 0) == CURLUE_OK) {
    parsed.host = ascii::to_lower(host.text);
  }
  return parsed;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace tarvo::url
