#include "adapters/deeplink.hpp"

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace tarvo {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// application/x-www-form-urlencoded decoding: "+" is a blank, percent escapes are decoded.
std::string form_decode(std::string_view text) {
  std::string plus_as_blank(text);
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  int length = 0;
  std::unique_ptr<char, CurlTextDeleter> decoded(
      curl_easy_unescape(nullptr, plus_as_blank.data(), static_cast<int>(plus_as_blank.size()), &length));
  if (!decoded) return plus_as_blank;
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

}  // namespace

bool has_deep_link_prefix(std::string_view text) { return text.starts_with(kDeepLinkPrefix); }

TextResult<std::optional<std::string>> deep_link_id_token(std::string_view link) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  const std::string text(link);
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_NO_AUTHORITY);
  if (parsed != CURLUE_OK) return std::unexpected(curl_url_strerror(parsed));

  char* raw_query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &raw_query, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlTextDeleter> query_owner(raw_query);
  std::string_view query(raw_query);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    if (name != "idToken" && name != "idtoken") continue;
    return std::optional<std::string>(form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace tarvo
