/*
 * Wraps libcurl's URL parser and does the splitting and encoding of form queries. Both URL readers
 * go through `parse`, which returns an owned handle whose parts are then fetched as libcurl
 * strings held in `CurlText`. `link_query` leaves the query's escapes alone, so its result can go
 * to `form_fields`, which splits first and decodes afterwards.
 */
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

// Owns a string that libcurl allocated, which must go back through `curl_free`; null is fine
// there.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

[[nodiscard]] TextResult<UrlHandle> parse(std::string_view text, unsigned int flags) {
  // The parser reads only up to a NUL: "https://trusted\0.evil/" would pass for the trusted host.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("URL holds a NUL character");
  http::http_global_init();
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  // libcurl wants a NUL-terminated string, which a view does not promise.
  const std::string owned(text);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags); code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  return handle;
}

std::string form_decode(std::string_view text) {
  // Pluses are replaced before the escapes are decoded, so "a%2Bb+c" becomes "a+b c"; the other
  // way round, the escaped plus would turn into a blank too.
  std::string plus_as_blank(text);
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  int length = 0;
  const CurlText decoded{
      curl_easy_unescape(nullptr, plus_as_blank.data(), static_cast<int>(plus_as_blank.size()), &length)};
  if (decoded.text == nullptr) return plus_as_blank;
  // The length is passed on because "%00" decodes to a NUL inside the text.
  return std::string(decoded.text, static_cast<std::size_t>(length));
}

struct WrittenUrl {
  UrlHandle handle;
  std::string text;  // the parsed URL as the parser writes it back
};

[[nodiscard]] TextResult<WrittenUrl> parse_and_write(std::string_view text) {
  auto handle = parse(text, CURLU_NON_SUPPORT_SCHEME);
  if (!handle) return std::unexpected(std::move(handle.error()));
  CurlText written;
  if (const CURLUcode code = curl_url_get(handle->get(), CURLUPART_URL, &written.text, 0); code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  return WrittenUrl{*std::move(handle), written.text};
}

}  // namespace

TextResult<ParsedUrl> parse_absolute(std::string_view text) {
  const auto first = parse_and_write(text);
  if (!first) return std::unexpected(first.error());
  // The parser writes some texts back as addresses that it does not read again, or reads as
  // another address ("file:///" as "file://(nil)", "file:X/p" as "file://X/p"): such a text is
  // refused, so that the address used is the one that was read.
  auto again = parse_and_write(first->text);
  if (!again || again->text != first->text) return std::unexpected("URL does not read back as written");
  ParsedUrl parsed{std::move(again->text), {}};
  CurlText host;
  // A URL without a host is no error; `host` just stays empty.
  if (curl_url_get(again->handle.get(), CURLUPART_HOST, &host.text, 0) == CURLUE_OK) {
    parsed.host = ascii::to_lower(host.text);
  }
  return parsed;
}

TextResult<std::optional<std::string>> link_query(std::string_view link) {
  auto handle = parse(link, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_NO_AUTHORITY);
  if (!handle) return std::unexpected(std::move(handle.error()));
  CurlText query;
  if (curl_url_get(handle->get(), CURLUPART_QUERY, &query.text, 0) != CURLUE_OK) return std::nullopt;
  return std::optional<std::string>(query.text);
}

std::vector<FormField> form_fields(std::string_view query) {
  std::vector<FormField> fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Advanced before the empty-pair test, so that `continue` cannot loop on the same pair.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c".
    const auto eq = pair.find('=');
    fields.push_back({form_decode(pair.substr(0, eq)),
                      form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1))});
  }
  return fields;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Spelled-out ranges do not depend on the locale, as `isalnum` would.
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast keeps bytes from 0x80 up from being formatted as negative numbers; "é" in UTF-8
      // becomes "%C3%A9".
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace tarvo::url
